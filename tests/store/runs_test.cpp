/*
 * Checks how runs, their inputs and their parameters are read from the store: one run by id,
 * filtered pages with a total, the current run of a reconciliation, and the helpers that read rows
 * of other statements. Rows are written through the workspace builder and read over the read-only
 * connection. Tests of whole rows share one set of cells with a value in every column, and the
 * bad-cell cases replace one of them with a value the reader must refuse. Readers of a single run
 * return a result around an optional, so failure and absence are checked separately.
 */
#include "store/runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers_fixture.hpp"
#include "support/case_name.hpp"
#include "support/statement_log.hpp"

namespace pelcro::testing {
namespace {

using RunsTest = ReadersTest;

// Every column of a run row filled with a value of its type.
std::vector<Cell> full_run(const std::string& id) {
  // The cells stand in the order in which a run is read, so the place of a cell here, counted from
  // 0, is the index its error message names: percent is 3 and note is 25. Text values all differ,
  // so two swapped text columns would show. Some values sit on an edge: 255 is the largest percent
  // that fits, queued_at is negative, and cancel_requested is neither 0 nor 1.
  return {{"id", id},
          {"state", "done"},
          {"stage", "match"},
          {"percent", 255},
          {"config_hash", "cfg"},
          {"recon", "r1"},
          {"origin", "app"},
          {"requested_by", "ann"},
          {"request", "{}"},
          {"queued_at", -1},
          {"started_at", 2},
          {"bound_at", 3},
          {"finished_at", 4},
          {"cancel_requested", 2},
          {"error", "boom"},
          {"cancelled_at_source", "src"},
          {"rerun_of", "r0"},
          {"restart_of", "r00"},
          {"discarded_at", 5},
          {"superseded_by", "r9"},
          {"not_reproducible", "why"},
          {"groups", 6},
          {"matched", 7},
          {"breaks", 8},
          {"result_digest", "dig"},
          {"note", "n"}};
}

// Covers the edge values as well: a time before zero is kept as it is, and a cancel_requested of 2
// counts as true.
TEST_F(RunsTest, ReadRunReadsEveryColumn) {
  ws.insert("run", full_run("run-1"));
  auto run = read_run(ro, "run-1");
  ASSERT_TRUE(run && *run) << error_text(run);
  const RunRow& r = **run;
  EXPECT_EQ(r.id, "run-1");
  EXPECT_EQ(r.state, "done");
  EXPECT_EQ(r.stage, "match");
  EXPECT_EQ(r.percent, std::optional<std::uint8_t>(255));
  EXPECT_EQ(r.config_hash, "cfg");
  EXPECT_EQ(r.recon, "r1");
  EXPECT_EQ(r.origin, "app");
  EXPECT_EQ(r.requested_by, "ann");
  EXPECT_EQ(r.request, "{}");
  EXPECT_EQ(r.queued_at, Instant{-1});
  EXPECT_EQ(r.started_at, Instant{2});
  EXPECT_EQ(r.bound_at, Instant{3});
  EXPECT_EQ(r.finished_at, Instant{4});
  EXPECT_TRUE(r.cancel_requested);
  EXPECT_EQ(r.error, "boom");
  EXPECT_EQ(r.cancelled_at_source, "src");
  EXPECT_EQ(r.rerun_of, "r0");
  EXPECT_EQ(r.restart_of, "r00");
  EXPECT_EQ(r.discarded_at, Instant{5});
  EXPECT_EQ(r.superseded_by, "r9");
  EXPECT_EQ(r.not_reproducible, "why");
  EXPECT_EQ(r.groups, 6);
  EXPECT_EQ(r.matched, 7);
  EXPECT_EQ(r.breaks, 8);
  EXPECT_EQ(r.result_digest, "dig");
  EXPECT_EQ(r.note, "n");

  // The brief is read from the same stored row, so its fields must agree with the full run above.
  auto brief = read_run_brief(ro, "run-1");
  ASSERT_TRUE(brief && *brief) << error_text(brief);
  EXPECT_EQ((*brief)->id, "run-1");
  EXPECT_EQ((*brief)->state, "done");
  EXPECT_EQ((*brief)->config_hash, "cfg");
  EXPECT_EQ((*brief)->started_at, Instant{2});
  EXPECT_EQ((*brief)->finished_at, Instant{4});
  EXPECT_EQ((*brief)->rerun_of, "r0");
  EXPECT_EQ((*brief)->not_reproducible, "why");
}

// A run that has not started lacks most of its optional cells. Each of them must come back as
// absent, not as zero or an empty text, and none may fail the read.
TEST_F(RunsTest, OptionalColumnsReadNullAsAbsent) {
  ws.add_run({.id = "q",
              .state = "queued",
              .origin = std::nullopt,
              .requested_by = std::nullopt,
              .started_at = std::nullopt,
              .finished_at = std::nullopt});
  auto run = read_run(ro, "q");
  ASSERT_TRUE(run && *run) << error_text(run);
  EXPECT_EQ((*run)->percent, std::nullopt);
  EXPECT_EQ((*run)->started_at, std::nullopt);
  EXPECT_EQ((*run)->finished_at, std::nullopt);
  EXPECT_EQ((*run)->origin, std::nullopt);
  EXPECT_FALSE((*run)->cancel_requested);

  // A run still queued has a brief without a start: the close looks such runs up.
  auto queued = read_run_brief(ro, "q");
  ASSERT_TRUE(queued && *queued) << error_text(queued);
  EXPECT_EQ((*queued)->state, "queued");
  EXPECT_EQ((*queued)->started_at, std::nullopt);

  // "Q" differs from the stored id only in case, so finding nothing shows that ids are compared
  // case by case. An unknown id is a success holding no run.
  for (const char* absent : {"nope", "Q"}) {
    auto none = read_run(ro, absent);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none);
    auto no_brief = read_run_brief(ro, absent);
    ASSERT_TRUE(no_brief) << error_text(no_brief);
    EXPECT_FALSE(*no_brief);
  }
  // An id holding NUL names no run rather than failing to bind.
  auto nul = read_run(ro, std::string("q\0", 2));
  // Cut at the NUL, this id would be the stored "q" and would wrongly find that run.
  ASSERT_TRUE(nul) << error_text(nul);
  EXPECT_FALSE(*nul);
}

TEST_F(RunsTest, TheCloseLooksUpStoredRunIdsByteForByteNulIncluded) {
  // The length is given because a plain literal would end at the NUL and store just "q".
  const std::string id("q\0x", 3);
  ws.add_run({.id = id, .state = "failed"});
  ws.insert("run_input", {{"run_id", id},
                          {"position", 0},
                          {"name", "bank"},
                          {"live", 0},
                          {"coordinate", "{}"},
                          {"rows", 1},
                          {"digest", "d"}});
  auto brief = read_run_brief(ro, id);
  ASSERT_TRUE(brief && *brief) << error_text(brief);
  EXPECT_EQ((*brief)->id, id);
  auto inputs = read_run_inputs(ro, id);
  ASSERT_TRUE(inputs) << error_text(inputs);
  ASSERT_EQ(inputs->size(), 1u);
  // "q" is what remains of the stored id when it is cut at the NUL, and the other id differs only
  // after the NUL. Finding neither shows that the whole length is compared, both for the run and
  // for its inputs.
  for (const std::string& other : {std::string("q"), std::string("q\0y", 3)}) {
    auto none = read_run_brief(ro, other);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(read_run_inputs(ro, other)->size(), 0u);
  }
}

// One case: the column to spoil in an otherwise full row, the value put there, and the exact error
// text expected.
struct BadRunCell {
  std::string name;
  std::string column;
  Value value;
  std::string text;
};

// GoogleTest finds this overload by argument lookup and prints the column for a case; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BadRunCell& c, std::ostream* os) { *os << c.column; }

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class RunBadCellTest : public ReadersTest, public ::testing::WithParamInterface<BadRunCell> {};

TEST_P(RunBadCellTest, FailsReadRunAndTheListItIsIn) {
  const auto& c = GetParam();
  auto cells = full_run("bad");
  // Cells are matched by column name. A misspelt column would change nothing, and the test would
  // then fail because the read succeeds.
  for (auto& cell : cells) {
    if (cell.column == c.column) cell.value = c.value;
  }
  ws.insert("run", cells);
  // Both rows have the same queued_at, so the page sorts them by id, greatest first: "good" is
  // read before "bad", and the list still fails although its first row was sound.
  ws.insert("run", full_run("good"));
  EXPECT_EQ(error_text(read_run(ro, "bad")), c.text);
  // The first row that fails fails the whole page.
  EXPECT_EQ(error_text(build_run_query(ro, "r1", {})), c.text);
}

// Required columns refuse null. Optional ones accept null but still refuse a wrong type, as stage,
// finished_at and superseded_by show; the real 1.5 is not rounded to a time. Percent is tried just
// outside both ends of 0 to 255. The note is of the right type but holds a byte that is not valid
// UTF-8, which gets a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Cells, RunBadCellTest,
    ::testing::Values(BadRunCell{"state_null", "state", Value(),
                                 "Invalid column type Null at index: 1, name: state"},
                      BadRunCell{"stage_integer", "stage", Value(3),
                                 "Invalid column type Integer at index: 2, name: stage"},
                      BadRunCell{"percent_too_large", "percent", Value(256),
                                 "Integer 256 out of range at index 3"},
                      BadRunCell{"percent_negative", "percent", Value(-1),
                                 "Integer -1 out of range at index 3"},
                      BadRunCell{"config_hash_null", "config_hash", Value(),
                                 "Invalid column type Null at index: 4, name: config_hash"},
                      BadRunCell{"queued_at_text", "queued_at", Value("soon"),
                                 "Invalid column type Text at index: 9, name: queued_at"},
                      BadRunCell{"finished_at_real", "finished_at", Value(1.5),
                                 "Invalid column type Real at index: 12, name: finished_at"},
                      BadRunCell{"cancel_requested_null", "cancel_requested", Value(),
                                 "Invalid column type Null at index: 13, name: cancel_requested"},
                      BadRunCell{"superseded_by_blob", "superseded_by", Value::blob("x"),
                                 "Invalid column type Blob at index: 19, name: superseded_by"},
                      BadRunCell{"note_invalid_utf8", "note", Value(std::string("\xff")),
                                 "invalid utf-8 sequence of 1 bytes from index 0 at index 25"}),
    CaseName{});

