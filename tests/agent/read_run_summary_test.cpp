/*
 * Checks the summary of a finished run, which is put together from two sources: the run's row in
 * the store, for its state, hash and successor, and its run.json record, for the figures. Tests
 * build both from one RunDescription, or write them apart to make them disagree or to spoil one.
 * They then read through served(), through called() where the row left behind matters, or through
 * resolve_done_run, which finds the pair. Expected answers come from the small builders below. The
 * parameterized suite holds the refusals and faults, and which of them are recorded.
 */
#include "agent/read_run_summary.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "agent/dispatcher.hpp"
#include "agent/gate.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "support/run_record_writer.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

const json kSummaryWorkspace = {{"id", "ws1"}, {"name", "Books"}};

class ReadRunSummary : public AgentTest {
 protected:
  // The done run's row and its record, their figures from one description.
  void add_done_run(const RunDescription& run,
                    std::optional<std::string> superseded_by = std::nullopt) {
    // The successor is set on the row and not in the record, which is written from run alone.
    RunSpec row = done_run_row(run);
    row.superseded_by = std::move(superseded_by);
    builder.add_run(row);
    write_run_record(builder.folder(), run);
  }

  std::expected<json, CoreError> served(std::string_view run) {
    return read_answer(session(), "read_run_summary", json{{"run", run}});
  }

  // Goes through the gate, so that what it recorded can be read back with served_rows.
  std::expected<json, CoreError> called(std::string_view run) {
    return gate_agent_call(session(), "read_run_summary", json{{"run", run}});
  }
};

// Seven groups, five matched and two that differ. Each has one line on either side by default,
// which gives 7 rows a side, 10 lines for matched and 4 for value_differs.
RunDescription plain_run(std::string id) {
  RunDescription run;
  run.run = std::move(id);
  run.groups = {{.code = "matched", .count = 5}, {.code = "value_differs", .count = 2}};
  return run;
}

// Rows include those a filter excluded and items do not: with 3 excluded rows on the left,
// plain_run gives 10 rows and 7 items there.
json sides(std::uint64_t left_rows, std::uint64_t left_items, std::uint64_t right_rows,
           std::uint64_t right_items) {
  return json::array(
      {{{"side", "left"}, {"input", "bank_statement"}, {"rows", left_rows}, {"items", left_items}},
       {{"side", "right"},
        {"input", "general_ledger"},
        {"rows", right_rows},
        {"items", right_items}}});
}

// Items are groups, and lines are the rows of both sides within them: one duplicate_key group with
// 2 rows on each side is 1 item and 4 lines.
json reason(const char* code, const char* label, std::uint64_t items, std::uint64_t lines) {
  return {{"code", code}, {"label", label}, {"items", items}, {"lines", lines}};
}

// The other three add up to groups, as in 10 = 5 + 2 + 3.
struct Figures {
  std::uint64_t groups, matched, breaks, excluded;
};

// A whole answer for run-1 of reconciliation r1 as a run row of hash cfg1 and nothing
// superseding it, with the workspace member the dispatcher adds.
json answer_for(json sides, Figures f, json reasons) {
  return {
      {"run", "run-1"},
      {"reconciliation", "r1"},
      {"state", "done"},
      {"config_hash", "cfg1"},
      {"reason_set_version", 3},
      {"sides", std::move(sides)},
      {"groups", f.groups},
      {"matched", f.matched},
      {"breaks", f.breaks},
      {"excluded", f.excluded},
      {"reasons", std::move(reasons)},
      {"superseded_by", nullptr},
      {"workspace", kSummaryWorkspace},
  };
}

// The answer for plain_run("run-1"): no exclusions, so no "excluded_by" member at all.
json plain_answer() {
  // The reasons are not ordered by count, and matched comes last even though it has the most
  // items.
  return answer_for(
      sides(7, 7, 7, 7), {7, 5, 2, 0},
      {reason("value_differs", "Value differs", 2, 4), reason("matched", "Matched", 5, 10)});
}

