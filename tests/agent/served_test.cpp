/*
 * Checks how a tool call is counted and how it is written to the ledger of served calls. A table
 * of cases runs a handler's figures through tally_step with the account that find_tool gives for
 * the tool. The ledger tests build a row, pass it to record_served_call with or without an open
 * investigation, and read the table back through the builder. Inside an investigation the order
 * matters: load_session_investigation gives the state before each call, the call is recorded
 * against it, and the next load counts the new row. Another program's writes are imitated by
 * changing the same table between those two steps.
 */
#include "agent/served.hpp"

#include <gtest/gtest.h>

#include "agent/investigation.hpp"
#include "agent/tool_table.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// A handler's figures and what its tool's account makes of them.
struct CountCase {
  const char* name;
  const char* tool;
  ReadAnswer figures;
  StepTally tally;
};

// GoogleTest finds this overload by the argument's type and prints the case's name when a check
// fails, instead of the bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// For handlers that only list: scan and estimate keep their defaults.
ReadAnswer figures(std::uint64_t listed, bool narrative = false) {
  return {.answer = {}, .listed = listed, .narrative = narrative};
}

// For query_run, where the rows listed and the rows scanned are separate figures.
ReadAnswer query(std::uint64_t listed, std::uint64_t scan, bool estimate) {
  return {.answer = {}, .listed = listed, .scan = scan, .estimate = estimate};
}

// Served and scanned alike.
StepTally rows(std::uint64_t n, bool narrative = false) {
  // Only for tools whose listed rows are also what they scanned and hold: rows(3) expects 3 in all
  // three counts. A query's tally is spelled out in its case instead.
  return {.rows = n, .scanned = n, .held = n, .narrative = narrative};
}

class ServedCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(ServedCounts, FollowTheToolsAccount) {
  const CountCase& c = GetParam();
  // The account comes from the tool table itself, so a case also fails when the tool's entry is
  // given another account. The assertion has to stop the test here, since the pointer is
  // dereferenced next.
  const ToolEntry* tool = find_tool(c.tool);
  ASSERT_NE(tool, nullptr) << c.tool;
  const StepTally tally = tally_step(tool->account, c.figures);
  EXPECT_EQ(tally.rows, c.tally.rows);
  EXPECT_EQ(tally.scanned, c.tally.scanned);
  EXPECT_EQ(tally.held, c.tally.held);
  EXPECT_EQ(tally.narrative, c.tally.narrative);
  EXPECT_EQ(tally.ran_query, c.tally.ran_query);
}

// The same figures give different tallies by tool: 12 listed by describe_workspace count as
// nothing, while 50 listed by list_breaks count as 50 rows, scanned and held. A narrative is kept
// for open_break and dropped for list_breaks. For query_run, 40 rows out of a scan of 12,000 keep
// both figures, whereas an estimate with a scan of 9 leaves rows, scanned and ran_query at their
// defaults and sets only held to 9.
INSTANTIATE_TEST_SUITE_P(
    Figures, ServedCounts,
    ::testing::Values(
        CountCase{"DescribeWorkspaceServesNoRows", "describe_workspace", figures(12), {}},
        CountCase{"ReconciliationsListed", "list_reconciliations", figures(3), rows(3)},
        CountCase{"RunsListed", "list_runs", figures(2), rows(2)},
        CountCase{"NoRunsListed", "list_runs", figures(0), {}},
        CountCase{"BreaksListed", "list_breaks", figures(50), rows(50)},
        CountCase{"MembersWithANarrative", "open_break", figures(4, true), rows(4, true)},
        CountCase{"MembersWithoutANarrative", "open_break", figures(4), rows(4)},
        CountCase{"NoMembers", "open_break", figures(0), {}},
        CountCase{"OnlyOpenBreakRecordsANarrative", "list_breaks", figures(0, true), {}},
        CountCase{"ProposalsListed", "list_proposals", figures(5), rows(5)},
        CountCase{"OneProposal", "read_proposal", figures(1), rows(1)},
        CountCase{"AQueryAnswerCountsItsScan",
                  "query_run",
                  query(40, 12000, false),
                  {.rows = 40, .scanned = 12000, .held = 12000, .ran_query = true}},
        CountCase{"AQueryAnswerThatScannedNothing",
                  "query_run",
                  query(1, 0, false),
                  {.rows = 1, .ran_query = true}},
        CountCase{
            "AnEstimateRecordsNothingButHoldsItsScan", "query_run", query(3, 9, true), {.held = 9}},
        CountCase{"ReadCloseServesNoRows", "read_close", figures(7), {}}),
    CaseName{});

