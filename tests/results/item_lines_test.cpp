/*
 * Checks the reading of prepared lines from a run's results file: by a side and a list of row
 * numbers, by a group's members, and row by row through a visitor. Most tests write a real results
 * file with WrittenRun, open it anew for each call through one_call, and compare the returned
 * cells, totals or error text. The tests at the end hold the windowed reader to the result of the
 * plain one, so the two have to agree on order, limit and repeated rows.
 */
#include "results/item_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "results_fixture.hpp"
#include "support/duckdb_files.hpp"

namespace pelcro::results {
namespace {

namespace fs = std::filesystem;
using testing::WrittenRun;

// The order matters to the tests below, which index cells by position: 0 is the row number and 1
// the reference.
const std::vector<std::string> kColumns{"__plc_row", "reference", "amount", "amount__orig",
                                        "__plc_quarantined"};

// The path leads to no file, yet the error is about the word, so the side is checked before
// anything is opened.
TEST(ItemLines, ASideWordIsLeftOrRightExactly) {
  for (const char* word : {"Left", "RIGHT", "", "left "}) {
    auto rows = read_side_rows(testing::one_call("/nowhere/results.duckdb"), word,
                               std::vector<std::int64_t>{1}, 1);
    ASSERT_FALSE(rows);
    EXPECT_EQ(describe_error(rows.error()), std::string("no side ") + word);
  }
}

TEST(ItemLines, ListedRowsInRowOrderWithTheirTotal) {
  WrittenRun run(testing::matched_run(10));
  // Listed out of order and with a row the ten-line table does not hold. The result is sorted, 5
  // before 7, and 99 is left out of the total without an error.
  const std::vector<std::int64_t> rows{7, 5, 99};
  const SideRows lines = read_side_rows(testing::one_call(run.path), "left", rows, 3).value();
  EXPECT_EQ(lines.columns, kColumns);
  EXPECT_EQ(lines.total, 2);
  ASSERT_EQ(lines.rows.size(), 2u);
  EXPECT_EQ(lines.rows[0], (std::vector<std::optional<std::string>>{"5", "reference-5", "105.00",
                                                                    "105.00", "false"}));
  EXPECT_EQ(lines.rows[1][0], std::optional<std::string>("7"));
  EXPECT_EQ(read_side_rows(testing::one_call(run.path), "right", rows, 1).value().rows.size(), 1u)
      << "at most the limit";
  EXPECT_EQ(read_side_rows(testing::one_call(run.path), "right", std::vector<std::int64_t>{}, 0)
                .value()
                .total,
            0);
}

// The rows are named as a set: a row listed twice is read once, a row the table holds twice is
// read twice, and rows outside the listed ones' span are never read.
TEST(ItemLines, ARowListedTwiceIsReadOnceAndARowHeldTwiceTwice) {
  // The left table gets a second row 6 and a row below zero in addition to rows 0 to 9.
  WrittenRun run(testing::matched_run(10),
                 {.prepared_left = {{.row = 6, .cells = {{"reference", "again"}}},
                                    {.row = -4, .cells = {{"reference", "below"}}}}});
  const SideRows once =
      read_side_rows(testing::one_call(run.path), "left", std::vector<std::int64_t>{5, 5}, 2)
          .value();
  EXPECT_EQ(once.total, 1);
  EXPECT_EQ(once.rows.size(), 1u);
  // Four table rows match: -4, 6, 6 and 8. The total counts all four, while the limit of 3 cuts
  // off row 8, the last in order.
  const SideRows twice =
      read_side_rows(testing::one_call(run.path), "left", std::vector<std::int64_t>{6, -4, 8}, 3)
          .value();
  EXPECT_EQ(twice.total, 4);
  ASSERT_EQ(twice.rows.size(), 3u) << "at most the limit";
  EXPECT_EQ(twice.rows[0][1], std::optional<std::string>("below"));
  EXPECT_EQ(twice.rows[1][0], std::optional<std::string>("6"));
  EXPECT_EQ(twice.rows[2][0], std::optional<std::string>("6"));
}

// The lines are read from tables only: a prepared table that is a view, which could never end
// or be planned past every bound, refuses the file before any line is read.
TEST(ItemLines, APreparedTableThatIsAViewIsRefused) {
  WrittenRun run(testing::matched_run(1));
  pelcro::testing::write_duckdb(
      run.path,
      "DROP TABLE prepared_left; CREATE VIEW prepared_left AS WITH RECURSIVE r(n) AS "
      "(SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n::BIGINT AS __plc_row FROM r");
  // Row 5 would be within the view's reach, so the refusal does not depend on the rows asked for.
  auto rows =
      read_side_rows(testing::one_call(run.path), "left", std::vector<std::int64_t>{5, 7}, 2);
  ASSERT_FALSE(rows);
  EXPECT_EQ(describe_error(rows.error()),
            run.path.string() + " is not read: it holds the view prepared_left");
}

TEST(ItemLines, AMissingPreparedTableIsNamed) {
  WrittenRun run(testing::matched_run(1), {}, {.omit = {"prepared_right"}});
  auto rows = read_side_rows(testing::one_call(run.path), "right", std::vector<std::int64_t>{0}, 1);
  ASSERT_FALSE(rows);
  EXPECT_EQ(describe_error(rows.error()), "results hold no table prepared_right");
  EXPECT_TRUE(testing::is_results_message(rows.error()));
}

TEST(ItemLines, AnItemsLinesWithoutItsExcludedMembers) {
  // Groups are numbered from 0 in this order: 0 and 1 are matched, 2 has two left lines and no
  // right one, and 3 holds a single filtered line.
  WrittenRun run(testing::described(
      {{.code = "matched", .count = 2},
       {.code = "no_counterpart", .count = 1, .left = 2, .right = 0},
       {.code = "excluded_by_filter", .count = 1, .left = 1, .right = 0, .filter = 1}}));
  const auto item = read_item_lines(testing::one_call(run.path), 2).value();
  ASSERT_EQ(item.size(), 1u);
  // The first part of each pair is the side, 0 for left and 1 for right. A side without lines gets
  // no pair, hence one entry for group 2 and two for group 1.
  EXPECT_EQ(item[0].first, 0);
  EXPECT_EQ(item[0].second.total, 2);
  EXPECT_EQ(item[0].second.rows[1][1], std::optional<std::string>("reference-2"));
  const auto both = read_item_lines(testing::one_call(run.path), 1).value();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].first, 1);
  EXPECT_TRUE(read_item_lines(testing::one_call(run.path), 3).value().empty())
      << "only excluded members";
  EXPECT_TRUE(read_item_lines(testing::one_call(run.path), 40).value().empty()) << "no members";
}