TEST_F(ReadRunSummary, ExclusionsAreListedByFilterIndexInTheRecordsOrderWithin) {
  // The left side lists its filter 2 before its filter 1, so the answer has to reorder them. An
  // index is counted within a side: both sides have a filter 1, and the group that names it has
  // one left row and no right row.
  RunDescription run = plain_run("run-1");
  run.groups.push_back(
      {.code = "excluded_by_filter", .count = 1, .left = 1, .right = 0, .filter = 1});
  run.groups.push_back(
      {.code = "excluded_by_filter", .count = 2, .left = 1, .right = 0, .filter = 2});
  run.exclusions = {
      {.side = 0,
       .expr = "amount <> 0",
       .filters = {{2, "bank_statement", "amount is zero"},
                   {1, "bank_statement", "booked before the period"}}},
      {.side = 1, .expr = "status <> 'void'", .filters = {{1, "general_ledger", "voided"}}},
  };
  add_done_run(run);
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  // Groups are 5 + 2 + 1 + 2 = 10. The three excluded rows are all on the left, so the right side
  // stays at 7.
  json expected = answer_for(
      sides(10, 7, 7, 7), {10, 5, 2, 3},
      {reason("excluded_by_filter", "Excluded by filter", 3, 3),
       reason("value_differs", "Value differs", 2, 4), reason("matched", "Matched", 5, 10)});
  // Both filters of index 1 come before that of index 2, and the two keep the order of their sides
  // in the record. The voided filter excluded nothing but is still listed, with 0 rows.
  expected["excluded_by"] =
      json::array({{{"reason", "bank_statement: booked before the period"}, {"rows", 1}},
                   {{"reason", "general_ledger: voided"}, {"rows", 0}},
                   {{"reason", "bank_statement: amount is zero"}, {"rows", 2}}});
  EXPECT_EQ(*answer, expected);
}

TEST_F(ReadRunSummary, ARunWithoutExclusionsHasNoExcludedByMember) {
  add_done_run(plain_run("run-1"));
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(*answer, plain_answer());
}

// The answer is written as text, not as a tree: it is the bytes compact_json gives for the
// same answer, texts that need escapes included, its "workspace" member last.
TEST_F(ReadRunSummary, TheAnswersTextIsTheCompactFormOfItsValue) {
  RunDescription run = plain_run("run-1");
  run.groups.push_back(
      {.code = "excluded_by_filter", .count = 1, .left = 1, .right = 0, .filter = 1});
  // A quote, a newline, a control character and a letter beyond ASCII each take their own path
  // through the writer. The space after \x01 also ends the hex escape.
  run.exclusions = {{.side = 0,
                     .expr = "amount <> 0",
                     .filters = {{1, "bank_statement", "a \"quoted\"\n\x01 é / fail"}}}};
  // The row is built by hand because add_done_run offers no way to change the hash.
  RunSpec row = done_run_row(run);
  row.config_hash = "cfg \"1\"\t";
  row.superseded_by = "run-\u00e9";
  builder.add_run(row);
  write_run_record(builder.folder(), run);
  // Asks for the text to be kept, as the comparison is on bytes and not on a parsed value.
  auto answer =
      serve_agent_call(session(), "read_run_summary", json{{"run", "run-1"}}, AnswerKept::Text);
  ASSERT_TRUE(answer) << text_of(answer.error());
  json expected = answer_for(
      sides(8, 7, 7, 7), {8, 5, 2, 1},
      {reason("excluded_by_filter", "Excluded by filter", 1, 1),
       reason("value_differs", "Value differs", 2, 4), reason("matched", "Matched", 5, 10)});
  expected["config_hash"] = "cfg \"1\"\t";
  expected["superseded_by"] = "run-\u00e9";
  expected["excluded_by"] =
      json::array({{{"reason", "bank_statement: a \"quoted\"\n\x01 é / fail"}, {"rows", 1}}});
  // A json object writes its members in key order, and workspace sorts after all the others, so
  // the member added last by the dispatcher lands in the same place.
  EXPECT_EQ(answer->text, compact_json(expected));
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].response, answer->text);
}

TEST_F(ReadRunSummary, ARunWhereNothingMatchedListsNoMatchedReason) {
  RunDescription run;
  run.run = "run-1";
  // The left side has 3 * 1 + 1 * 2 = 5 rows and the right side 1 * 2 = 2. With no exclusions the
  // items are the same numbers.
  run.groups = {{.code = "no_counterpart", .count = 3, .left = 1, .right = 0},
                {.code = "duplicate_key", .count = 1, .left = 2, .right = 2}};
  add_done_run(run);
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  // All four groups are breaks. duplicate_key is listed first although no_counterpart has more
  // items and was added first.
  EXPECT_EQ(*answer, answer_for(sides(5, 5, 2, 2), {4, 0, 4, 0},
                                {reason("duplicate_key", "Duplicate key", 1, 4),
                                 reason("no_counterpart", "No counterpart", 3, 3)}));
}

