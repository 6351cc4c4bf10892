#include "agent/served.hpp"

#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

json rows_of(std::size_t n) { return json(std::vector<int>(n, 0)); }

struct CountCase {
  const char* name;
  const char* tool;
  json answer;
  std::uint64_t rows;
  std::uint64_t scanned;
  bool narrative;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ServedCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(ServedCounts, FollowTheToolAndItsAnswer) {
  const CountCase& c = GetParam();
  EXPECT_EQ(rows_served(c.tool, c.answer), c.rows) << c.tool << " " << c.answer;
  EXPECT_EQ(step_rows(c.tool, c.answer), c.scanned) << c.tool << " " << c.answer;
  EXPECT_EQ(served_narrative(c.tool, c.answer), c.narrative) << c.tool << " " << c.answer;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServedCounts,
    ::testing::Values(
        CountCase{"describe_workspace_counts_nothing",
                  "describe_workspace",
                  {{"reads", rows_of(12)}},
                  0,
                  0,
                  false},
        CountCase{"list_reconciliations",
                  "list_reconciliations",
                  {{"reconciliations", rows_of(3)}},
                  3,
                  3,
                  false},
        CountCase{"list_runs", "list_runs", {{"runs", rows_of(2)}}, 2, 2, false},
        CountCase{"list_runs_not_a_list", "list_runs", {{"runs", "two"}}, 0, 0, false},
        CountCase{"list_breaks", "list_breaks", {{"breaks", rows_of(50)}}, 50, 50, false},
        CountCase{"open_break_with_narrative",
                  "open_break",
                  {{"members", rows_of(4)}, {"narrative", {{"narrative", 1}}}},
                  4,
                  4,
                  true},
        CountCase{"open_break_narrative_null",
                  "open_break",
                  {{"members", rows_of(4)}, {"narrative", {{"narrative", nullptr}}}},
                  4,
                  4,
                  false},
        CountCase{"open_break_narrative_state_only",
                  "open_break",
                  {{"narrative", {{"state", "x"}}}},
                  0,
                  0,
                  false},
        CountCase{"list_breaks_narrative_not_counted",
                  "list_breaks",
                  {{"narrative", {{"narrative", 1}}}},
                  0,
                  0,
                  false},
        CountCase{"list_proposals", "list_proposals", {{"proposals", rows_of(5)}}, 5, 5, false},
        CountCase{"read_proposal_one_row", "read_proposal", json::object(), 1, 1, false},
        CountCase{"query_run_answer",
                  "query_run",
                  {{"kind", "answer"}, {"rows", rows_of(40)}, {"scan", {{"rows", 12000}}}},
                  40,
                  12000,
                  false},
        CountCase{"query_run_negative_scan",
                  "query_run",
                  {{"kind", "answer"}, {"rows", rows_of(1)}, {"scan", {{"rows", -5}}}},
                  1,
                  0,
                  false},
        CountCase{"query_run_fractional_scan",
                  "query_run",
                  {{"kind", "answer"}, {"scan", {{"rows", 1.5}}}},
                  0,
                  0,
                  false},
        CountCase{"query_run_estimate",
                  "query_run",
                  {{"kind", "estimate"}, {"rows", rows_of(3)}, {"scan", {{"rows", 9}}}},
                  0,
                  0,
                  false},
        CountCase{"query_run_note", "query_run", {{"kind", "note"}, {"text", "x"}}, 0, 0, false},
        CountCase{
            "read_close_counts_nothing", "read_close", {{"accounts", rows_of(7)}}, 0, 0, false}),
    CaseName{});

class ServedLedger : public AgentTest {
 protected:
  AgentServed record(std::string_view tool = "list_runs") {
    return served_record(session(), tool, {{"offset", 1}}, "served", R"({"runs":[]})",
                         clock->now());
  }
  std::int64_t investigation() {
    std::int64_t id = builder.add_investigation();
    session().open_investigation = id;
    return id;
  }
  OpenInvestigation open_of(std::int64_t id) { return {.id = id, .limits = {20, 600, 100000}}; }
};

TEST_F(ServedLedger, OutsideAnInvestigationTheRowHasNoStep) {
  AgentServed row = record();
  row.rows = 3;
  row.scanned = 4;
  row.narrative = true;
  row.confirmation = 12;
  ASSERT_TRUE(record_served_call(session(), std::nullopt, row));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].connection, "c1");
  EXPECT_EQ(rows[0].session, kSessionId);
  EXPECT_FALSE(rows[0].investigation);
  EXPECT_FALSE(rows[0].step);
  EXPECT_EQ(rows[0].tool, "list_runs");
  EXPECT_EQ(rows[0].arguments, R"({"offset":1})");
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[0].response, R"({"runs":[]})");
  EXPECT_EQ(rows[0].rows, 3);
  EXPECT_EQ(rows[0].scanned, 4);
  EXPECT_EQ(rows[0].narrative, 1);
  EXPECT_FALSE(rows[0].proposal);
  EXPECT_EQ(rows[0].confirmation, 12);
  EXPECT_EQ(rows[0].at, kStart);
}

TEST_F(ServedLedger, StepsNumberFromOneWhateverOtherInvestigationsRecorded) {
  std::int64_t other = builder.add_investigation();
  for (int step = 1; step <= 5; ++step) {
    add_served_step(builder, {.investigation = other, .step = step});
  }
  std::int64_t id = investigation();
  ASSERT_TRUE(record_served_call(session(), open_of(id), record()));
  AgentServed refused =
      served_record(session(), "query_run", json::object(), "refused",
                    "this workspace has no run “x”; list_runs names them", clock->now());
  ASSERT_TRUE(record_served_call(session(), open_of(id), refused));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5].investigation, id);
  EXPECT_EQ(rows[5].step, 1);
  EXPECT_EQ(rows[6].step, 2);
  EXPECT_EQ(rows[6].outcome, "refused");
  EXPECT_EQ(rows[6].rows, 0);
  EXPECT_EQ(rows[6].scanned, 0);
}

TEST_F(ServedLedger, AConnectionDisabledMeanwhileIsRefusedWithItsSentence) {
  session();
  disable();
  auto recorded = record_served_call(session(), std::nullopt, record());
  ASSERT_FALSE(recorded);
  EXPECT_EQ(text_of(recorded.error()), kDisabledSentence);
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_FALSE(session().write_store.in_transaction());
}

TEST_F(ServedLedger, AnInvestigationEndedMeanwhileIsForgottenAndNothingIsWritten) {
  std::int64_t id = investigation();
  add_investigation_end(builder, id);
  auto recorded = record_served_call(session(), open_of(id), record());
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().is_refusal());
  EXPECT_EQ(text_of(recorded.error()),
            "investigation 1 has ended meanwhile; this call was not served as part of it");
  EXPECT_FALSE(session().open_investigation);
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(ServedLedger, AFailedInsertIsRolledBack) {
  std::int64_t id = investigation();
  // A step the reader cannot hold makes the next-step statement fail inside the transaction.
  add_served_step(builder, {.investigation = id, .step = 4294967295});
  auto recorded = record_served_call(session(), open_of(id), record());
  ASSERT_FALSE(recorded);
  EXPECT_FALSE(recorded.error().is_refusal());
  EXPECT_FALSE(session().write_store.in_transaction());
  EXPECT_EQ(served_rows(builder).size(), 1u);
}

}  // namespace
}  // namespace pelcro::testing