// ---- run lists ----

class RunListTest : public ReadersTest {
 protected:
  // The defaults put a run in the done state under r1, so a test names only what it varies.
  void add(const std::string& id, std::int64_t queued_at, const std::string& state = "done",
           const std::string& recon = "r1") {
    ws.add_run({.id = id, .recon = recon, .state = state, .queued_at = queued_at});
  }
  // Reduces a page to its ids in order, so one comparison checks both which runs are in it and how
  // they are sorted.
  static std::vector<std::string> ids(const RunList& list) {
    std::vector<std::string> out;
    for (const auto& run : list.runs) out.push_back(run.id);
    return out;
  }
};

TEST_F(RunListTest, FiltersPagesAndCounts) {
  add("a", 10, "done");
  add("b", 20, "failed");
  add("c", 30, "queued");
  add("d", 40, "done");
  add("e", 40, "done");  // same queued_at: the greater id first
  // These two were queued last and would lead every page if the reconciliation filter let them in.
  // "R1" also shows that the name is compared with its case.
  add("x", 50, "done", "r2");
  add("y", 60, "done", "R1");

  struct Case {
    const char* name;
    RunFilter filter;
    std::vector<std::string> page;
    std::int64_t total;
  };
  // The total counts all runs that match the filter, before the page is cut. With limit 2 and
  // offset 1, the order e, d, c, b, a gives d and c with a total of 5, and an offset of 9 gives an
  // empty page with the same total. With both bounds and the done state, a is too early at 10, b
  // and c are in other states, and e and d at 40 lie below 41, which leaves two.
  const std::vector<Case> cases = {
      {"everything", {}, {"e", "d", "c", "b", "a"}, 5},
      {"states in the filter's order",
       {.states = {RunState::Failed, RunState::Done}},
       {"e", "d", "b", "a"},
       4},
      {"one state", {.states = {RunState::Queued}}, {"c"}, 1},
      {"a state no run is in", {.states = {RunState::Interrupted}}, {}, 0},
      {"from is inclusive", {.queued_from = Instant{20}}, {"e", "d", "c", "b"}, 4},
      {"before is exclusive", {.queued_before = Instant{30}}, {"b", "a"}, 2},
      {"both bounds and a state",
       {.queued_from = Instant{20}, .queued_before = Instant{41}, .states = {RunState::Done}},
       {"e", "d"},
       2},
      {"a page", {.limit = 2, .offset = 1}, {"d", "c"}, 5},
      {"an offset past the end", {.limit = 2, .offset = 9}, {}, 5},
  };
  // The case name goes into each message because all cases share these few lines.
  for (const auto& c : cases) {
    auto list = build_run_query(ro, "r1", c.filter);
    ASSERT_TRUE(list) << c.name << ": " << error_text(list);
    EXPECT_EQ(ids(*list), c.page) << c.name;
    EXPECT_EQ(list->total, c.total) << c.name;
  }
}

