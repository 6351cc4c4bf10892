/*
 * Runs the list_breaks call against workspaces built on disk and checks which breaks it serves,
 * how it pages, what it refuses and what it records. Each run needs a row, a record and normally a
 * results file; the fixture writes these first, and some tests then alter the results with SQL
 * before calling. Answers are read through the fixture's helper, or through the gate where the
 * served row is checked too, while the gap tests call the walk directly to count file opens.
 * Cursors are group ids, not offsets, which is why gaps between ids get so much attention.
 */
#include "agent/list_breaks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <limits>

#include "agent/gate.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent_fixture.hpp"
#include "results/results_access.hpp"
#include "support/case_name.hpp"
#include "support/duckdb_files.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"
#include "values/reason.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// Groups 0-1 matched, 2-4 value_differs, 5 matched, 6-7 no_counterpart (left only), 8 excluded
// by a filter: five breaks, 2, 3, 4, 6 and 7.
RunDescription paged_run(std::string id = "run-1") {
  // Group ids follow from position and count: the first entry takes 0 and 1, the next 2 to 4, and
  // so on. Changing a count shifts the later ids, and with them the items and cursors that most
  // tests here expect.
  RunDescription run;
  run.run = std::move(id);
  run.groups = {{.code = "matched", .count = 2},
                {.code = "value_differs", .count = 3},
                {.code = "matched"},
                {.code = "no_counterpart", .count = 2, .left = 1, .right = 0, .kind = "unmatched"},
                {.code = "excluded_by_filter", .left = 1, .right = 0, .filter = 1}};
  // The filter numbered 1 is the one the last group names as having excluded it.
  run.exclusions = {
      {.side = 0, .expr = "amount <> 0", .filters = {{1, "bank_statement", "amount is zero"}}}};
  return run;
}

class ListBreaks : public AgentTest {
 protected:
  // Passing false for results leaves the run with its row and record but no results file, which is
  // how the missing file case is set up.
  void add_run(const RunDescription& run, bool results = true) {
    builder.add_run(done_run_row(run));
    write_run_record(builder.folder(), run);
    if (results) write_run_results(builder.folder(), run);
  }

  // Fills in run-1 when the arguments name no run, so most tests state just what they vary.
  std::expected<json, CoreError> list(json arguments) {
    if (!arguments.contains("run")) arguments["run"] = "run-1";
    return read_answer(session(), "list_breaks", arguments);
  }

  // Keeps the order of the answer, so comparing the result also checks that breaks come in
  // ascending id.
  static std::vector<std::int64_t> items(const json& answer) {
    std::vector<std::int64_t> out;
    for (const json& entry : answer["breaks"]) out.push_back(entry["item"]);
    return out;
  }
};