TEST_F(ReadRunSummary, ASupersededRunNamesTheRunThatSupersededIt) {
  add_done_run(plain_run("run-1"), "run-2");
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  json expected = plain_answer();
  expected["superseded_by"] = "run-2";
  EXPECT_EQ(*answer, expected);
}

TEST_F(ReadRunSummary, TheFiguresComeFromTheRecordAndTheRow) {
  // The row's own figures are not read; its state and hash are, and the run is echoed as asked.
  RunDescription run = plain_run("run-1");
  // Where the two sources could both supply a value they are made to differ, so each expectation
  // below shows which one was read.
  run.reconciliation = "from-the-record";
  RunSpec row = done_run_row(run);
  row.config_hash = "from-the-row";
  row.recon = "from-the-row";
  row.groups = 99;
  builder.add_run(row);
  write_run_record(builder.folder(), run);
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["reconciliation"], "from-the-record");
  EXPECT_EQ((*answer)["config_hash"], "from-the-row");
  EXPECT_EQ((*answer)["groups"], 7);
}

TEST_F(ReadRunSummary, ACodeWithoutAnEntryCountsNone) {
  json record = run_record_json(plain_run("run-1"));
  json reasons = json::array();
  // Three entries are kept, and excluded_by_filter is one of them although this run has no such
  // group.
  for (const auto& entry : record["reasons"]) {
    const std::string code = entry["code"];
    if (code == "matched" || code == "excluded_by_filter" || code == "value_differs")
      reasons.push_back(entry);
  }
  record["reasons"] = reasons;
  builder.add_run(done_run_row(plain_run("run-1")));
  // Written as a raw file, since write_run_record would write the full list of reasons again.
  write_run_file(builder.folder(), "run-1", "run.json", record.dump());
  auto answer = served("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  // Two and not three: the excluded_by_filter entry has a count of zero and is left out, and the
  // codes that were removed neither appear nor fail the read.
  EXPECT_EQ((*answer)["reasons"].size(), 2u);
  EXPECT_EQ((*answer)["breaks"], 2);
}

// The sentences a call is refused with, recorded as refused; other failures are returned with
// no row.
struct Refused {
  std::string name;
  std::string run;
  std::string sentence;
  // False for faults in the stored record, which reach the caller as errors but leave no row.
  bool recorded = true;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

struct RefusedName {
  std::string operator()(const ::testing::TestParamInfo<Refused>& param) const {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique within the suite. "a run not done" becomes a_run_not_done. The cast is needed because
    // isalnum is undefined for a negative char.
    for (char ch : param.param.name)
      name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
  }
};

class ReadRunSummaryRefusal : public ReadRunSummary, public ::testing::WithParamInterface<Refused> {
 protected:
  // Runs before each case and writes the runs for the whole suite, so a case picks its situation
  // by the run id alone.
  void SetUp() override {
    add_done_run(plain_run("run-done"));
    RunSpec running = done_run_row(plain_run("run-running"));
    running.state = "running";
    builder.add_run(running);
    // The record is there, so the refusal of this run can come only from its state.
    write_run_record(builder.folder(), plain_run("run-running"));
    // A done row with no file behind it.
    builder.add_run(done_run_row(plain_run("run-bare")));
    // Column 31 in the expected sentence is the 1 of -1, the end of the number in this text.
    builder.add_run(done_run_row(plain_run("run-broken")));
    write_run_file(builder.folder(), "run-broken", "run.json",
                   R"({"run":"run-broken","groups":-1})");
    // The reasons still count 5 matched groups while the total says 1, so the groups left over as
    // breaks would fall below zero.
    RunDescription uncounted = plain_run("run-uncounted");
    builder.add_run(done_run_row(uncounted));
    json record = run_record_json(uncounted);
    record["groups"] = 1;
    write_run_file(builder.folder(), "run-uncounted", "run.json", record.dump());
    // The id has a row, so it passes the lookup in the store. It cannot name a folder, and is
    // answered like a run with no record.
    builder.add_run(done_run_row(plain_run("../run-done")));
    // A decimal's array form holds exactly its units and its scale.
    for (const auto& [id, bound] :
         {std::pair{"run-bound-0", "[]"}, std::pair{"run-bound-1", "[150]"},
          std::pair{"run-bound-3", "[150, 2, 0]"}}) {
      RunDescription bounded = plain_run(id);
      // A compared column has to exist, or there would be no tolerance to replace further down.
      bounded.compared = {ColumnDescription{}};
      builder.add_run(done_run_row(bounded));
      json bounded_record = run_record_json(bounded);
      bounded_record["plan"]["compared"][0]["tolerance"]["default"]["absolute"] =
          json::parse(bound);
      // The dump drops the spaces, so the three arrays take 2, 5 and 9 characters, and the
      // expected columns move with them: 1231, 1234 and 1238. The ids are equally long for the
      // same reason. A change to what the record holds before the tolerance moves all three
      // columns.
      write_run_file(builder.folder(), id, "run.json", bounded_record.dump());
    }
  }
};

TEST_P(ReadRunSummaryRefusal, IsRecordedOnlyWhenARefusal) {
  const Refused& c = GetParam();
  auto answer = called(c.run);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), c.sentence);
  auto rows = served_rows(builder);
  // A failure that is no refusal must leave nothing behind, and there is then no row to compare.
  if (!c.recorded) {
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "read_run_summary");
  EXPECT_EQ(rows[0].arguments, json({{"run", c.run}}).dump());
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, c.sentence);
  EXPECT_EQ(rows[0].rows, 0);
}