TEST_F(RunListTest, LimitZeroReadsFifty) {
  // The ids run from run-100 at time 0 to run-154 at time 54, so the newest run has the greatest
  // number.
  for (int i = 0; i < 55; ++i) add("run-" + std::to_string(100 + i), i);
  auto list = build_run_query(ro, "r1", {.limit = 0});
  ASSERT_TRUE(list) << error_text(list);
  EXPECT_EQ(list->runs.size(), 50u);
  EXPECT_EQ(list->total, 55);
  EXPECT_EQ(list->runs.front().id, "run-154");
  // The first page took run-154 down to run-105; offset 50 leaves the five from run-104 to
  // run-100.
  list = build_run_query(ro, "r1", {.limit = 50, .offset = 50});
  ASSERT_TRUE(list) << error_text(list);
  EXPECT_EQ(list->runs.size(), 5u);
  EXPECT_EQ(list->runs.back().id, "run-100");
}

TEST_F(RunListTest, CountsThenPagesWithBoundValuesOnly) {
  add("a", 10);
  // Written into the SQL text, this name would close the quote and its OR would match run a. Bound
  // as a value it is only a name that no run has, hence the empty page and the total of 0.
  const std::string recon = "r1' OR 1 = 1 --";
  StatementLog log(ro);
  // This refers to the log's own list, so it grows with each statement and is emptied by the clear
  // below.
  const std::vector<std::string>& seen = log.statements();
  auto list = build_run_query(
      ro, recon,
      {.queued_from = Instant{5}, .states = {RunState::Done, RunState::Failed}, .offset = 20});
  ASSERT_TRUE(list) << error_text(list);
  EXPECT_TRUE(list->runs.empty());
  EXPECT_EQ(list->total, 0);
  // Placeholders are numbered as the conditions are added: the reconciliation, one for each state,
  // then the time bounds. Two states take ?2 and ?3, so the lower bound becomes ?4. The count and
  // the page must share this condition, or the total would not fit the page.
  const std::string condition = "recon = ?1 AND state IN (?2, ?3) AND queued_at >= ?4";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "SELECT count(*) FROM run WHERE " + condition);
  EXPECT_EQ(seen[1], std::string("SELECT ") + kRunColumns + " FROM run WHERE " + condition +
                         " ORDER BY queued_at DESC, id DESC LIMIT 50 OFFSET 20");

  log.clear();
  // Without states the condition on them is left out altogether, and the upper bound moves up to
  // ?2. Limit and offset are written as numbers, not bound.
  list = build_run_query(ro, "r1", {.queued_before = Instant{99}, .limit = 7});
  ASSERT_TRUE(list) << error_text(list);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "SELECT count(*) FROM run WHERE recon = ?1 AND queued_at < ?2");
  EXPECT_TRUE(
      seen[1].ends_with(" WHERE recon = ?1 AND queued_at < ?2 ORDER BY queued_at DESC, "
                        "id DESC LIMIT 7 OFFSET 0"))
      << seen[1];
}