TEST(ItemLines, NoRowsAskedOpensNothing) {
  // The path does not exist, so a success shows that two empty row lists are answered without
  // opening the file.
  EXPECT_TRUE(read_side_lines(testing::one_call("/nowhere/runs/run-1/results.duckdb"), {}, {})
                  .value()
                  .empty());
}

TEST(ItemLines, AMemberOnNoSideIsRefusedNamingTheGroup) {
  WrittenRun run(testing::matched_run(1),
                 {.match_member = {{.group_id = 0, .side = 2, .rid = 7, .row = 3}}});
  auto lines = read_item_lines(testing::one_call(run.path), 0);
  ASSERT_FALSE(lines);
  EXPECT_EQ(describe_error(lines.error()),
            "group 0 cannot be read: a member's side is 2, neither 0 nor 1");
}

TEST(ItemLines, SideMembersLeaveOutTheExcluded) {
  const std::vector<GroupMember> members{{"member", 1, 10, false, 7},
                                         {"excluded", 1, 11, false, 3},
                                         {"member", 1, 12, true, 0},
                                         {"Excluded", 1, 13, false, 4}};
  // The result holds pointers into members, so the vector must outlive it and must not be resized
  // meanwhile. "Excluded" with a capital is not the excluded role and is kept.
  const auto left = side_members(members, 0);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], &members[0]);
  EXPECT_EQ(left[1], &members[3]);
  EXPECT_EQ(side_members(members, 1).size(), 1u);
}

