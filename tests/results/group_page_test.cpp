/*
 * Exercises reading groups from a run's results file, from cutting ids into windows to reporting
 * damaged rows. A filter and the next free id become windows of at most 4096 ids; a page returns
 * the groups a filter selects in ascending id, while a walk goes from window to window, jumps
 * ahead where nothing is selected, and hands its rows to a visitor. The tests write a described
 * run, sometimes add or damage rows, and compare what comes back. Descriptions number their groups
 * from 0 in the order listed, so expected ids follow from the counts. Ranges are half-open.
 */
#include "results/group_page.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "results/group_reasons.hpp"
#include "results_fixture.hpp"
#include "support/duckdb_files.hpp"

namespace pelcro::results {
namespace {

using pelcro::testing::ResultsWidths;
using testing::described;
using testing::ids_of;
using testing::ResultsRows;
using testing::RunDescription;
using testing::WrittenRun;

// As the excluded end of a range it leaves kMax - 1 as the largest id a range can select.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// ---- windows --------------------------------------------------------------------------------

using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;

Windows windows_of(const ResultsFilter& filter, std::int64_t next) {
  Windows out;
  WalkWindows walk(filter, next);
  // A window without a range is written as its single id twice. That is the case of the largest
  // id, whose excluded end would be one past what the type holds; a smaller single id comes with a
  // range, as 7 gives {7, 8}.
  while (auto w = walk.next())
    out.push_back(w->range ? *w->range : std::pair{*w->single, *w->single});
  return out;
}

TEST(WalkWindows, CoverTheRunIn4096Ids) {
  EXPECT_EQ(windows_of({}, 0), Windows{}) << "an empty run reads no page";
  EXPECT_EQ(windows_of({}, 4096), (Windows{{0, 4096}}));
  // 4097 ids need a second window, which holds id 4096 alone.
  EXPECT_EQ(windows_of({}, 4097), (Windows{{0, 4096}, {4096, 4097}}));
  // The range is clipped at both ends: below at 0, above at the next free id, 3.
  EXPECT_EQ(windows_of({.range = {{-10, 5}}}, 3), (Windows{{0, 3}}));
  // Windows are counted from the start of the range, not from multiples of 4096: 5000 to 9000 is
  // 4000 ids and stays in one window.
  EXPECT_EQ(windows_of({.range = {{5000, 9000}}}, 20000), (Windows{{5000, 9000}}));
  EXPECT_EQ(windows_of({.range = {{0, 10000}}}, 9000),
            (Windows{{0, 4096}, {4096, 8192}, {8192, 9000}}));
  // A range that ends before it starts gives no window at all.
  EXPECT_EQ(windows_of({.range = {{9, 2}}}, 20), Windows{});
}

TEST(WalkWindows, ASingleIdIsItsOwnWindowWhateverTheRun) {
  EXPECT_EQ(windows_of({.single = 7}, 3), (Windows{{7, 8}}));
  // The range 0 to 2 and a next id of 0 both rule out 7, yet the single id wins over them. The
  // priority exclusion does pass into the window, so it still applies to that one group.
  WalkWindows walk({.single = 7, .range = {{0, 2}}, .priority_not = 15}, 0);
  const auto window = walk.next();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->single, std::optional<std::int64_t>(7));
  EXPECT_EQ(window->priority_not, std::optional<std::uint8_t>(15));
  EXPECT_FALSE(window->ids.has_value());
  EXPECT_FALSE(walk.next().has_value());
}

TEST(WalkWindows, NeverOverflow) {
  WalkWindows largest({.single = kMax}, 0);
  const auto window = largest.next();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->single, std::optional<std::int64_t>(kMax));
  EXPECT_FALSE(window->range.has_value()) << "the id alone bounds the window of the largest id";
  // The first window ends at kMax - 5000 + 4096 = kMax - 904; the second would end beyond kMax and
  // is cut there.
  EXPECT_EQ(windows_of({.range = {{kMax - 5000, kMax}}}, kMax),
            (Windows{{kMax - 5000, kMax - 904}, {kMax - 904, kMax}}));
  // Adding 4096 to this start or the next would overflow a signed integer, which is undefined in
  // C++, so the end must be capped without forming that sum.
  EXPECT_EQ(window_end(kMax - 1, kMax), kMax);
  EXPECT_EQ(window_end(kMax, kMax), kMax);
  EXPECT_EQ(window_end(0, 10), 10);
  EXPECT_EQ(window_end(100, kMax), 4196);
}

// ---- pages and walks over a file ------------------------------------------------------------

