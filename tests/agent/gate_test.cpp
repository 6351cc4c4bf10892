#include "agent/gate.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "agent/compact_json.hpp"
#include "agent/connection.hpp"
#include "agent/investigation.hpp"
#include "agent_fixture.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

const json kDescription = {
    {"connection", {{"id", "c1"}, {"name", "Claude"}}},
    {"investigation", {"begin_investigation", "conclude_investigation"}},
    {"proposals",
     {"propose_match", "propose_explanation", "propose_configuration_change", "request_run"}},
    {"reads",
     {"describe_workspace", "list_reconciliations", "read_configuration", "list_runs",
      "read_run_summary", "list_breaks", "open_break", "list_proposals", "read_proposal",
      "list_relations", "query_run", "read_close"}},
    {"session", kSessionId},
    {"workspace", {{"id", "ws1"}, {"name", "Books"}}},
};

class GateTest : public AgentTest {
 protected:
  std::expected<json, CoreError> call(std::string_view tool, json arguments = json::object()) {
    return gate_agent_call(session(), tool, arguments);
  }

  std::int64_t begin(json arguments = {{"question", "Why?"}}) {
    auto answer = call("begin_investigation", std::move(arguments));
    if (!answer) throw std::runtime_error(text_of(answer.error()));
    return (*answer)["investigation"].get<std::int64_t>();
  }

  std::string refusal_of(std::string_view tool, json arguments = json::object()) {
    auto answer = call(tool, std::move(arguments));
    if (answer) return "served: " + answer->dump();
    return text_of(answer.error());
  }
};

TEST_F(GateTest, DescribeWorkspaceIsServedAndRecorded) {
  auto answer = call("describe_workspace");
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(*answer, kDescription);
  EXPECT_EQ(answer->dump(), kDescription.dump());  // the lists keep their order
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].investigation);
  EXPECT_FALSE(rows[0].step);
  EXPECT_EQ(rows[0].tool, "describe_workspace");
  EXPECT_EQ(rows[0].arguments, "{}");
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[0].response, compact_json(kDescription));
  EXPECT_EQ(rows[0].rows, 0);
  EXPECT_EQ(rows[0].scanned, 0);
  EXPECT_EQ(rows[0].narrative, 0);
  EXPECT_FALSE(rows[0].proposal);
  EXPECT_FALSE(rows[0].confirmation);
  EXPECT_EQ(rows[0].at, kStart);
  EXPECT_FALSE(session().read_store.in_transaction());
}

TEST_F(GateTest, AConnectionWithAnEmptyNameIsDescribedSo) {
  builder.exec("UPDATE agent_connection SET name = ''");
  auto answer = call("describe_workspace");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["connection"], (json{{"id", "c1"}, {"name", ""}}));
}

TEST_F(GateTest, ADisabledConnectionIsRefusedFirstAndNothingIsRecorded) {
  std::int64_t id = begin();
  disable();
  for (const char* tool : {"describe_workspace", "list_runs", "propose_match",
                           "begin_investigation", "conclude_investigation", "nope"}) {
    EXPECT_EQ(refusal_of(tool), kDisabledSentence) << tool;
  }
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_EQ(session().open_investigation, id);
  EXPECT_TRUE(investigation_ends(builder).empty());
}

TEST_F(GateTest, AHandlerRefusalIsRecordedAndReturnedUnchanged) {
  const std::string sentence =
      "this workspace has no reconciliation “r9”; list_reconciliations names them";
  EXPECT_EQ(refusal_of("list_runs", {{"reconciliation", "r9"}, {"limit", 5}}), sentence);
  EXPECT_EQ(refusal_of("nope"), "“nope” is not a tool of this server");
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tool, "list_runs");
  EXPECT_EQ(rows[0].arguments, R"({"limit":5,"reconciliation":"r9"})");
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, sentence);
  EXPECT_EQ(rows[0].rows, 0);
  EXPECT_EQ(rows[0].scanned, 0);
  EXPECT_EQ(rows[0].narrative, 0);
  EXPECT_EQ(rows[1].response, "“nope” is not a tool of this server");
}

TEST_F(GateTest, EveryReadingToolIsDispatched) {
  for (const char* tool : {"list_reconciliations", "read_configuration", "list_runs",
                           "read_run_summary", "list_breaks", "open_break", "list_proposals",
                           "read_proposal", "list_relations", "query_run", "read_close"}) {
    EXPECT_EQ(refusal_of(tool).find("is not a tool"), std::string::npos) << tool;
  }
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 11u);
  for (const auto& row : rows) EXPECT_EQ(row.response.find("is not a tool"), std::string::npos) << row.tool;
}