// The runs that finished at 900, 800 and 700 are each ruled out by one thing: being superseded,
// having failed, or belonging to r2. That leaves the tie at 500, which the greater id wins.
TEST_F(RunListTest, CurrentRunIsTheNewestFinishedDoneRunNothingSuperseded) {
  ws.add_run({.id = "old", .finished_at = 100});
  ws.add_run({.id = "newest-but-superseded", .finished_at = 900, .superseded_by = "old"});
  ws.add_run({.id = "failed", .state = "failed", .finished_at = 800});
  ws.add_run({.id = "other-recon", .recon = "r2", .finished_at = 700});
  ws.add_run({.id = "tie-a", .finished_at = 500});
  ws.add_run({.id = "tie-b", .finished_at = 500});
  ws.add_run({.id = "unfinished", .finished_at = std::nullopt});

  auto current = read_current_run(ro, "r1", "");
  ASSERT_TRUE(current && *current) << error_text(current);
  EXPECT_EQ((*current)->id, "tie-b");
  // The last argument names a run to pass over, so the answer moves on to the other half of the
  // tie.
  current = read_current_run(ro, "r1", "tie-b");
  ASSERT_TRUE(current && *current) << error_text(current);
  EXPECT_EQ((*current)->id, "tie-a");

  // A done run without a finish sorts after every run that has one.
  ws.exec("DELETE FROM run WHERE id <> 'unfinished' AND recon = 'r1' AND id <> 'old'");
  // Only "old" and "unfinished" are left in r1. Once "old" is passed over as well, the run without
  // a finish is still returned: a missing finish sorts it last but does not rule it out.
  current = read_current_run(ro, "r1", "");
  ASSERT_TRUE(current && *current) << error_text(current);
  EXPECT_EQ((*current)->id, "old");
  current = read_current_run(ro, "r1", "old");
  ASSERT_TRUE(current && *current) << error_text(current);
  EXPECT_EQ((*current)->id, "unfinished");

  // A reconciliation without runs has no current run, which is an empty optional and not an error.
  auto none = read_current_run(ro, "r3", "");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_FALSE(*none);
}