RunDescription mixed_run() {
  // Ids follow from the counts: 0-3 matched, 4-5 value_differs, 6-7 outside tolerance, 8-10
  // matched, 11-12 no_counterpart, 13 missing_key, 14 duplicate_key, 15-16 excluded. That makes 17
  // groups, 10 of them breaks. Expectations in several tests below rely on this layout, so a
  // change here moves their ids.
  RunDescription run =
      described({{.code = "matched", .count = 4},
                 {.code = "value_differs", .count = 2},
                 {.code = "counterpart_outside_tolerance", .count = 2, .kind = "tolerance"},
                 {.code = "matched", .count = 3},
                 {.code = "no_counterpart", .count = 2, .left = 1, .right = 0, .kind = "unmatched"},
                 {.code = "missing_key", .count = 1, .left = 1, .right = 0, .kind = "unmatched"},
                 {.code = "duplicate_key", .count = 1, .left = 2, .right = 1, .occurrences = 2},
                 {.code = "excluded_by_filter", .count = 2, .left = 1, .right = 0, .filter = 1}});
  // The excluded groups above refer to filter 1, the number declared here; its name and text end
  // up in their reason sentence.
  run.exclusions = {
      {.side = 0, .expr = "amount <> 0", .filters = {{1, "bank_statement", "amount is zero"}}}};
  return run;
}

std::vector<std::string> primary_sentences(const std::vector<GroupRow>& rows) {
  std::vector<std::string> out;
  for (const GroupRow& row : rows) {
    // A matched group has no reasons and gives a null pointer, so the pointer must be tested
    // before its primary reason is read.
    const Reasons* reasons = group_reasons(row);
    out.push_back(reasons ? explain_reason(reasons->primary).sentence : "matched");
  }
  return out;
}