// Read window by window, the rows are those one statement over all of them reads, in its order
// and within its limit, wherever the limit and the rows a table holds twice fall.
TEST(ItemLines, ReadInWindowsTheRowsAreThoseOfOneStatement) {
  // Three windows are needed, the last one holding 10 lines. The doubled table rows sit on both
  // sides of the first boundary, where a window could lose or repeat one.
  const auto lines = static_cast<std::int64_t>(2 * kLineWindow + 10);
  const auto boundary = static_cast<std::int64_t>(kLineWindow);
  WrittenRun run(testing::matched_run(static_cast<std::uint64_t>(lines)),
                 {.prepared_left = {{.row = boundary - 1, .cells = {{"reference", "again"}}},
                                    {.row = boundary, .cells = {{"reference", "again"}}}}});
  // Every row listed, backwards, a few twice.
  std::vector<std::int64_t> rows;
  for (std::int64_t row = lines - 1; row >= 0; --row) rows.push_back(row);
  // Listing boundary - 1 and boundary again tests that duplicates are removed across the entire
  // list and not just inside one window.
  for (std::int64_t row : {boundary - 1, boundary, std::int64_t{3}}) rows.push_back(row);

  struct Limit {
    const char* name;
    std::uint64_t limit;
  };
  // The list has three more entries than there are distinct rows and the table two more rows, so
  // the first limit cuts nothing. The others end just past a boundary, exactly on it, and well
  // inside the first window.
  for (const Limit& c :
       {Limit{"every row", rows.size()}, Limit{"into the second window", kLineWindow + 1},
        Limit{"at the first boundary", kLineWindow}, Limit{"three", 3}}) {
    const SideRows whole =
        read_side_rows(testing::one_call(run.path), "left", rows, c.limit).value();
    std::vector<std::vector<std::optional<std::string>>> streamed;
    std::vector<std::string> columns;
    auto read = for_each_side_row(
        testing::one_call(run.path), "left", rows, c.limit,
        [&](const std::vector<std::string>& names, std::vector<std::optional<std::string>>& cells) {
          columns = names;
          // The visitor gets the cells by mutable reference and may move them out, so the reader
          // must not rely on them after the call.
          streamed.push_back(std::move(cells));
          return true;
        });
    ASSERT_TRUE(read) << describe_error(read.error());
    EXPECT_EQ(columns, whole.columns) << c.name;
    EXPECT_EQ(streamed.size(), whole.rows.size()) << c.name;
    EXPECT_EQ(streamed, whole.rows) << c.name;
  }
}

// A writer that stops the reading is given no row after it, in its window or a later one.
TEST(ItemLines, AVisitorThatStopsIsGivenNoFurtherRow) {
  const auto lines = 2 * kLineWindow + 10;
  WrittenRun run(testing::matched_run(lines));
  std::vector<std::int64_t> rows;
  for (std::uint64_t row = 0; row < lines; ++row) rows.push_back(static_cast<std::int64_t>(row));
  // Stops at the first row, later in the first window, and in the second one. Stopping is no
  // failure: the read still succeeds, and the count must equal stop_at exactly.
  for (const std::uint64_t stop_at : {std::uint64_t{1}, std::uint64_t{7}, kLineWindow + 3}) {
    std::uint64_t given = 0;
    auto read = for_each_side_row(
        testing::one_call(run.path), "left", rows, rows.size(),
        [&](const std::vector<std::string>&, std::vector<std::optional<std::string>>&) {
          return ++given < stop_at;
        });
    ASSERT_TRUE(read) << describe_error(read.error());
    EXPECT_EQ(given, stop_at);
  }
}

}  // namespace
}  // namespace pelcro::results