TEST_F(GateTest, ProposingToolsGoToTheProposalService) {
  // The proposal service records its own row, the gate none of its own.
  for (const char* tool :
       {"propose_match", "propose_explanation", "propose_configuration_change", "request_run"}) {
    (void)call(tool);
    auto rows = served_rows(builder);
    ASSERT_FALSE(rows.empty()) << tool;
    EXPECT_EQ(rows.back().tool, tool);
  }
  EXPECT_EQ(served_rows(builder).size(), 4u);
}

TEST_F(GateTest, InvestigationToolsAreNotSteps) {
  std::int64_t id = begin();
  ASSERT_TRUE(call("describe_workspace"));
  auto concluded =
      call("conclude_investigation",
           {{"investigation", id}, {"reached", true}, {"conclusion", "Seen."}, {"rests_on", {1}}});
  ASSERT_TRUE(concluded) << text_of(concluded.error());
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "describe_workspace");
}

TEST_F(GateTest, CallsInsideAnInvestigationAreNumberedSteps) {
  std::int64_t id = begin();
  ASSERT_TRUE(call("describe_workspace"));
  EXPECT_FALSE(call("list_runs"));
  clock->advance_micros(3);
  ASSERT_TRUE(call("describe_workspace"));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].investigation, id);
    EXPECT_EQ(rows[i].step, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(rows[1].outcome, "refused");
  EXPECT_EQ(rows[2].at, kStart + 3);
}

TEST_F(GateTest, TheStepsLimitBoundsTheNextCallOfAnyTool) {
  std::int64_t id = begin({{"question", "Why?"}, {"steps", 3}});
  ASSERT_TRUE(call("describe_workspace"));
  EXPECT_FALSE(call("list_runs"));
  ASSERT_TRUE(call("describe_workspace"));
  clock->advance_micros(7);
  const std::string bounded =
      "investigation 1 is bounded: its limit of 3 steps is reached; nothing more was served. Its "
      "trace of 3 steps is kept, marked bounded rather than complete; this call was not served";
  EXPECT_EQ(refusal_of("request_run", {{"reconciliation", "r1"}}), bounded);
  EXPECT_EQ(served_rows(builder).size(), 3u);
  EXPECT_FALSE(session().open_investigation);
  auto ends = investigation_ends(builder);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].investigation, id);
  EXPECT_EQ(ends[0].kind, "bounded");
  EXPECT_EQ(ends[0].limit_met, "steps");
  EXPECT_EQ(ends[0].at, kStart + 7);
  EXPECT_EQ(ends[0].detail,
            R"({"arguments":{"reconciliation":"r1"},"tool":"request_run","words":"its limit of 3 )"
            R"(steps is reached; nothing more was served"})");

  // The call after the bound is served outside any investigation.
  ASSERT_TRUE(call("describe_workspace"));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[3].investigation);
  EXPECT_FALSE(rows[3].step);
}

TEST_F(GateTest, StepsAreTestedBeforeDuration) {
  begin({{"question", "Why?"}, {"steps", 1}, {"seconds", 1}});
  ASSERT_TRUE(call("describe_workspace"));
  clock->advance_micros(5'000'000);
  EXPECT_EQ(refusal_of("describe_workspace"),
            "investigation 1 is bounded: its limit of 1 steps is reached; nothing more was "
            "served. Its trace of 1 steps is kept, marked bounded rather than complete; this call "
            "was not served");
  EXPECT_EQ(investigation_ends(builder).at(0).limit_met, "steps");
}

TEST_F(GateTest, TheDurationLimitBoundsAProposalBeforeTheProposalService) {
  begin({{"question", "Why?"}, {"seconds", 2}});
  clock->advance_micros(1'999'999);
  ASSERT_TRUE(call("describe_workspace"));
  clock->advance_micros(1);
  EXPECT_EQ(refusal_of("propose_match"),
            "investigation 1 is bounded: its limit of 2 seconds is reached; nothing more was "
            "served. Its trace of 1 steps is kept, marked bounded rather than complete; this call "
            "was not served");
  EXPECT_EQ(investigation_ends(builder).at(0).limit_met, "duration");
  EXPECT_EQ(served_rows(builder).size(), 1u);
}

