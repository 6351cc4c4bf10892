#include "agent/gate.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "agent/connection.hpp"
#include "agent/investigation.hpp"
#include "agent/tool_table.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "store/transaction_scope.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// The names of one kind of tool, in the table's order.
json names_of(ToolKind kind) {
  json names = json::array();
  for (const ToolEntry& tool : tool_table()) {
    if (tool.kind == kind) names.push_back(tool.name);
  }
  return names;
}

const json kDescription = {
    {"connection", {{"id", "c1"}, {"name", "Claude"}}},
    {"investigation", names_of(ToolKind::Investigate)},
    {"proposals", names_of(ToolKind::Propose)},
    {"reads", names_of(ToolKind::Read)},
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
  std::size_t reading = 0;
  for (const ToolEntry& tool : tool_table()) {
    if (tool.kind != ToolKind::Read) continue;
    ++reading;
    EXPECT_EQ(refusal_of(tool.name).find("is not a tool"), std::string::npos) << tool.name;
  }
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), reading);
  for (const auto& row : rows)
    EXPECT_EQ(row.response.find("is not a tool"), std::string::npos) << row.tool;
}

TEST_F(GateTest, EachServedToolRecordsTheRowsItListed) {
  builder.add_recon("r1", "Bank");
  builder.add_recon_version("r1", 1);
  builder.add_run({.id = "q1", .recon = "Bank"});
  builder.add_run({.id = "q2", .recon = "Bank", .queued_at = 20'000'000});
  for (int i = 0; i < 3; ++i) {
    builder.add_proposal({.request = R"({"kind":"run","recon":"Bank","note":""})"});
  }
  struct Case {
    const char* tool;
    json arguments;
    std::int64_t rows;
  };
  const std::vector<Case> cases = {
      {"describe_workspace", json::object(), 0},
      {"list_reconciliations", json::object(), 2},  // the name, and the id that is no name
      {"read_configuration", {{"reconciliation", "r1"}}, 0},
      {"list_runs", {{"reconciliation", "Bank"}, {"limit", 1}}, 1},
      {"list_runs", {{"reconciliation", "Bank"}, {"offset", 5}}, 0},
      {"list_proposals", {{"limit", 2}}, 2},
      {"read_proposal", {{"proposal", 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto answer = call(c.tool, c.arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    const auto rows = served_rows(builder);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().tool, c.tool);
    EXPECT_EQ(rows.back().response, compact_json(*answer));
    EXPECT_EQ(rows.back().rows, c.rows);
    EXPECT_EQ(rows.back().scanned, c.rows);
    EXPECT_EQ(rows.back().narrative, 0);
    EXPECT_FALSE(rows.back().confirmation);
  }
}

TEST_F(GateTest, ProposingToolsGoToTheProposalService) {
  // The proposal service records its own row, the gate none of its own.
  std::size_t proposing = 0;
  for (const ToolEntry& tool : tool_table()) {
    if (tool.kind != ToolKind::Propose) continue;
    ++proposing;
    (void)call(tool.name);
    auto rows = served_rows(builder);
    ASSERT_FALSE(rows.empty()) << tool.name;
    EXPECT_EQ(rows.back().tool, tool.name);
  }
  EXPECT_EQ(served_rows(builder).size(), proposing);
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

// An investigation's steps are its own rows among those of every session: another session's
// rows, before it began or between its steps, count for nothing, and a row written into it from
// outside counts as one of its steps.
class InvestigationAmongOtherRows : public GateTest {
 protected:
  // Rows of another session: steps of its own investigation, and calls outside any.
  void other_session_writes(int rows) {
    const std::int64_t other = builder.add_investigation({.session = "fedcba9876543210"});
    for (int i = 1; i <= rows; ++i) {
      add_served_step(
          builder,
          {.investigation = other, .step = i, .scanned = 1'000'000, .session = "fedcba9876543210"});
      builder.insert("agent_served", {{"connection", "c1"},
                                      {"session", "fedcba9876543210"},
                                      {"tool", "describe_workspace"},
                                      {"arguments", "{}"},
                                      {"outcome", "served"},
                                      {"response", "{}"},
                                      {"rows", 0},
                                      {"scanned", 0},
                                      {"narrative", 0},
                                      {"at", 1}});
    }
  }

  std::vector<std::int64_t> steps_of(std::int64_t investigation) {
    std::vector<std::int64_t> steps;
    for (const auto& row : served_rows(builder)) {
      if (row.investigation == investigation) steps.push_back(row.step.value_or(-1));
    }
    return steps;
  }
};

TEST_F(InvestigationAmongOtherRows, ItsStepsAreNumberedAndHeldToItsLimitsAlone) {
  other_session_writes(50);
  const std::int64_t id = begin({{"question", "Why?"}, {"steps", 3}, {"rows", 10}});
  for (int call_number = 0; call_number < 3; ++call_number) {
    ASSERT_TRUE(call("describe_workspace"));
    other_session_writes(20);
  }
  EXPECT_EQ(steps_of(id), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(refusal_of("describe_workspace"),
            "investigation " + std::to_string(id) +
                " is bounded: its limit of 3 steps is reached; nothing more was served. Its trace "
                "of 3 steps is kept, marked bounded rather than complete; this call was not "
                "served");
}

TEST_F(InvestigationAmongOtherRows, ARowWrittenIntoItFromOutsideIsOneOfItsSteps) {
  const std::int64_t id = begin({{"question", "Why?"}, {"rows", 10}});
  ASSERT_TRUE(call("describe_workspace"));
  other_session_writes(5);
  const std::int64_t proposal = builder.add_proposal();
  add_served_step(builder, {.investigation = id, .step = 7, .scanned = 8, .proposal = proposal});
  other_session_writes(5);
  ASSERT_TRUE(call("describe_workspace"));
  EXPECT_EQ(steps_of(id), (std::vector<std::int64_t>{1, 7, 8}));
  auto concluded = call(
      "conclude_investigation",
      {{"investigation", id}, {"reached", true}, {"conclusion", "Seen."}, {"rests_on", {7, 8}}});
  ASSERT_TRUE(concluded) << text_of(concluded.error());
  EXPECT_EQ((*concluded)["rests_on"], (json{7, 8}));
  EXPECT_EQ((*concluded)["proposals"], (json{proposal}));
}

TEST_F(InvestigationAmongOtherRows, ItsRowsLimitCountsARowWrittenIntoItFromOutside) {
  begin({{"question", "Why?"}, {"rows", 10}});
  ASSERT_TRUE(call("describe_workspace"));
  other_session_writes(5);
  add_served_step(builder, {.investigation = 1, .step = 2, .scanned = 11});
  // A step that serves no rows passes the limit the row brought it to.
  EXPECT_EQ(refusal_of("describe_workspace"),
            "investigation 1 is bounded: this step would bring it to 11 rows served or scanned, "
            "past its limit of 10; it was not served. Its trace of 2 steps is kept, marked bounded "
            "rather than complete; this call was not served");
}

// A row that named the investigation's id before the investigation existed was no step of it.
TEST_F(InvestigationAmongOtherRows, ARowThatNamedItBeforeItBeganIsNoStep) {
  add_served_step(builder, {.investigation = 1, .step = 4, .scanned = 3});
  const std::int64_t id = begin();
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(call("describe_workspace"));
  EXPECT_EQ(steps_of(id), (std::vector<std::int64_t>{4, 1}));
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

// A text argument holding U+0000: the call still leaves its row, and the refusal quotes the
// text with NUL shown as U+FFFD, in the answer and in the ledger alike.
struct NulCase {
  const char* name;
  const char* tool;
  json arguments;
  const char* outcome;
  std::string response;  // the refusal's sentence; empty for a served answer
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

class NulArguments : public GateTest, public ::testing::WithParamInterface<NulCase> {};

TEST_P(NulArguments, AreAnsweredAndRecorded) {
  const NulCase& c = GetParam();
  builder.add_recon("r1", "Bank");
  builder.add_recon_version("r1", 1);
  const std::int64_t id = begin();
  auto answer = call(c.tool, c.arguments);
  const std::string given = answer ? compact_json(*answer) : text_of(answer.error());
  if (c.response.empty()) {
    EXPECT_TRUE(answer) << given;
  } else {
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_refusal());
    EXPECT_EQ(given, c.response);
  }
  const auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].investigation, id);
  EXPECT_EQ(rows[0].step, 1);
  EXPECT_EQ(rows[0].tool, c.tool);
  EXPECT_EQ(rows[0].arguments, compact_json(c.arguments));
  EXPECT_NE(rows[0].arguments.find("\\u0000"), std::string::npos);
  EXPECT_EQ(rows[0].outcome, c.outcome);
  EXPECT_EQ(rows[0].response, given);
  EXPECT_EQ(rows[0].response.find('\0'), std::string::npos);
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    EveryTextArgument, NulArguments,
    ::testing::Values(
        NulCase{"ListRunsReconciliation",
                "list_runs",
                {{"reconciliation", "x" + kNul}},
                "refused",
                "this workspace has no reconciliation “x\uFFFD”; list_reconciliations names them"},
        NulCase{"ListRunsReconciliationAfterAName",
                "list_runs",
                {{"reconciliation", "Bank" + kNul}},
                "refused",
                "this workspace has no reconciliation “Bank\uFFFD”; list_reconciliations names "
                "them"},
        NulCase{"ReadConfigurationReconciliation",
                "read_configuration",
                {{"reconciliation", "Bank" + kNul}},
                "refused",
                "this workspace has no reconciliation “Bank\uFFFD”; list_reconciliations names "
                "them"},
        NulCase{"ReadConfigurationReconciliationAndVersion",
                "read_configuration",
                {{"reconciliation", kNul}, {"version", 1}},
                "refused",
                "this workspace has no reconciliation “\uFFFD”; list_reconciliations "
                "names them"},
        NulCase{"ReadRunSummaryRun",
                "read_run_summary",
                {{"run", "q" + kNul}},
                "refused",
                "this workspace has no run “q\uFFFD”; list_runs names them"},
        NulCase{
            "ListProposalsState", "list_proposals", {{"state", "pending" + kNul}}, "served", ""},
        NulCase{"QueryRunRunAndQuery",
                "query_run",
                {{"run", "q" + kNul}, {"query", "SELECT 1" + kNul}, {"with", {kNul}}},
                "refused",
                "this workspace has no run “q\uFFFD”; list_runs names them"},
        NulCase{"ListRelationsRun",
                "list_relations",
                {{"run", "q" + kNul}},
                "refused",
                "this workspace has no run “q\uFFFD”; list_runs names them"},
        NulCase{"ProposeMatchRun",
                "propose_match",
                {{"run", "q" + kNul}, {"items", {1, 2}}, {"reason", "same"}},
                "refused",
                "“q\uFFFD” is not a run"},
        NulCase{"ProposeMatchReason",
                "propose_match",
                {{"run", "q1"}, {"items", {1, 2}}, {"reason", "sa" + kNul + "me"}},
                "refused",
                "the reason contains the character U+0000, which is refused: an agent's text is "
                "shown as it is written, and that character could change how it reads"},
        NulCase{"ProposeExplanationValue",
                "propose_explanation",
                {{"run", "q1"}, {"grouped_on", "reason"}, {"values", {kNul}}, {"text", "t"}},
                "refused",
                "“\uFFFD” is not a value"},
        NulCase{"ProposeConfigurationChangeDraft",
                "propose_configuration_change",
                {{"draft", "d" + kNul}, {"changes", {"unkey x"}}},
                "refused",
                "“d\uFFFD” is not a draft"},
        NulCase{"ProposeConfigurationChangeLine",
                "propose_configuration_change",
                {{"draft", "d1"}, {"changes", {"unkey" + kNul}}},
                "refused",
                "a change contains the character U+0000, which is refused: an agent's text is "
                "shown as it is written, and that character could change how it reads"},
        NulCase{"RequestRunReconciliation",
                "request_run",
                {{"reconciliation", "Bank" + kNul}},
                "refused",
                "“Bank\uFFFD” is not a reconciliation"},
        NulCase{"RequestRunNote",
                "request_run",
                {{"reconciliation", "Bank"}, {"note", kNul}},
                "refused",
                "the note contains the character U+0000, which is refused: an agent's text is "
                "shown as it is written, and that character could change how it reads"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::testing
