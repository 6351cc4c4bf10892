#include "results/superseded.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "results_fixture.hpp"

namespace pelcro::results {
namespace {

using pelcro::testing::SupersededRow;
using testing::RunDescription;
using testing::WrittenRun;

// One group whose left line is row 0 (rid 1) and right line row 0 (rid 1), and `superseded`.
std::vector<SupersededLine> lines_of(std::vector<SupersededRow> superseded) {
  RunDescription description = testing::matched_run(1);
  description.supersession = {{}};
  WrittenRun run(description, {.superseded = std::move(superseded)});
  const auto rows = run.walk({});
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? std::vector<SupersededLine>{} : rows[0].superseded;
}

TEST(Superseded, AChainIsFollowedLineByLine) {
  EXPECT_EQ(lines_of({{.side = 0, .row = 100, .rid = 500, .by_row = 0, .kind = "amendment"},
                      {.side = 0, .row = 101, .rid = 501, .by_row = 100, .kind = "cancellation"},
                      {.side = 1, .row = 100, .rid = 900, .by_row = 5, .kind = "amendment"}}),
            (std::vector<SupersededLine>{{500, 1, false}, {501, 500, true}}));
}

TEST(Superseded, ALineSupersedingItselfIsIgnored) {
  EXPECT_EQ(lines_of({{.side = 0, .row = 0, .rid = 1, .by_row = 0}}),
            std::vector<SupersededLine>{});
}

TEST(Superseded, OnlyCancellationExactlyIsACancellation) {
  EXPECT_EQ(lines_of({{.side = 1, .row = 7, .rid = 70, .by_row = 0, .kind = "Cancellation"}}),
            (std::vector<SupersededLine>{{70, 1, false}}));
}

TEST(Superseded, ACycleEndsItsChain) {
  // Back to the member's own line.
  EXPECT_EQ(lines_of({{.side = 0, .row = 100, .rid = 500, .by_row = 0},
                      {.side = 0, .row = 0, .rid = 1, .by_row = 100}}),
            (std::vector<SupersededLine>{{500, 1, false}}));
  // Two superseded lines superseding each other.
  EXPECT_EQ(lines_of({{.side = 0, .row = 100, .rid = 500, .by_row = 0},
                      {.side = 0, .row = 101, .rid = 501, .by_row = 100},
                      {.side = 0, .row = 100, .rid = 500, .by_row = 101}}),
            (std::vector<SupersededLine>{{500, 1, false}, {501, 500, false}}));
}

TEST(Superseded, ALineReachedByTwoPathsIsListedTwice) {
  auto lines = lines_of({{.side = 0, .row = 100, .rid = 500, .by_row = 0},
                         {.side = 0, .row = 101, .rid = 501, .by_row = 0},
                         {.side = 0, .row = 102, .rid = 502, .by_row = 100},
                         {.side = 0, .row = 102, .rid = 502, .by_row = 101}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (SupersededLine{500, 1, false}));
  EXPECT_EQ(lines[1], (SupersededLine{501, 1, false}));
  EXPECT_EQ(lines[2].rid, 502u);
  EXPECT_EQ(lines[3].rid, 502u);
  EXPECT_NE(lines[2].by, lines[3].by);
}

// Level k holds two lines (rows 100k and 100k + 1), each superseded by both lines of level k - 1;
// level 1 is superseded by the member's own line, row 0. Every level doubles the paths.
std::vector<SupersededRow> diamond(int levels) {
  std::vector<SupersededRow> rows;
  for (int level = 1; level <= levels; ++level) {
    for (std::int64_t line : {100 * level, 100 * level + 1}) {
      const std::vector<std::int64_t> by =
          level == 1 ? std::vector<std::int64_t>{0}
                     : std::vector<std::int64_t>{100 * (level - 1), 100 * (level - 1) + 1};
      for (std::int64_t b : by) {
        rows.push_back(
            {.side = 0, .row = line, .rid = static_cast<std::uint64_t>(line), .by_row = b});
      }
    }
  }
  return rows;
}

// A chain of `length` lines from the member's own line (row 0).
std::vector<SupersededRow> chain(int length) {
  std::vector<SupersededRow> rows;
  for (int i = 1; i <= length; ++i) {
    rows.push_back({.side = 0,
                    .row = 100 + i,
                    .rid = static_cast<std::uint64_t>(100 + i),
                    .by_row = i == 1 ? 0 : 99 + i});
  }
  return rows;
}

std::string superseded_error(std::vector<SupersededRow> superseded) {
  RunDescription description = testing::matched_run(1);
  description.supersession = {{}};
  WrittenRun run(description, {.superseded = std::move(superseded)});
  return run.page_error({});
}

TEST(Superseded, ADiamondWithinTheBoundListsEveryPath) {
  // 2 + 4 + … + 2^15 = 65,534 lines: one short of the bound.
  EXPECT_EQ(lines_of(diamond(15)).size(), 65'534u);
}

TEST(Superseded, ADiamondPastTheBoundFailsNamingTheGroup) {
  // Thirty levels would list 2^31 - 2 lines; the walk stops at the sixteenth.
  EXPECT_EQ(
      superseded_error(diamond(30)),
      "group 0 cannot be read: the supersession chains read with it reach more than 65536 lines");
}

TEST(Superseded, AChainIsFollowedTo64LinesAndNoDeeper) {
  EXPECT_EQ(lines_of(chain(64)).size(), 64u);
  EXPECT_EQ(superseded_error(chain(65)),
            "group 0 cannot be read: a supersession chain of its lines runs deeper than 64 lines");
}

TEST(Superseded, LinesAreOrderedByMemberThenDepth) {
  // Group 0's right line (rid 1, row 0) and left line supersede chains of their own; the left
  // member comes first in the group's members.
  EXPECT_EQ(lines_of({{.side = 1, .row = 50, .rid = 800, .by_row = 0},
                      {.side = 0, .row = 101, .rid = 501, .by_row = 100},
                      {.side = 0, .row = 100, .rid = 500, .by_row = 0},
                      {.side = 1, .row = 49, .rid = 799, .by_row = 50}}),
            (std::vector<SupersededLine>{
                {500, 1, false}, {501, 500, false}, {800, 1, false}, {799, 800, false}}));
}

}  // namespace
}  // namespace pelcro::results
