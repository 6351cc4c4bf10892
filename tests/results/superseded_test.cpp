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
  EXPECT_EQ(lines_of({{.side = 0, .row = 0, .rid = 1, .by_row = 0}}), std::vector<SupersededLine>{});
}

TEST(Superseded, OnlyCancellationExactlyIsACancellation) {
  EXPECT_EQ(lines_of({{.side = 1, .row = 7, .rid = 70, .by_row = 0, .kind = "Cancellation"}}),
            (std::vector<SupersededLine>{{70, 1, false}}));
}

TEST(Superseded, ACycleEndsItsChain) {
  // Back to the member's own line.
  EXPECT_EQ(lines_of({{.side = 0, .row = 100, .rid = 500, .by_row = 0}, {.side = 0, .row = 0, .rid = 1, .by_row = 100}}),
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

TEST(Superseded, LinesAreOrderedByMemberThenDepth) {
  // Group 0's right line (rid 1, row 0) and left line supersede chains of their own; the left
  // member comes first in the group's members.
  EXPECT_EQ(lines_of({{.side = 1, .row = 50, .rid = 800, .by_row = 0},
                      {.side = 0, .row = 101, .rid = 501, .by_row = 100},
                      {.side = 0, .row = 100, .rid = 500, .by_row = 0},
                      {.side = 1, .row = 49, .rid = 799, .by_row = 50}}),
            (std::vector<SupersededLine>{{500, 1, false}, {501, 500, false}, {800, 1, false}, {799, 800, false}}));
}

}  // namespace
}  // namespace pelcro::results