class ServedLedger : public AgentTest {
 protected:
  // Builds the row without writing it. No counts are set, so a test that needs them fills them in
  // before recording.
  AgentServed record(std::string_view tool = "list_runs") {
    return served_record(session(), tool, {{"offset", 1}}, "served", R"({"runs":[]})",
                         clock->now());
  }
  // Opens the investigation by setting the session's id directly, without going through
  // begin_investigation. Tests that depend on where an investigation began use
  // begin_with_two_steps instead.
  std::int64_t investigation() {
    std::int64_t id = builder.add_investigation();
    session().open_investigation = id;
    return id;
  }
  // Made by hand with only an id and limits, so it carries no count of steps already used.
  OpenInvestigation open_of(std::int64_t id) { return {.id = id, .limits = {20, 600, 100000}}; }
  // An investigation begun in the session, with its steps 1 and 2 recorded through it.
  std::int64_t begin_with_two_steps() {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function returning void.
    EXPECT_TRUE(begin_investigation(session(), {{"question", "Why?"}}));
    for (int call = 0; call < 2; ++call) {
      // Loaded anew for each call, as each recorded row changes what the investigation has used.
      // The result is tested twice: first that the load succeeded, then that an investigation is
      // open.
      auto open = load_session_investigation(session(), clock->now());
      EXPECT_TRUE(open && *open);
      if (open && *open) {
        EXPECT_TRUE(record_served_call(session(), **open, record()));
      }
    }
    return session().open_investigation.value_or(0);
  }
};

// With no investigation passed, both the investigation and the step stay null in the row, while
// the counts and the confirmation set on it are written as given.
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
  // The flag is read back as an integer, so true is compared with 1.
  EXPECT_EQ(rows[0].narrative, 1);
  EXPECT_FALSE(rows[0].proposal);
  EXPECT_EQ(rows[0].confirmation, 12);
  EXPECT_EQ(rows[0].at, kStart);
}