TEST_F(RunsTest, RunInputsComeInPositionOrder) {
  // Position 1 is written before position 0, so the order read back comes from the position and
  // not from insertion. The input of run-2 must stay out.
  ws.add_run_input({.run_id = "run-1",
                    .position = 1,
                    .name = "right",
                    .dataset_id = "ds-r",
                    .version = 4,
                    .coordinate = R"({"v":4})",
                    .staged_at = 9,
                    .rows = 10,
                    .digest = "d1"});
  // A live input has no dataset, version or staging time here, and those must read as absent. Its
  // live value of 3 counts as true.
  ws.add_run_input({.run_id = "run-1", .position = 0, .name = "left", .live = 3});
  ws.add_run_input({.run_id = "run-2", .position = 0, .name = "elsewhere"});
  auto inputs = read_run_inputs(ro, "run-1");
  ASSERT_TRUE(inputs) << error_text(inputs);
  ASSERT_EQ(inputs->size(), 2u);
  const auto& left = (*inputs)[0];
  EXPECT_EQ(left.name, "left");
  EXPECT_TRUE(left.live);
  EXPECT_EQ(left.dataset_id, std::nullopt);
  EXPECT_EQ(left.version, std::nullopt);
  EXPECT_EQ(left.staged_at, std::nullopt);
  const auto& right = (*inputs)[1];
  EXPECT_EQ(right.run_id, "run-1");
  EXPECT_EQ(right.position, 1u);
  EXPECT_EQ(right.dataset_id, "ds-r");
  EXPECT_EQ(right.version, 4u);
  EXPECT_FALSE(right.live);
  EXPECT_EQ(right.coordinate, R"({"v":4})");
  EXPECT_EQ(right.staged_at, Instant{9});
  EXPECT_EQ(right.rows, 10);
  EXPECT_EQ(right.digest, "d1");

  // Each bad row gets a run of its own, so a read meets one bad row at a time.
  ws.add_run_input({.run_id = "run-3", .position = 0, .version = -1});
  EXPECT_EQ(error_text(read_run_inputs(ro, "run-3")), "Integer -1 out of range at index 4");
  // The shift is done in 64 bits because 1 << 32 does not fit an int. The result, 4294967296, is
  // one too many for 32 unsigned bits. The row leaves other cells unset too, but position comes
  // early, at index 1, and is the one reported.
  ws.insert("run_input", {{"run_id", "run-4"}, {"position", std::int64_t{1} << 32}});
  EXPECT_EQ(error_text(read_run_inputs(ro, "run-4")), "Integer 4294967296 out of range at index 1");
  ws.insert("run_input", {{"run_id", "run-5"}, {"position", 0}, {"name", "n"}, {"live", 0}});
  EXPECT_EQ(error_text(read_run_inputs(ro, "run-5")),
            "Invalid column type Null at index: 6, name: coordinate");
}