TEST(GroupPage, ReadsEveryReasonOfTheDescribedRun) {
  WrittenRun run(mixed_run());
  // Matched groups carry priority 15, so excluding it drops ids 0-3 and 8-10 and leaves the
  // breaks. In the value_differs groups the left amount is 100 plus the group id and the right one
  // is 1 more, hence 104.00 against 105.00 for group 4.
  const auto rows = run.page({.range = {{0, 4096}}, .priority_not = 15});
  EXPECT_EQ(ids_of(rows), (std::vector<std::int64_t>{4, 5, 6, 7, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(
      primary_sentences(rows),
      (std::vector<std::string>{
          "amount differs: 104.00 on the left, 105.00 on the right.",
          "amount differs: 105.00 on the left, 106.00 on the right.",
          "amount differs by -5.00, beyond the tolerance of 0.01.",
          "amount differs by -5.00, beyond the tolerance of 0.01.",
          "No item on the other side has this key.", "No item on the other side has this key.",
          "The key has no value in reference.", "The key appears 2 times on one side.",
          "Set aside by the run's filter (bank_statement: amount is zero).",
          "Set aside by the run's filter (bank_statement: amount is zero)."}));
}

TEST(GroupPage, TheResultsAgreeWithTheRecord) {
  WrittenRun run(mixed_run());
  // A described run has no gaps in its ids, so the next free id equals the number of groups.
  EXPECT_EQ(static_cast<std::uint64_t>(next_group_id(testing::one_call(run.path)).value()),
            run.record.groups);
  std::uint64_t members = 0;
  for (const GroupRow& row : run.walk({})) members += row.members.size();
  EXPECT_EQ(members, run.record.members);
}

TEST(GroupPage, ARepeatedDescriptionSpreadsItsBreaks) {
  RunDescription description = mixed_run();
  description.repeat = 3;
  WrittenRun run(description);
  EXPECT_EQ(run.record.groups, 3 * 17u);
  EXPECT_EQ(next_group_id(testing::one_call(run.path)).value(), 51);
  const auto breaks = run.walk({.priority_not = 15});
  EXPECT_EQ(breaks.size(), 30u);
  // One repeat holds 17 groups and 10 breaks, so index 10 is the first break of the second repeat:
  // id 17 + 4 = 21, with amounts 121.00 and 122.00.
  EXPECT_EQ(breaks[10].group_id, 17 + 4);
  EXPECT_EQ(primary_sentences({breaks[10]}),
            (std::vector<std::string>{"amount differs: 121.00 on the left, 122.00 on the right."}));
  std::uint64_t members = 0;
  for (const GroupRow& row : run.walk({})) members += row.members.size();
  EXPECT_EQ(members, run.record.members);
}

TEST(GroupPage, APriorityPicksOneReason) {
  WrittenRun run(mixed_run());
  // Priority 10 belongs to no_counterpart. Group 13 is one-sided as well, but its missing key has
  // another priority, so it stays out.
  EXPECT_EQ(ids_of(run.page({.range = {{0, 4096}}, .priority = 10, .priority_not = 15})),
            (std::vector<std::int64_t>{11, 12}));
  // The range ends before 12, so the second of the two groups falls out.
  EXPECT_EQ(ids_of(run.page({.range = {{0, 12}}, .priority = 10, .priority_not = 15})),
            (std::vector<std::int64_t>{11}));
}

TEST(GroupPage, BothStatementFormsReadTheSameRows) {
  WrittenRun run(mixed_run());
  const std::vector<std::int64_t> list{15, 2, 9};
  for (const ResultsFilter& filter :
       {ResultsFilter{.range = {{0, 4096}}, .priority_not = 15},
        ResultsFilter{.range = {{3, 9}}, .priority = 14, .priority_not = 15},
        ResultsFilter{.single = 12}, ResultsFilter{.ids = list}, ResultsFilter{}}) {
    const auto bounded = run.page(filter);
    // Two empty pages would compare equal, so the bounded page must first be shown to hold
    // something.
    EXPECT_FALSE(bounded.empty());
    EXPECT_EQ(run.page(filter, StatementForm::literal), bounded)
        << results_filter_sql(filter, "group_id");
  }
}

TEST(GroupPage, EveryIntegerWidthReadsTheSameRows) {
  WrittenRun run(mixed_run());
  // Rows read from the default column types are the reference; the same description is then
  // rewritten in place with other integer widths.
  const auto typed = run.walk({});
  for (ResultsWidths widths :
       {ResultsWidths::narrow, ResultsWidths::bigint, ResultsWidths::hugeint}) {
    run.rewrite({}, {.widths = widths});
    EXPECT_EQ(run.walk({}), typed) << static_cast<int>(widths);
  }
}

TEST(GroupPage, WithinAPageGroupsComeInAscendingId) {
  WrittenRun run(testing::matched_run(6));
  // A page sorts its groups whatever the order of the list, whereas a walk over a list keeps the
  // list's order, as the next test shows.
  const std::vector<std::int64_t> list{5, 1, 3};
  EXPECT_EQ(ids_of(run.page({.ids = list})), (std::vector<std::int64_t>{1, 3, 5}));
}

TEST(ForEachGroup, AnIdListIsVisitedInItsOrderOnce) {
  WrittenRun run(testing::matched_run(10));
  // 7 is listed twice but visited once, at its first place; 99 is not in the run and is skipped
  // without an error.
  const std::vector<std::int64_t> list{7, 3, 7, 99};
  EXPECT_EQ(ids_of(run.walk({.ids = list})), (std::vector<std::int64_t>{7, 3}));
  // An empty list selects no group, unlike a filter without a list, which selects the whole run.
  const std::vector<std::int64_t> none;
  EXPECT_TRUE(run.walk({.ids = none}).empty());
}

TEST(ForEachGroup, WalksWindowsInAscendingId) {
  WrittenRun run(testing::matched_run(3));
  EXPECT_EQ(ids_of(run.walk({.range = {{-10, 5}}})), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(run.walk({.single = 3}).empty()) << "an id at next_group_id finds nothing";
  // The window of this id has no range, so the walk must also end properly on a window bounded by
  // the id alone.
  EXPECT_TRUE(run.walk({.single = kMax}).empty());
  EXPECT_EQ(ids_of(run.walk({.single = 1})), (std::vector<std::int64_t>{1}));
}

TEST(ForEachGroup, AWalkAcrossWindowsVisitsEveryGroup) {
  // The 4096 matched groups fill the first window exactly, so with priority 15 left out it yields
  // nothing. The walk must go on past that empty window to reach ids 4096 and 4097.
  WrittenRun run(described(
      {{.code = "matched", .count = 4096}, {.code = "no_counterpart", .count = 2, .right = 0}}));
  const auto rows = run.walk({.priority_not = 15});
  EXPECT_EQ(ids_of(rows), (std::vector<std::int64_t>{4096, 4097}));
}

TEST(ForEachGroup, TheVisitorsKeepTheirRows) {
  WrittenRun run(testing::matched_run(5));
  // This visitor holds one row and a later visit replaces it, so after ids 1, 2 and 3 the row of 3
  // remains.
  KeepGroupRow keep;
  ASSERT_TRUE(for_each_group(testing::one_call(run.path), run.record, {.range = {{1, 4}}}, keep));
  ASSERT_TRUE(keep.row.has_value());
  EXPECT_EQ(keep.row->group_id, 3) << "the last one visited";
  MapGroupRow by_id;
  const std::vector<std::int64_t> list{4, 0};
  ASSERT_TRUE(for_each_group(testing::one_call(run.path), run.record, {.ids = list}, by_id));
  EXPECT_EQ(by_id.rows.size(), 2u);
  EXPECT_TRUE(by_id.rows.contains(4) && by_id.rows.contains(0));
}

TEST(ForEachGroup, AVisitorsFailureEndsTheWalkUnchanged) {
  WrittenRun run(testing::matched_run(5));
  std::vector<std::int64_t> seen;
  // The visitor refuses at group 2, so groups 3 and 4 must not be visited. Its own error comes
  // back from the walk as it was, still a refusal with the same text.
  auto walk = for_each_group(testing::one_call(run.path), run.record, {},
                             [&](GroupRow&& row) -> Read<void> {
                               seen.push_back(row.group_id);
                               if (row.group_id == 2)
                                 return std::unexpected(CoreError::refusal("stop here"));
                               return {};
                             });
  ASSERT_FALSE(walk);
  EXPECT_TRUE(walk.error().is_refusal());
  EXPECT_EQ(describe_error(walk.error()), "stop here");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(ForEachGroup, ABuilderFailureEndsThePageAtThatGroup) {
  // An ambiguous group written without evidence cannot be built into a row. Groups 0 and 1 have
  // reached the visitor by then, so a caller that gets an error may already have handled part of a
  // page.
  WrittenRun run(described({{.code = "matched", .count = 2}, {.code = "ambiguous", .count = 1}}));
  std::vector<std::int64_t> seen;
  auto walk = for_each_group(testing::one_call(run.path), run.record, {},
                             [&](GroupRow&& row) -> Read<void> {
                               seen.push_back(row.group_id);
                               return {};
                             });
  ASSERT_FALSE(walk);
  EXPECT_EQ(describe_error(walk.error()),
            "group 2 was stamped ambiguous and its evidence does not show it");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
}

TEST(GroupPage, RowsOfGroupsOffThePageAreDropped) {
  // Ids 50 and 51 have detail rows but no match_group row, so they are not groups. No row is made
  // for them, and the stray member does not land on group 0, which keeps its own two.
  WrittenRun run(testing::matched_run(2),
                 {.match_member = {{.group_id = 50, .side = 0, .rid = 9, .row = 0}},
                  .column_result = {{.group_id = 51, .outcome = 2}}});
  const auto rows = run.walk({});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].members.size(), 2u);
}

// ---- stretches of ids without groups --------------------------------------------------------

// A file whose opens are counted: every statement but one of the second-pass reader's opens the
// file for itself.
struct CountedFile {
  // Declared before file, so it is already 0 should the file be opened while it is being
  // constructed.
  int opens = 0;
  ResultsFile file;
  // The callback keeps this object's address, so a CountedFile has to stay where it was built for
  // as long as its file is used.
  explicit CountedFile(const std::filesystem::path& path) : file(path, [this] { ++opens; }) {}
};

struct GapCase {
  std::string name;
  std::int64_t far;  // the id of the group beyond the gap
};
// GoogleTest finds this function by argument-dependent lookup and prints the case by its name.
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class AGap : public ::testing::TestWithParam<GapCase> {};

// Groups 0 and 1, then one group far beyond: a walk steps over the gap in one statement, so its
// width changes nothing, up to the largest id a run can number.
TEST_P(AGap, CostsTheSameStatementsWhateverItsWidth) {
  const auto opens_across = [](std::int64_t far) {
    // The far group is added as a match_group row alone, without member rows; that is enough for
    // the walk to visit it.
    WrittenRun run(testing::matched_run(2), {.match_group = {{.group_id = far}}});
    CountedFile counted(run.path);
    std::vector<GroupRow> rows;
    PushGroupRow push{rows};
    EXPECT_TRUE(for_each_group(counted.file, run.record, {}, push));
    EXPECT_EQ(ids_of(rows), (std::vector<std::int64_t>{0, 1, far}));
    return counted.opens;
  };
  // Group 10,000 lies beyond the window from 4096 to 8192, so that window is read and found empty
  // before the walk asks for the next id. The count found here is the reference for the wider
  // gaps.
  const int narrow = opens_across(10'000);  // a gap of one empty window
  EXPECT_EQ(opens_across(GetParam().far), narrow);
  EXPECT_LE(narrow, 24) << "the next group id, two pages, the empty window between and one jump";
}

// The widest gap ends at kMax - 1 because the next free id, one above the highest group, must
// still fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(Widths, AGap,
                         ::testing::Values(GapCase{"a_million_ids", 1'000'002},
                                           GapCase{"up_to_the_largest_id", kMax - 1}),
                         pelcro::testing::CaseName{});

TEST(ForEachGroup, StepsOverGroupsItsCodesLeaveOut) {
  // Breaks at 0 and 100,001, matched groups between them: 24 windows that select nothing.
  WrittenRun run(described({{.code = "value_differs"},
                            {.code = "matched", .count = 100'000},
                            {.code = "value_differs"}}));
  // Unlike in the gap cases, the ids between the breaks exist and the filter leaves them out, so
  // the jump has to apply the filter and not just find the next stored id. The run spans 25
  // windows, and reading them one by one would already exceed the 22 opens allowed below.
  CountedFile counted(run.path);
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  ASSERT_TRUE(for_each_group(counted.file, run.record, {.priority_not = 15}, push));
  EXPECT_EQ(ids_of(rows), (std::vector<std::int64_t>{0, 100'001}));
  EXPECT_LE(counted.opens, 22) << "two pages, one jump, the next group id";
}

TEST(FirstSelectedId, FindsTheNextGroupItsFilterSelects) {
  // Groups 0 and 11 are breaks, 1 to 10 are matched, and one more break is added at kMax - 1 with
  // priority 9.
  WrittenRun run(described({{.code = "value_differs"},
                            {.code = "matched", .count = 10},
                            {.code = "no_counterpart", .right = 0}}),
                 {.match_group = {{.group_id = kMax - 1, .primary_priority = 9}}});
  const auto first = [&](const ResultsFilter& filter) {
    return first_selected_id(testing::one_call(run.path), filter).value();
  };
  EXPECT_EQ(first({.range = {{0, kMax}}}), std::optional<std::int64_t>(0));
  EXPECT_EQ(first({.range = {{1, kMax}}, .priority_not = 15}), std::optional<std::int64_t>(11));
  EXPECT_EQ(first({.range = {{1, kMax}}, .priority = 9, .priority_not = 15}),
            std::optional<std::int64_t>(kMax - 1));
  // The end is excluded: kMax - 1 is the sole break from id 12 on, so a range that stops there
  // finds nothing.
  EXPECT_EQ(first({.range = {{12, kMax - 1}}, .priority_not = 15}), std::nullopt);
}

// ---- groups a filter would hide ---------------------------------------------------------------

class ANullPriority : public ::testing::TestWithParam<ResultsFilter> {};

// In SQL a comparison with NULL is neither true nor false, so a plain priority condition would
// drop group 5 silently. The page has to fail instead, even when it asks for priority 10, which
// group 5 was not written with.
TEST_P(ANullPriority, FailsThePageNamingTheGroup) {
  WrittenRun run(mixed_run());
  pelcro::testing::write_duckdb(
      run.path, "UPDATE match_group SET primary_priority = NULL WHERE group_id = 5");
  EXPECT_EQ(run.page_error(GetParam()), "group 5 cannot be read: its primary_priority is null");
  // With the range starting at group 5, an answer of 5 shows that the null row itself was
  // selected; passing over it would give a later id such as 6.
  ResultsFilter from_it = GetParam();
  from_it.range = {{5, 4096}};
  EXPECT_EQ(first_selected_id(testing::one_call(run.path), from_it).value(),
            std::optional<std::int64_t>(5))
      << "a walk stepping over ids stops at it too";
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ANullPriority,
    ::testing::Values(ResultsFilter{.range = {{0, 4096}}},
                      ResultsFilter{.range = {{0, 4096}}, .priority_not = 15},
                      ResultsFilter{.range = {{5, 4096}}, .priority = 10, .priority_not = 15},
                      ResultsFilter{.single = 5}));

// ---- a group stored twice ------------------------------------------------------------------

// Group 2 is written as a no_counterpart break (left line only), then stored again after every
// other row of match_group: the last stored row is the group, whatever filter reads it.
struct StoredTwice {
  std::string name;
  std::vector<pelcro::testing::MatchGroupRow> later;  // stored after the described rows
  bool is_break = false;                              // the last row's standing
};
void PrintTo(const StoredTwice& c, std::ostream* os) { *os << c.name; }

// Describes group 2 with one left line and no right one, as a matched group for priority 15 and as
// a break for another priority. It adds no member rows, so the one member written with the
// described group serves whichever row stands.
pelcro::testing::MatchGroupRow one_sided(std::uint8_t priority) {
  return {.group_id = 2,
          .kind = priority == 15 ? "exact" : "unmatched",
          .cardinality = "one_to_zero",
          .items_left = 1,
          .items_right = 0,
          .primary_priority = priority};
}

class AGroupStoredTwice : public ::testing::TestWithParam<StoredTwice> {};

TEST_P(AGroupStoredTwice, IsItsLastStoredRowInEveryRead) {
  const StoredTwice& c = GetParam();
  WrittenRun run(described({{.code = "matched", .count = 2},
                            {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"},
                            {.code = "value_differs"}}),
                 {.match_group = c.later});
  // Group 3 is a break in all cases; group 2 joins it when its last stored row is a break.
  const std::vector<std::int64_t> breaks =
      c.is_break ? std::vector<std::int64_t>{2, 3} : std::vector<std::int64_t>{3};
  // The last row must be chosen before the filter is applied. Otherwise, in then_matched, the
  // earlier break row would pass priority_not 15 and bring group 2 back.
  EXPECT_EQ(ids_of(run.page({.range = {{0, 4096}}, .priority_not = 15})), breaks);
  EXPECT_EQ(ids_of(run.walk({.priority_not = 15})), breaks);
  EXPECT_EQ(ids_of(run.page({.range = {{0, 4096}}, .priority = 10, .priority_not = 15})),
            (c.is_break ? std::vector<std::int64_t>{2} : std::vector<std::int64_t>{}));
  // The mirror case: where a matched row is followed by a break, the matched one must not surface
  // under priority 15.
  EXPECT_EQ(ids_of(run.page({.range = {{0, 4096}}, .priority = 15})),
            (c.is_break ? std::vector<std::int64_t>{0, 1} : std::vector<std::int64_t>{0, 1, 2}));
  const std::vector<std::int64_t> list{2};
  for (const ResultsFilter& one : {ResultsFilter{.single = 2}, ResultsFilter{.ids = list}}) {
    const auto rows = run.walk(one);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(primary_sentences(rows),
              (std::vector<std::string>{c.is_break ? "No item on the other side has this key."
                                                   : "matched"}));
    EXPECT_EQ(rows[0].members.size(), 1u) << "its members are read once";
  }
}

// The cases cover a changed standing, a standing changed and restored over three rows, and a
// repeat of the same break. In the last one both rows pass the same filters, so it checks that the
// group still comes once.
INSTANTIATE_TEST_SUITE_P(
    Orders, AGroupStoredTwice,
    ::testing::Values(StoredTwice{"then_matched", {one_sided(15)}, false},
                      StoredTwice{
                          "then_matched_then_again_a_break", {one_sided(15), one_sided(10)}, true},
                      StoredTwice{"then_the_same_break", {one_sided(10)}, true}),
    pelcro::testing::CaseName{});

// A group's line counts make room for its members before they are read: counts a damaged file
// states far past its members are held to a bound, and the group reads as its members are.
TEST(AGroupWithDamagedCounts, ReadsItsMembersAsTheyAre) {
  pelcro::testing::MatchGroupRow damaged = one_sided(10);
  // States 2,147,483,647 lines on a side, while the file holds a single member for the group.
  damaged.items_left = std::numeric_limits<std::int32_t>::max();
  damaged.items_right = std::numeric_limits<std::int32_t>::max();
  // The damaged row is stored after the described row of group 2, so it is the one that stands and
  // whose counts are used.
  WrittenRun run(
      described({{.code = "matched", .count = 2},
                 {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"}}),
      {.match_group = {damaged}});
  const auto rows = run.walk({.single = 2});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].members.size(), 1u);
}

// A row without a code fails the page only when it is the group's last.
TEST(AGroupStoredTwiceWithoutACode, FailsOnlyByItsLastRow) {
  const RunDescription run =
      described({{.code = "matched", .count = 2}, {.code = "value_differs"}});
  WrittenRun replaced(run);
  // The order matters: the update nulls the one row there is, then the insert adds a copy of it
  // with priority 15. The other way round both rows would be null and the walk would fail.
  pelcro::testing::write_duckdb(
      replaced.path,
      "UPDATE match_group SET primary_priority = NULL WHERE group_id = 1;"
      "INSERT INTO match_group SELECT * REPLACE (15 AS primary_priority) FROM match_group"
      " WHERE group_id = 1");
  EXPECT_EQ(ids_of(replaced.walk({})), (std::vector<std::int64_t>{0, 1, 2}));
  WrittenRun replacing(run);
  // Here the row with a priority comes first and its null copy last, so the null one stands and
  // fails the page.
  pelcro::testing::write_duckdb(
      replacing.path,
      "INSERT INTO match_group SELECT * REPLACE (NULL AS primary_priority) FROM match_group"
      " WHERE group_id = 1");
  EXPECT_EQ(replacing.page_error({.range = {{0, 4096}}, .priority_not = 15}),
            "group 1 cannot be read: its primary_priority is null");
}

TEST(ForEachGroup, AGroupBelowZeroFailsTheWalkNamingIt) {
  // Windows start at 0, so reading them would not come across id -3. The walk has to fail on it,
  // or the group would go missing without notice.
  WrittenRun run(testing::matched_run(3), {.match_group = {{.group_id = -3}}});
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  auto walk = for_each_group(testing::one_call(run.path), run.record, {}, push);
  ASSERT_FALSE(walk);
  EXPECT_EQ(describe_error(walk.error()), "group -3 cannot be read: its id is below 0");
  EXPECT_TRUE(testing::is_results_message(walk.error()));
}

// ---- which statements run -------------------------------------------------------------------

TEST(GroupPage, APageWithoutGroupsRunsOneStatement) {
  // A statement against one of the omitted tables would fail, so an empty page without an error
  // shows that the reader stopped once it had no groups.
  WrittenRun run(testing::matched_run(3), {},
                 {.omit = {"match_member", "column_result", "measure_balance", "group_carried",
                           "supersession_item", "excluded_item", "superseded", "prepared_left",
                           "prepared_right"}});
  EXPECT_TRUE(run.page({.range = {{3, 4096}}}).empty());
  // Here the ids do exist, but they are all matched, so priority 10 selects none of them.
  EXPECT_TRUE(run.page({.range = {{0, 4096}}, .priority = 10}).empty());
}

class AMissingTable : public ::testing::TestWithParam<std::string> {};

TEST_P(AMissingTable, FailsAPageWithGroupsBeforeAnyIsVisited) {
  WrittenRun run(testing::matched_run(2), {}, {.omit = {GetParam()}});
  std::vector<GroupRow> rows;
  PushGroupRow push{rows};
  auto read = read_group_page(testing::one_call(run.path), run.record,
                              page_columns(run.record.plan), {}, push);
  ASSERT_FALSE(read);
  EXPECT_TRUE(testing::is_duckdb_failure(read.error()));
  EXPECT_NE(describe_error(read.error()).find(GetParam()), std::string::npos)
      << describe_error(read.error());
  // Detail is read before rows are handed over, so a missing table leaves the visitor untouched. A
  // group that cannot be built is different: it fails after earlier groups have been visited.
  EXPECT_TRUE(rows.empty());
}

// The superseded and second-pass tables are not listed, because a plain matched run does not read
// them; the two tests that follow cover when they are needed.
INSTANTIATE_TEST_SUITE_P(Tables, AMissingTable,
                         ::testing::Values("match_member", "column_result", "measure_balance",
                                           "group_carried", "supersession_item", "excluded_item",
                                           "prepared_left", "prepared_right"),
                         [](const ::testing::TestParamInfo<std::string>& table) {
                           return table.param;
                         });

TEST(GroupPage, SupersededLinesAreReadOnlyForAPlanThatDeclaresSupersession) {
  RunDescription description = testing::matched_run(2);
  WrittenRun run(description, {}, {.omit = {"superseded"}});
  EXPECT_EQ(run.walk({}).size(), 2u);
  // One empty entry is enough for the plan to declare supersession. The table is omitted as
  // before, so the failure that follows comes from its now being read.
  run.description.supersession = {{}};
  run.rewrite({}, {.omit = {"superseded"}});
  EXPECT_NE(run.page_error({}).find("superseded"), std::string::npos);
}

TEST(GroupPage, SecondPassDetailIsReadOnlyForARecordWithItsFigures) {
  // Stamped ambiguous, with a capped second-pass item as its evidence.
  RunDescription description = described({{.code = "ambiguous", .count = 1}});
  // The capped item is what bears out the ambiguous stamp; when it is not read, the group cannot
  // be built and the page fails.
  const ResultsRows capped{
      .p2_item = {{.group_id = 0, .rid = 1, .candidates = 16, .capped = true}}};
  WrittenRun run(description, capped, {.second_pass_tables = true});
  EXPECT_EQ(run.page_error({}), "group 0 was stamped ambiguous and its evidence does not show it")
      << "without figures the tables are not read";
  run.description.second_pass = true;
  run.rewrite(capped);
  const auto rows = run.walk({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(reason_code(group_reasons(rows[0])->primary), ReasonCode::ambiguous);

  // With the second-pass tables absent as a set the reader goes on without their evidence, whereas
  // a single one missing from the set, as in the last step, fails the page with its name.
  run.rewrite({}, {.second_pass_tables = false});
  EXPECT_EQ(run.page_error({}), "group 0 was stamped ambiguous and its evidence does not show it")
      << "figures without tables: nothing to read";
  run.rewrite(capped, {.omit = {"p2_group"}});
  EXPECT_NE(run.page_error({}).find("p2_group"), std::string::npos);
}

// ---- a page that counts its members ------------------------------------------------------

// The rows without their members, which a page that counts them holds only a few of.
std::vector<GroupRow> without_members(std::vector<GroupRow> rows) {
  // The rows are taken by value, so clearing them here leaves the caller's members in place to be
  // tallied afterwards.
  for (GroupRow& row : rows) row.members.clear();
  return rows;
}

// Breaks of many lines, one with excluded members and one whose first members name buckets the
// record does not hold, beside the mixed run's.
RunDescription many_lines_run() {
  RunDescription run = mixed_run();
  // These two follow the 17 groups of mixed_run and so become groups 17 and 18, the ids that
  // many_lines_extra and the checks below use.
  run.groups.push_back({.code = "duplicate_key", .left = 40, .right = 25, .occurrences = 40});
  run.groups.push_back({.code = "unmappable", .left = 30, .right = 1, .bucket = 7});
  return run;
}

ResultsRows many_lines_extra() {
  // Group 17 gains excluded members on both sides, before and after its lines; group 18 a last
  // left member whose bucket the record names (its others name bucket 7 of 1).
  ResultsRows extra;
  // Excluded members count as members too: 40 + 1 on the left and 25 + 1 on the right give the 41
  // and 26 expected for group 17.
  extra.match_member = {{.group_id = 17, .side = 0, .rid = 0, .row = 0, .role = "excluded"},
                        {.group_id = 17, .side = 1, .rid = 999, .row = 3, .role = "excluded"},
                        {.group_id = 18, .side = 0, .rid = 5000, .row = 7, .bucket = 0}};
  return extra;
}

TEST(GroupPage, APageThatCountsItsMembersBuildsTheSameRows) {
  WrittenRun run(many_lines_run(), many_lines_extra());
  const std::vector<std::int64_t> list{18, 4, 17};
  for (const ResultsFilter& filter :
       {ResultsFilter{.range = {{0, 4096}}, .priority_not = 15}, ResultsFilter{.single = 18},
        ResultsFilter{.ids = list}, ResultsFilter{}}) {
    const auto every = run.page(filter);
    const auto counted = run.page(filter, StatementForm::bounded, MemberReading::counted);
    EXPECT_FALSE(every.empty());
    EXPECT_EQ(without_members(counted), without_members(every))
        << results_filter_sql(filter, "group_id");
    for (const GroupRow& row : every) {
      // The count stored in a row must equal a tally of the members actually read, with index 0
      // for the left side and 1 for the right.
      std::array<std::uint64_t, 2> sides{};
      for (const GroupMember& m : row.members) ++sides[m.is_right ? 1 : 0];
      EXPECT_EQ(row.member_count, sides) << "group " << row.group_id;
    }
  }
  const auto counted =
      run.page({.range = {{17, 19}}}, StatementForm::bounded, MemberReading::counted);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].member_count, (std::array<std::uint64_t, 2>{41, 26}));
  EXPECT_LE(counted[0].members.size(), 6u) << "a few members a side, whatever the lines";
  EXPECT_EQ(reason_code(group_reasons(counted[1])->primary), ReasonCode::unmappable);
  // Group 18 has 32 members, and the last left one names a different bucket from the others. A
  // counted page must still reach the same sentence as a page that reads them all.
  EXPECT_EQ(explain_reason(group_reasons(counted[1])->primary).sentence,
            explain_reason(group_reasons(run.page({.single = 18})[0])->primary).sentence);
}

TEST(GroupPage, ADamagedMemberFailsAPageThatCountsAsOneThatReadsEvery) {
  const auto same_failure = [](const WrittenRun& run) {
    const std::string every = run.page_error({});
    // Without this check, two pages that both succeed could pass as agreeing on a failure.
    EXPECT_FALSE(every.empty());
    EXPECT_EQ(run.page_error({}, MemberReading::counted), every);
  };
  // The damaged member is one among 22 sound ones, so checking just the few members that a
  // counting page keeps would not be enough to find it.
  WrittenRun run(
      described({{.code = "duplicate_key", .left = 20, .right = 2}}),
      {.match_member = {{.group_id = 0, .side = 1, .rid = 5, .row = 1, .role = std::nullopt}}});
  same_failure(run);  // a NULL role among many lines
  run.rewrite({.match_member = {{.group_id = 0, .side = 2, .rid = 50, .row = 1}}});
  same_failure(run);  // a side that is neither
  // This time the type of the whole column is wrong, not the value in one added row.
  run.rewrite({}, {.column_types = {{"match_member.side", "VARCHAR"}}});
  same_failure(run);
}

TEST(GroupPage, AValueThatDoesNotConvertFailsThePage) {
  WrittenRun run(testing::matched_run(1), {}, {.column_types = {{"match_member.side", "VARCHAR"}}});
  // The index in these messages is the column's place in the statement's result, so reordering the
  // selected columns changes the expected text.
  EXPECT_EQ(run.page_error({}), "Invalid column type Text at index: 1, name: side");
  run.rewrite(
      {.match_member = {{.group_id = 0, .side = 1, .rid = 5, .row = 1, .role = std::nullopt}}});
  EXPECT_EQ(run.page_error({}), "Invalid column type Null at index: 4, name: role");
  // The total is 2^127, one more than the largest signed 128-bit integer. UHUGEINT can store it,
  // so the write succeeds and it is the read that has to report it as out of range.
  run.rewrite({.measure_balance = {{.group_id = 0,
                                    .left_total = "170141183460469231731687303715884105728"}}},
              {.column_types = {{"measure_balance.left_total", "UHUGEINT"}}});
  EXPECT_EQ(run.page_error({}),
            "Integer 170141183460469231731687303715884105728 out of range at index 4");
}

}  // namespace
}  // namespace pelcro::results