TEST_F(ServedLedger, StepsNumberFromOneWhateverOtherInvestigationsRecorded) {
  std::int64_t other = builder.add_investigation();
  // Five rows of another investigation come first, so a number taken from the whole table would
  // start at 6 instead of 1.
  for (int step = 1; step <= 5; ++step) {
    add_served_step(builder, {.investigation = other, .step = step});
  }
  std::int64_t id = investigation();
  ASSERT_TRUE(record_served_call(session(), open_of(id), record()));
  AgentServed refused =
      served_record(session(), "query_run", json::object(), "refused",
                    "this workspace has no run “x”; list_runs names them", clock->now());
  // A refused call takes a step number too. Both calls pass an equal open_of(id), so the numbers 1
  // and 2 can only come from the rows in the ledger.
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

// A row written into the investigation from outside after the gate read its steps, and before
// the call's own row, comes before that row's number; the session reads it at its next call.
TEST_F(ServedLedger, ARowWrittenIntoTheInvestigationMeanwhileComesBeforeTheStep) {
  ASSERT_TRUE(begin_investigation(session(), {{"question", "Why?"}}));
  const std::int64_t id = *session().open_investigation;
  for (int call = 0; call < 3; ++call) {
    auto open = load_session_investigation(session(), clock->now());
    ASSERT_TRUE(open && *open);
    // Each round leaves two rows, the outside one and the call's own, and only the outside one has
    // a scan, of 5. The loads therefore see 0, 2 and 4 steps, and 0, 5 and 10 rows.
    EXPECT_EQ((*open)->steps_used, static_cast<std::uint32_t>(2 * call));
    EXPECT_EQ((*open)->rows_used, static_cast<std::uint64_t>(5 * call));
    // The outside row takes step 10, 20 or 30, and the call's own row then gets one more than the
    // highest step: 11, 21 or 31.
    add_served_step(builder, {.investigation = id, .step = 10 * (call + 1), .scanned = 5});
    ASSERT_TRUE(record_served_call(session(), *open, record()));
  }
  std::vector<std::optional<std::int64_t>> steps;
  for (const auto& row : served_rows(builder)) steps.push_back(row.step);
  EXPECT_EQ(steps, (std::vector<std::optional<std::int64_t>>{10, 11, 20, 21, 30, 31}));
}

// What another program does to an investigation's rows once two steps are recorded, and the
// steps the session then counts: the rows recorded, whatever was deleted or written by hand,
// from the row at which it began on.
struct LedgerChange {
  const char* name;
  // Given the investigation's id; its steps 1 and 2 are recorded above five rows of another.
  const char* sql;
  // The count at the first load after the change. It can differ from next_step - 1, because rows
  // are counted while numbers follow the highest step left.
  std::uint32_t steps_used;
  std::int64_t next_step;
};

void PrintTo(const LedgerChange& c, std::ostream* os) { *os << c.name; }

// ServedLedger already brings the GoogleTest base class, so the parameter comes from
// WithParamInterface. TestWithParam would add that base a second time.
class StepsAfterAChange : public ServedLedger,
                          public ::testing::WithParamInterface<LedgerChange> {};

// The other investigation's five rows take rowids 1 to 5 and the two steps 6 and 7, which the
// rowids written in the cases rely on.
TEST_P(StepsAfterAChange, AreTheRowsRecordedFromWhereItBegan) {
  const LedgerChange& c = GetParam();
  std::int64_t other = builder.add_investigation();
  for (int step = 1; step <= 5; ++step) {
    add_served_step(builder, {.investigation = other, .step = step});
  }
  const std::int64_t id = begin_with_two_steps();
  std::string sql = c.sql;
  // Replaces each placeholder, whose length is 4. The loop ends because the digits put in cannot
  // form a new one.
  for (std::size_t at; (at = sql.find("{id}")) != std::string::npos;) {
    sql.replace(at, 4, std::to_string(id));
  }
  builder.exec(sql);
  auto open = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(open && *open);
  EXPECT_EQ((*open)->steps_used, c.steps_used);
  ASSERT_TRUE(record_served_call(session(), *open, record()));
  auto after = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->steps_used, c.steps_used + 1);
  // The call's own row is the one with the highest rowid, even after a hand row at 100.
  EXPECT_EQ(builder.scalar("SELECT step FROM agent_served ORDER BY rowid DESC LIMIT 1"),
            c.next_step);
}

// The pieces are joined as adjacent string literals, so both arguments must be quoted literals and
// not numbers. The {id} inside stays until the test replaces it.
#define HAND_ROW(rowid, step)                                                                    \
  "INSERT INTO agent_served (rowid, connection, session, investigation, step, tool, arguments, " \
  "outcome, response, rows, scanned, narrative, at) VALUES (" rowid ", 'c1', 'x', {id}, " step   \
  ", 'list_runs', '{}', 'served', '{}', 0, 0, 0, 1)"