TEST_F(GateTest, AClockThatSteppedBackNeverMeetsTheDuration) {
  begin({{"question", "Why?"}, {"seconds", 1}});
  clock->set(Instant{kStart - 3'600'000'000});
  ASSERT_TRUE(call("describe_workspace"));
  EXPECT_TRUE(session().open_investigation);
}

TEST_F(GateTest, AStepWithinTheRowsLimitIsServedAndOnePastItBounds) {
  std::int64_t id = begin({{"question", "Why?"}, {"rows", 100}});
  add_served_step(builder, {.investigation = id, .step = 1, .scanned = 100});
  ASSERT_TRUE(call("describe_workspace"));  // adds nothing: exactly at the limit
  add_served_step(builder, {.investigation = id, .step = 3, .scanned = 1});
  EXPECT_EQ(refusal_of("describe_workspace"),
            "investigation 1 is bounded: this step would bring it to 101 rows served or scanned, "
            "past its limit of 100; it was not served. Its trace of 3 steps is kept, marked "
            "bounded rather than complete; this call was not served");
  EXPECT_EQ(served_rows(builder).size(), 3u);
  auto ends = investigation_ends(builder);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].limit_met, "rows");
  auto events = audit_events(builder);
  EXPECT_EQ(events.back().detail, R"({"end":"bounded","investigation":1,"limit":"rows"})");
}

TEST_F(GateTest, ARefusalIsNotHeldAgainstTheRowsLimit) {
  std::int64_t id = begin({{"question", "Why?"}, {"rows", 10}});
  add_served_step(builder, {.investigation = id, .step = 1, .scanned = 11});
  EXPECT_EQ(refusal_of("list_runs", {{"reconciliation", "r9"}}),
            "this workspace has no reconciliation “r9”; list_reconciliations names them");
  EXPECT_TRUE(investigation_ends(builder).empty());
  EXPECT_EQ(served_rows(builder).back().step, 2);
}

TEST_F(GateTest, AnInvestigationStoppedByAPersonRefusesTheNextCallOnly) {
  std::int64_t id = begin();
  ASSERT_TRUE(call("describe_workspace"));
  add_investigation_end(builder, id, "stopped", "bob", kStart);
  EXPECT_EQ(refusal_of("describe_workspace"), kStoppedSentence);
  EXPECT_EQ(served_rows(builder).size(), 1u);
  ASSERT_TRUE(call("describe_workspace"));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].investigation);
}

TEST_F(GateTest, OnlyQueryRunLooksUpAConfirmation) {
  builder.exec("DROP TABLE agent_query_confirmation");
  ASSERT_TRUE(call("describe_workspace"));
  auto query = call("query_run", {{"run", "r1"}, {"query", "SELECT 1"}});
  ASSERT_FALSE(query);
  EXPECT_FALSE(query.error().is_refusal());
  EXPECT_EQ(served_rows(builder).size(), 1u);
}

int refuse_commit(void*, int action, const char* what, const char*, const char*, const char*) {
  return action == SQLITE_TRANSACTION && what != nullptr && std::strcmp(what, "COMMIT") == 0
             ? SQLITE_DENY
             : SQLITE_OK;
}

TEST_F(GateTest, AFailedCommitDropsTheAnswerAndRecordsNothing) {
  sqlite3_set_authorizer(session().read_store.native_handle(), refuse_commit, nullptr);
  auto answer = call("describe_workspace");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().is_refusal());
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_FALSE(session().read_store.in_transaction());
}

TEST_F(GateTest, AFailureThatEndedTheReadTransactionIsGivenAsItWas) {
  // SQLite rolls a transaction back by itself after some failures (an I/O error, a full
  // disk); the failure is what the call reports, not the ROLLBACK that found nothing to end.
  ControlStore& store = session().read_store;
  auto result = in_read_transaction(store, [&]() -> std::expected<int, CoreError> {
    sqlite3_exec(store.native_handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(CoreError(WorkspaceError::message("disk I/O error")));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()), "disk I/O error");
  EXPECT_FALSE(store.in_transaction());
}

TEST_F(GateTest, ARecordingThatFailsReplacesTheAnswer) {
  std::int64_t id = begin();
  add_served_step(builder, {.investigation = id, .step = 4294967295});
  auto answer = call("describe_workspace");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().is_refusal());
  EXPECT_EQ(served_rows(builder).size(), 1u);
}

}  // namespace
}  // namespace pelcro::testing