// Ids are matched by case and quoted as they were given. The first cases are refusals in the order
// the checks are met: no row, a state other than done, no record. The others are faults found
// while reading a record that exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRunSummaryRefusal,
    ::testing::Values(
        Refused{"no such run", "run-9", "this workspace has no run “run-9”; list_runs names them"},
        Refused{"an id differing in case", "RUN-DONE",
                "this workspace has no run “RUN-DONE”; list_runs names them"},
        Refused{"an empty id", "", "this workspace has no run “”; list_runs names them"},
        Refused{"a run not done", "run-running",
                "run run-running is running: only a done run has a result to read"},
        Refused{"a done run without its record", "run-bare", "run run-bare has not been matched"},
        Refused{"an id that is no path component", "../run-done",
                "run ../run-done has not been matched"},
        Refused{"a record that does not read", "run-broken",
                "invalid value: integer `-1`, expected u64 at line 1 column 31", false},
        Refused{"a record whose figures exceed its groups", "run-uncounted",
                "run run-uncounted counts more groups matched or excluded by a filter than its 1 "
                "groups",
                false},
        Refused{"a decimal of no elements", "run-bound-0",
                "invalid length 0, expected struct Decimal with 2 elements at line 1 column 1231",
                false},
        Refused{"a decimal of one element", "run-bound-1",
                "invalid length 1, expected struct Decimal with 2 elements at line 1 column 1234",
                false},
        Refused{"a decimal of three elements", "run-bound-3",
                "invalid length 3, expected struct Decimal with 2 elements at line 1 column 1238",
                false}),
    RefusedName{});

TEST_F(ReadRunSummary, AServedSummaryIsRecordedWithItsAnswer) {
  add_done_run(plain_run("run-1"));
  auto answer = called("run-1");
  ASSERT_TRUE(answer) << text_of(answer.error());
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
  // The recorded response is the whole answer, the workspace included.
  EXPECT_EQ(rows[0].response, answer->dump());
  EXPECT_EQ(rows[0].rows, 0);
}

// Calls the lookup itself, without the dispatcher. The successor can only come from the row, and
// the 7 groups, 5 + 2, are read from the record.
TEST_F(ReadRunSummary, ResolveDoneRunGivesTheRowAndTheRecord) {
  add_done_run(plain_run("run-1"), "run-2");
  auto done = resolve_done_run(session().context(), "run-1");
  ASSERT_TRUE(done) << text_of(done.error());
  EXPECT_EQ(done->row.id, "run-1");
  EXPECT_EQ(done->row.superseded_by, "run-2");
  EXPECT_EQ(done->record->groups, 7u);
}

TEST_F(ReadRunSummary, EveryStateButDoneIsRefusedAsWritten) {
  // Done with a capital is refused as well, so the state is compared by case. None of these runs
  // has a record, yet the sentence is about the state, which shows that the state is checked
  // first.
  for (const char* state :
       {"queued", "running", "cancelling", "failed", "cancelled", "interrupted", "Done"}) {
    RunSpec row = done_run_row(plain_run(std::string("run-") + state));
    row.state = state;
    builder.add_run(row);
    auto done = resolve_done_run(session().context(), row.id);
    ASSERT_FALSE(done) << state;
    EXPECT_TRUE(done.error().is_refusal());
    EXPECT_EQ(text_of(done.error()),
              "run " + row.id + " is " + state + ": only a done run has a result to read");
  }
}

}  // namespace
}  // namespace pelcro::testing