TEST_F(ListBreaks, AnEntryExplainsTheBreakAndShowsItsKeysAndLines) {
  add_run(paged_run());
  auto answer = list({{"limit", 1}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  // The expected wording comes from explain_reason for the same two amounts, so this test checks
  // that the entry carries the explanation, not how it is phrased.
  const ReasonExplanation differs = explain_reason(reasons::ValueDiffers{
      .left = Decimal{10200, 2}, .right = Decimal{10300, 2}, .column = "amount"});
  ASSERT_EQ((*answer)["breaks"].size(), 1u);
  // Compares the entire entry, so an added or dropped field fails as well as a wrong value. An
  // absent detail must appear as null, not be left out.
  EXPECT_EQ((*answer)["breaks"][0],
            (json{{"item", 2},
                  {"reason",
                   {{"code", "value_differs"},
                    {"label", differs.label},
                    {"detail", differs.detail ? json(*differs.detail) : json(nullptr)},
                    {"sentence", differs.sentence}}},
                  {"also", json::array()},
                  {"left_lines", 1},
                  {"right_lines", 1},
                  {"keys", json::array({json::array({"reference", "reference-2"})})},
                  {"decided", nullptr}}));
  EXPECT_EQ((*answer)["run"], "run-1");
  EXPECT_EQ((*answer)["reason"], nullptr);
  // The total counts the run's five breaks whatever the limit, while returned counts this portion.
  // The next cursor 3 is the id of the break to start from.
  EXPECT_EQ((*answer)["total"], 5);
  EXPECT_EQ((*answer)["returned"], 1);
  EXPECT_EQ((*answer)["cursor"], 0);
  EXPECT_EQ((*answer)["next_cursor"], 3);
  EXPECT_EQ((*answer)["bound"],
            "1 breaks served, at most 1 a call; more follow: call again with cursor 3. 5 in all.");
  EXPECT_EQ((*answer)["workspace"], (json{{"id", "ws1"}, {"name", "Books"}}));
}

TEST_F(ListBreaks, ABreakOfManyLinesShowsHowManyEachSideHasAndItsFirstLinesKeys) {
  RunDescription run = paged_run();
  // The nine groups before it take ids 0 to 8, so this one is group 9, and cursor 9 serves it
  // alone. Of its 4,200 lines only one key is listed; the two line counts tell how large it is.
  run.groups.push_back({.code = "duplicate_key", .left = 3000, .right = 1200, .occurrences = 3000});
  add_run(run);
  auto answer = list({{"cursor", 9}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  ASSERT_EQ((*answer)["breaks"].size(), 1u);
  const json& entry = (*answer)["breaks"][0];
  EXPECT_EQ(entry["item"], 9);
  EXPECT_EQ(entry["reason"]["code"], "duplicate_key");
  EXPECT_EQ(entry["left_lines"], 3000);
  EXPECT_EQ(entry["right_lines"], 1200);
  EXPECT_EQ(entry["keys"], json::array({json::array({"reference", "reference-9"})}));
}

// The next cursor is held as JSON so that a case can expect null, meaning nothing follows, as well
// as an id.
struct PageCase {
  std::string name;
  json arguments;
  std::vector<std::int64_t> items;
  json next_cursor;
  std::string bound;
};
// GoogleTest finds this by overload and prints the case's name on failure; without it the
// parameter would be shown as raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class ListBreaksPage : public ListBreaks, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ListBreaksPage, ServesAPortionFromTheCursor) {
  add_run(paged_run());
  json arguments = GetParam().arguments;
  arguments["run"] = "run-1";
  // Goes to the gate itself, since the row it leaves behind is checked after the answer.
  auto answer = gate_agent_call(session(), "list_breaks", arguments);
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(items(*answer), GetParam().items);
  EXPECT_EQ((*answer)["returned"], GetParam().items.size());
  EXPECT_EQ((*answer)["next_cursor"], GetParam().next_cursor);
  EXPECT_EQ((*answer)["bound"], GetParam().bound);
  // The answer echoes the cursor as it was asked for, even a negative one, and gives 0 when none
  // was sent.
  EXPECT_EQ((*answer)["cursor"], GetParam().arguments.value("cursor", json(0)));
  // The call is recorded as served, with the breaks it listed.
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[0].rows, static_cast<std::int64_t>(GetParam().items.size()));
}

// A next cursor appears only when another break exists past the limit. With limit 5 the five
// breaks fill the portion exactly and the cursor is null; with limit 4 the fifth, at id 7, becomes
// the cursor. A cursor may fall on a group that is no break: from 5, a matched group, the first
// served is 6. Negative cursors read from the start, and limit 0 serves one. With a reason, the
// total counts that reason alone, 3 of the 5 for value_differs.
INSTANTIATE_TEST_SUITE_P(
    Portions, ListBreaksPage,
    ::testing::Values(
        PageCase{"all_by_default",
                 json::object(),
                 {2, 3, 4, 6, 7},
                 nullptr,
                 "5 breaks served from cursor 0; none follow. 5 in all."},
        PageCase{"exactly_the_limit",
                 {{"limit", 5}},
                 {2, 3, 4, 6, 7},
                 nullptr,
                 "5 breaks served from cursor 0; none follow. 5 in all."},
        PageCase{
            "one_more_than_the_limit",
            {{"limit", 4}},
            {2, 3, 4, 6},
            7,
            "4 breaks served, at most 4 a call; more follow: call again with cursor 7. 5 in all."},
        PageCase{"from_the_next_cursor",
                 {{"cursor", 7}},
                 {7},
                 nullptr,
                 "1 breaks served from cursor 7; none follow. 5 in all."},
        PageCase{
            "cursor_on_a_matched_group",
            {{"cursor", 5}, {"limit", 1}},
            {6},
            7,
            "1 breaks served, at most 1 a call; more follow: call again with cursor 7. 5 in all."},
        PageCase{"cursor_at_the_next_group_id",
                 {{"cursor", 9}},
                 {},
                 nullptr,
                 "0 breaks served from cursor 9; none follow. 5 in all."},
        PageCase{"cursor_far_past",
                 {{"cursor", 1'000'000}},
                 {},
                 nullptr,
                 "0 breaks served from cursor 1000000; none follow. 5 in all."},
        PageCase{"cursor_at_the_largest_id",
                 {{"cursor", 9223372036854775807}},
                 {},
                 nullptr,
                 "0 breaks served from cursor 9223372036854775807; none follow. 5 in all."},
        PageCase{
            "negative_cursor_starts_at_zero",
            {{"cursor", -3}, {"limit", 2}},
            {2, 3},
            4,
            "2 breaks served, at most 2 a call; more follow: call again with cursor 4. 5 in all."},
        PageCase{"negative_cursor_echoed",
                 {{"cursor", -3}},
                 {2, 3, 4, 6, 7},
                 nullptr,
                 "5 breaks served from cursor -3; none follow. 5 in all."},
        PageCase{
            "limit_zero_serves_one",
            {{"limit", 0}},
            {2},
            3,
            "1 breaks served, at most 1 a call; more follow: call again with cursor 3. 5 in all."},
        PageCase{
            "one_reason",
            {{"reason", "no_counterpart"}},
            {6, 7},
            nullptr,
            "2 breaks served from cursor 0; none follow. 2 in all with reason no_counterpart."},
        PageCase{"one_reason_paged",
                 {{"reason", "value_differs"}, {"limit", 2}},
                 {2, 3},
                 4,
                 "2 breaks served, at most 2 a call; more follow: call again with cursor 4. 3 in "
                 "all with reason "
                 "value_differs."}),
    CaseName{});

TEST_F(ListBreaks, ARunWithoutBreaksServesAnEmptyPortion) {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched", .count = 3}};
  add_run(run);
  auto answer = list(json::object());
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["breaks"], json::array());
  EXPECT_EQ((*answer)["next_cursor"], nullptr);
  EXPECT_EQ((*answer)["bound"], "0 breaks served from cursor 0; none follow. 0 in all.");
  // A known reason that the run has no breaks for is an empty answer, not an error, and the reason
  // is still echoed.
  auto reasoned = list({{"reason", "missing_key"}});
  ASSERT_TRUE(reasoned) << text_of(reasoned.error());
  EXPECT_EQ((*reasoned)["reason"], "missing_key");
  EXPECT_EQ((*reasoned)["bound"],
            "0 breaks served from cursor 0; none follow. 0 in all with reason missing_key.");
}

TEST_F(ListBreaks, AtMost200ACall) {
  RunDescription run;
  run.run = "run-1";
  // The 201 breaks take ids 0 to 200. The limit of 1000 is lowered to 200 without an error, so ids
  // 0 to 199 are served and 200 is the next cursor.
  run.groups = {{.code = "value_differs", .count = 201}};
  add_run(run);
  auto answer = list({{"limit", 1000}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["returned"], 200);
  EXPECT_EQ((*answer)["next_cursor"], 200);
  EXPECT_EQ((*answer)["bound"],
            "200 breaks served, at most 200 a call; more follow: call again with cursor 200. 201 "
            "in all.");
}

TEST_F(ListBreaks, BreaksFarApartAreServedAcrossEmptyWindows) {
  RunDescription run;
  run.run = "run-1";
  // The ids run 0 for the first break, 1 to 100,000 for the matched groups and 100,001 for the
  // second break. A walk that stopped at a stretch without breaks would lose the second one.
  run.groups = {
      {.code = "value_differs"}, {.code = "matched", .count = 100'000}, {.code = "missing_key"}};
  add_run(run);
  auto answer = list(json::object());
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(items(*answer), (std::vector<std::int64_t>{0, 100'001}));
  EXPECT_EQ((*answer)["next_cursor"], nullptr);
  // The first break past a full portion is found however far it lies.
  auto first = list({{"limit", 1}});
  ASSERT_TRUE(first) << text_of(first.error());
  EXPECT_EQ((*first)["next_cursor"], 100'001);
}

// ---- gaps between group ids, counted in opens of the results file -----------------------------

// Every row of group `from` renumbered `to`, in every table that holds one.
void move_group(const std::filesystem::path& results, std::int64_t from, std::int64_t to) {
  // One UPDATE for each table, joined into a single text and run together. A table left out of the
  // list would keep rows under the old id, and the moved group would lose its lines or values.
  std::string sql;
  for (const char* table : {"match_group", "match_member", "column_result", "measure_balance",
                            "group_carried", "supersession_item", "excluded_item"}) {
    sql += fmt::format("UPDATE {} SET group_id = {} WHERE group_id = {};", table, to, from);
  }
  write_duckdb(results, sql);
}

struct GapCase {
  std::string name;
  std::int64_t far;  // where break 7 is moved
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

// Calls walk_breaks directly, because the count of opens is visible only to a caller that makes
// the ResultsFile itself.
class ListBreaksGap : public ListBreaks, public ::testing::WithParamInterface<GapCase> {
 protected:
  // The breaks of one call from cursor 0, and the opens of the results file it made.
  std::pair<std::vector<std::int64_t>, int> walk(std::int64_t far) {
    // The id is part of the run's name, so two walks in one test get separate folders and results
    // files.
    const RunDescription run = paged_run(fmt::format("run-{}", far));
    add_run(run);
    const auto results = results::results_path(builder.folder(), run.run);
    move_group(results, 7, far);
    const WorkspaceContext context = session().context();
    // The walk takes the run's record as well as its results, and this is where the record comes
    // from. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    auto done = resolve_done_run(context, run.run);
    EXPECT_TRUE(done) << text_of(done.error());
    int opens = 0;
    // The callback adds one each time the file is opened. The group has been moved by now, so the
    // SQL that did it is not part of the count.
    results::ResultsFile file(results, [&] { ++opens; });
    // No reason, cursor 0 and a limit of 50, well above the five breaks. The walk therefore has to
    // go on to the end, past the gap, and leaves no next cursor.
    auto portion = walk_breaks(context, file, run.run, *done->record, std::nullopt, 0, 50);
    EXPECT_TRUE(portion) << text_of(portion.error());
    std::vector<std::int64_t> served;
    for (const json& entry : portion->breaks) served.push_back(entry["item"]);
    EXPECT_EQ(portion->next_cursor, std::nullopt);
    return {served, opens};
  }
};

// Breaks 2, 3, 4 and 6 in the first window and the fifth far beyond: the walk reaches it through
// one statement, so the call opens the file as often whatever the gap.
TEST_P(ListBreaksGap, CostsTheSameOpensWhateverTheGap) {
  // This shorter gap gives the number of opens that the longer one must match, so the test does
  // not depend on an exact figure; the fixed ceiling further on guards against both growing
  // together.
  const auto [near, near_opens] = walk(10'000);  // one window without groups between
  EXPECT_EQ(near, (std::vector<std::int64_t>{2, 3, 4, 6, 10'000}));
  const auto [far, far_opens] = walk(GetParam().far);
  EXPECT_EQ(far, (std::vector<std::int64_t>{2, 3, 4, 6, GetParam().far}));
  EXPECT_EQ(far_opens, near_opens);
  EXPECT_LE(far_opens, 26) << "the next group id, two windows of groups, an empty one and one jump";
}

// The second case is one below the largest 64-bit value, so that the id after it still fits in the
// type.
INSTANTIATE_TEST_SUITE_P(Gaps, ListBreaksGap,
                         ::testing::Values(GapCase{"a_million_ids", 1'000'007},
                                           GapCase{"up_to_the_largest_id",
                                                   std::numeric_limits<std::int64_t>::max() - 1}),
                         CaseName{});

TEST_F(ListBreaks, TheBreakAtTheLargestIdIsTheNextCursor) {
  // Again one below the maximum, leaving room for the id that follows.
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max() - 1;
  add_run(paged_run());
  move_group(results::results_path(builder.folder(), "run-1"), 7, kLast);
  // The limit of 4 is used up by 2, 3, 4 and 6, so the moved break is found only as the next
  // cursor. It must come through JSON with all its digits, as the next call starts from it.
  auto portion = list({{"limit", 4}});
  ASSERT_TRUE(portion) << text_of(portion.error());
  EXPECT_EQ((*portion)["next_cursor"], kLast);
  auto last = list({{"cursor", kLast}});
  ASSERT_TRUE(last) << text_of(last.error());
  EXPECT_EQ(items(*last), (std::vector<std::int64_t>{kLast}));
  EXPECT_EQ((*last)["next_cursor"], nullptr);
}

// ---- groups a filter would hide ---------------------------------------------------------------

TEST_F(ListBreaks, AGroupWithoutACodeFailsTheCallNamingIt) {
  add_run(paged_run());
  // In SQL a comparison with null is not true, so a query that filters on the priority would drop
  // group 6 silently and the list would look complete.
  write_duckdb(results::results_path(builder.folder(), "run-1"),
               "UPDATE match_group SET primary_priority = NULL WHERE group_id = 6");
  // The call fails even when group 6 would not have been listed: asking for value_differs, or
  // starting at cursor 5, gives the same error as asking for everything.
  for (const json& arguments :
       {json::object(), json{{"reason", "value_differs"}}, json{{"cursor", 5}}}) {
    auto answer = list(arguments);
    ASSERT_FALSE(answer) << arguments.dump();
    EXPECT_EQ(text_of(answer.error()), "group 6 cannot be read: its primary_priority is null");
  }
}

TEST_F(ListBreaks, AGroupBelowZeroFailsTheCallNamingIt) {
  RunDescription run = paged_run();
  builder.add_run(done_run_row(run));
  write_run_record(builder.folder(), run);
  // Written without add_run because the results need an extra match_group row. As reading starts
  // at 0 or later, a group at -3 would otherwise be passed over without notice.
  write_run_results(builder.folder(), run,
                    {.match_group = {{.group_id = -3, .primary_priority = 13}}});
  auto answer = list(json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "group -3 cannot be read: its id is below 0");
}

TEST_F(ListBreaks, ABreakADecisionTookOutIsServedWithItsNote) {
  add_run(paged_run());
  // Item 40 is made from breaks 3 and 6, so both must carry the same note.
  add_made_item(builder, {.run = "run-1",
                          .item = 40,
                          .from = {3, 6},
                          .members = {{.rid = "4"}, {.side = 1, .rid = "4"}}});
  // A second kind of decision: rejecting entry 4 takes that break out of the list without making a
  // new item from it.
  ResolutionSpec rejected;
  rejected.run = "run-1";
  rejected.kind = "reject";
  rejected.entries = {{4, "consumed"}};
  builder.add_resolution(rejected);
  auto answer = list(json::object());
  ASSERT_TRUE(answer) << text_of(answer.error());
  std::vector<json> notes;
  for (const json& entry : (*answer)["breaks"]) notes.push_back(entry["decided"]);
  // The notes follow the served order 2, 3, 4, 6, 7. Breaks 2 and 7 were not touched and have
  // null. Decided breaks are still served and still counted, which is why the total stays 5.
  EXPECT_EQ(notes, (std::vector<json>{nullptr, "a person's decision made item 40 from it",
                                      "a person's decision took it out of the list",
                                      "a person's decision made item 40 from it", nullptr}));
  EXPECT_EQ((*answer)["total"], 5);
  // A left-only break has no right lines.
  EXPECT_EQ((*answer)["breaks"][3]["left_lines"], 1);
  EXPECT_EQ((*answer)["breaks"][3]["right_lines"], 0);
}

// Refusals are recorded; failures of the results or the record are returned with no row.
struct Refused {
  std::string name;
  json arguments;
  std::string sentence;
  // True for refusals, where the caller's arguments are at fault. False marks a failure in reading
  // the run, which must leave no served row.
  bool recorded = true;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class ListBreaksRefusal : public ListBreaks, public ::testing::WithParamInterface<Refused> {
 protected:
  void SetUp() override {
    add_run(paged_run());
    // This run gets a row and a record but no results file. The error its case expects is about
    // the record, so the record has to be checked before the results are opened.
    RunDescription uncounted = paged_run("run-uncounted");
    builder.add_run(done_run_row(uncounted));
    json record = run_record_json(uncounted);
    json reasons = json::array();
    for (const json& entry : record["reasons"]) {
      // Drops the value_differs entry and keeps the others. A code missing from the record is an
      // error, unlike a code counted as zero, which gives an empty portion.
      if (entry["code"] != "value_differs") reasons.push_back(entry);
    }
    record["reasons"] = reasons;
    write_run_file(builder.folder(), "run-uncounted", "run.json", record.dump());
  }
};

TEST_P(ListBreaksRefusal, IsRecordedOnlyWhenARefusal) {
  const Refused& c = GetParam();
  auto answer = gate_agent_call(session(), "list_breaks", c.arguments);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), c.sentence);
  auto rows = served_rows(builder);
  // Stops here for failures, since there is no row to look into.
  if (!c.recorded) {
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "list_breaks");
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, c.sentence);
}

// The names are compared as one text, so their order counts too. The set holds the thirteen break
// codes and leaves out matched and excluded_by_filter, which have refusals of their own.
const std::string kNames =
    "unmappable, missing_key, supersession_conflict, unresolved_reference, duplicate_key, fan_out, "
    "absent_at_instant, "
    "counterpart_outside_window, no_counterpart, ambiguous, comparison_group_one_sided, "
    "value_differs, "
    "counterpart_outside_tolerance";

// The cases with several bad arguments fix the order of the checks: limit, then reason, then run.
// 4294967296 is 2^32; cut to 32 bits it would become 0 and be served as a limit of one, so the
// range is checked on the full value. Reasons are matched by exact case, so Value_differs is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListBreaksRefusal,
    ::testing::Values(Refused{"limit_negative",
                              {{"run", "run-1"}, {"limit", -1}},
                              "limit -1 is beyond any this workspace holds"},
                      Refused{"limit_2_to_the_32",
                              {{"run", "run-1"}, {"limit", 4294967296}},
                              "limit 4294967296 is beyond any this workspace holds"},
                      // The limit is refused before the reason and the run are looked at.
                      Refused{"limit_before_reason_and_run",
                              {{"run", "nowhere"}, {"reason", "nope"}, {"limit", -1}},
                              "limit -1 is beyond any this workspace holds"},
                      Refused{"reason_before_run",
                              {{"run", "nowhere"}, {"reason", "nope"}},
                              "“nope” is not a reason in the closed set: " + kNames},
                      Refused{"reason_capitalised",
                              {{"run", "run-1"}, {"reason", "Value_differs"}},
                              "“Value_differs” is not a reason in the closed set: " + kNames},
                      Refused{"reason_matched",
                              {{"run", "run-1"}, {"reason", "matched"}},
                              "matched is not a break; list_breaks lists breaks"},
                      Refused{"reason_excluded",
                              {{"run", "run-1"}, {"reason", "excluded_by_filter"}},
                              "excluded_by_filter is not a break: items a filter excludes are "
                              "counted apart (run_summary's excluded), "
                              "and list_breaks lists breaks"},
                      Refused{"unknown_run",
                              {{"run", "run-9"}},
                              "this workspace has no run “run-9”; list_runs names them"},
                      Refused{"reason_not_in_the_record",
                              {{"run", "run-uncounted"}, {"reason", "value_differs"}},
                              "every code is counted",
                              false}),
    CaseName{});

TEST_F(ListBreaks, AMissingResultsFileIsNamed) {
  // The row and the record exist, so the call gets as far as opening the results. The error names
  // the full path, and as a failure rather than a refusal it records nothing.
  add_run(paged_run(), false);
  auto answer = gate_agent_call(session(), "list_breaks", {{"run", "run-1"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()),
            (builder.folder() / "runs" / "run-1" / "results.duckdb").string() + " does not exist");
  EXPECT_TRUE(served_rows(builder).empty());
}

TEST_F(ListBreaks, AServedPortionIsRecordedWithTheBreaksItLists) {
  add_run(paged_run());
  auto answer = gate_agent_call(session(), "list_breaks", {{"run", "run-1"}, {"limit", 3}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
  // Both counts are 3, the breaks listed, although the run holds five and a fourth had to be found
  // for the next cursor.
  EXPECT_EQ(rows[0].rows, 3);
  EXPECT_EQ(rows[0].scanned, 3);
  EXPECT_EQ(rows[0].narrative, 0);
}

}  // namespace
}  // namespace pelcro::testing