TEST_F(RunsTest, RunParametersMapByPosition) {
  ws.insert("run_parameter", {{"run_id", "run-1"},
                              {"name", "b"},
                              {"type", "int"},
                              {"how", "fixed"},
                              {"expression", "1 + 1"},
                              {"value", "2"},
                              {"note", Value()}});
  // This row sorts first and lacks its required "how", so the mapper fails the list before the
  // sound row b counts for anything.
  ws.insert("run_parameter",
            {{"run_id", "run-1"}, {"name", "a"}, {"type", "text"}, {"how", Value()}});
  auto statement = ro.prepare(
      "SELECT name, type, how, expression, value, note FROM run_parameter WHERE run_id = ?1 "
      "ORDER BY name");
  ASSERT_TRUE(statement);
  auto rows = statement->query_list({"run-1"}, map_run_parameter);
  EXPECT_EQ(rows ? "(no error)" : rows.error().text(),
            "Invalid column type Null at index: 2, name: how");
  // With the bad row gone, b maps whole. The expression and its value are returned as stored text,
  // and a null note is allowed.
  ws.exec("DELETE FROM run_parameter WHERE name = 'a'");
  rows = statement->query_list({"run-1"}, map_run_parameter);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "b");
  EXPECT_EQ((*rows)[0].type, "int");
  EXPECT_EQ((*rows)[0].how, "fixed");
  EXPECT_EQ((*rows)[0].expression, "1 + 1");
  EXPECT_EQ((*rows)[0].value, "2");
  EXPECT_EQ((*rows)[0].note, std::nullopt);
}

TEST_F(RunsTest, TextListsAndRunListsOfOtherStatements) {
  ws.add_run({.id = "b", .state = "running", .queued_at = 2});
  ws.add_run({.id = "a", .state = "queued", .queued_at = 2});
  ws.add_run({.id = "c", .state = "done", .queued_at = 1});
  // collect_run_rows works on any statement that selects kRunColumns, and keeps that statement's
  // order. Here it is oldest first with the smaller id winning a tie, the reverse of the run
  // pages, so a comes before b.
  auto active = ro.prepare(std::string("SELECT ") + kRunColumns +
                           " FROM run WHERE state IN ('queued', 'running', 'cancelling') ORDER BY "
                           "queued_at, id");
  ASSERT_TRUE(active);
  auto runs = collect_run_rows(*active);
  ASSERT_TRUE(runs) << error_text(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].id, "a");
  EXPECT_EQ((*runs)[1].id, "b");

  auto done = ro.prepare(
      "SELECT id FROM run WHERE recon = ?1 AND state = 'done' ORDER BY queued_at DESC, id DESC");
  // The parameter has to be bound beforehand, since next_text_column takes nothing but the
  // statement. The && keeps bind from being called on a statement that failed to prepare.
  ASSERT_TRUE(done && done->bind({"r1"}));
  auto texts = next_text_column(*done);
  ASSERT_TRUE(texts) << error_text(texts);
  EXPECT_EQ(*texts, std::vector<std::string>{"c"});

  ws.insert("cert_person", {{"name", "zed"}});
  ws.insert("cert_person", {{"name", "amy"}});
  auto people = ro.prepare("SELECT name FROM cert_person ORDER BY name");
  ASSERT_TRUE(people);
  texts = next_text_column(*people);
  ASSERT_TRUE(texts) << error_text(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"amy", "zed"}));
  // The statement has been read to its end, so it is reset to run from the start and see the row
  // added next. One null then fails the whole list of names.
  people->reset();
  ws.insert("cert_person", {{"name", Value()}});
  EXPECT_EQ(error_text(next_text_column(*people)),
            "Invalid column type Null at index: 0, name: name");
}

TEST(RunStateTest, NamesRoundTrip) {
  const std::vector<std::string> names = {"queued", "running",   "cancelling", "done",
                                          "failed", "cancelled", "interrupted"};
  // The cast ties this list to the enum: the states must be numbered from 0 in exactly this order,
  // so moving or inserting one means changing the list as well.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto state = static_cast<RunState>(i);
    EXPECT_EQ(run_state_name(state), names[i]);
    EXPECT_EQ(run_state_from_name(names[i]), state);
  }
  // Names match only in their exact case, and an unknown name gives no state instead of a default
  // one.
  EXPECT_EQ(run_state_from_name("Done"), std::nullopt);
  EXPECT_EQ(run_state_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace pelcro::testing