// Deleting step 1 leaves one row, numbered 2, so one step is counted and the next is 3. Deleting
// step 2 also leaves one, but the next is 2 again. A hand row of step 8 at rowid 100 is counted,
// giving 3 steps and 9 as the next; the same row at rowid -1 affects neither figure.
INSTANTIATE_TEST_SUITE_P(
    Ledger, StepsAfterAChange,
    ::testing::Values(
        LedgerChange{"NothingChanged", "SELECT 1", 2, 3},
        LedgerChange{"TheLastStepDeleted",
                     "DELETE FROM agent_served WHERE investigation = {id} AND step = 2", 1, 2},
        LedgerChange{"TheFirstStepDeleted",
                     "DELETE FROM agent_served WHERE investigation = {id} AND step = 1", 1, 3},
        LedgerChange{"TheLastStepDeletedAndAHandRowWrittenAtItsId",
                     "DELETE FROM agent_served WHERE rowid = 7; " HAND_ROW("7", "2"), 2, 3},
        LedgerChange{"AHandRowAboveItsSteps", HAND_ROW("100", "8"), 3, 9},
        // Rows below the one it began at were there before it.
        LedgerChange{"AHandRowBelowWhereItBegan", HAND_ROW("-1", "8"), 2, 3},
        // SQLite then gives the next row an id below the one the investigation began at.
        LedgerChange{"EveryRowAboveTheThirdDeleted", "DELETE FROM agent_served WHERE rowid > 3", 0,
                     1}),
    CaseName{});

#undef HAND_ROW

// Step 1 was recorded and then deleted, so what a conclusion rests on is checked against the rows
// present now, not against numbers once given out.
TEST_F(ServedLedger, AConclusionCannotRestOnADeletedStep) {
  const std::int64_t id = begin_with_two_steps();
  builder.exec("DELETE FROM agent_served WHERE step = 1");
  auto refused = conclude_investigation(
      session(),
      {{"investigation", id}, {"reached", true}, {"conclusion", "x"}, {"rests_on", {1}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "step 1 is not a step of this investigation");
}

TEST_F(ServedLedger, AConnectionDisabledMeanwhileIsRefusedWithItsSentence) {
  // The session is obtained before the connection is disabled, so the refusal comes from recording
  // the call and not from opening the session.
  session();
  disable();
  auto recorded = record_served_call(session(), std::nullopt, record());
  ASSERT_FALSE(recorded);
  EXPECT_EQ(text_of(recorded.error()), kDisabledSentence);
  EXPECT_TRUE(served_rows(builder).empty());
  // A refusal must end the transaction as well; one left open would stay on the connection the
  // session writes with next.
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
  // The session drops the ended investigation, so its next call is not taken as part of it.
  EXPECT_FALSE(session().open_investigation);
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(ServedLedger, AFailedInsertIsRolledBack) {
  std::int64_t id = investigation();
  // A step the reader cannot hold makes the next-step statement fail inside the transaction.
  add_served_step(builder, {.investigation = id, .step = 4294967295});
  auto recorded = record_served_call(session(), open_of(id), record());
  ASSERT_FALSE(recorded);
  // This is a failure and not a refusal, unlike an ended investigation. The one row left is the
  // one the test wrote itself.
  EXPECT_FALSE(recorded.error().is_refusal());
  EXPECT_FALSE(session().write_store.in_transaction());
  EXPECT_EQ(served_rows(builder).size(), 1u);
}

// An answer past its bound is refused naming the part that took the most of it, which the
// caller weighs whole: a part written apart as the bytes it stands for.
TEST(AnswerTooLarge, NamesThePartThatTookTheMostOfIt) {
  // The size is that of the part as JSON text: 5,000 characters and two quotes make 5,002 bytes.
  // The value is far below the bound, which shows that the function only words the refusal and
  // leaves the measuring to its caller.
  const json configuration = {{"configuration", std::string(5'000, 'c')}, {"version", 2}};
  EXPECT_EQ(text_of(answer_too_large(configuration)),
            "the answer passed the 128 MiB an answer may hold, `configuration` taking 5,002 bytes "
            "of it; nothing was served");
  // The mark itself is short, so the size of the part it stands for is passed beside it, and
  // `members` outweighs `run` by that figure.
  const json members = {{"members", written_part_mark()}, {"run", "run-1"}};
  EXPECT_EQ(text_of(answer_too_large(members, 140'000'000)),
            "the answer passed the 128 MiB an answer may hold, `members` taking 140,000,000 "
            "bytes of it; nothing was served");
  // An empty object has no part to name, so the clause about the largest one is left out.
  EXPECT_EQ(text_of(answer_too_large(json::object())),
            "the answer passed the 128 MiB an answer may hold; nothing was served");
}

}  // namespace
}  // namespace pelcro::testing
