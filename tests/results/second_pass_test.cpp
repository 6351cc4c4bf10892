/*
 * Checks how the second pass is read back from a results file: candidates with their
 * contributions, the candidate given to a group of a page, and the item on the other side of a
 * referral. A test writes a small run with its p2 rows spelled out, lets a reader open the file
 * through `one_call`, and compares what comes back. The page reader fills in a `PageGroups` map
 * that the tests seed with `empty_groups`, while the candidate and item readers return their
 * results directly.
 */
#include "results/second_pass.hpp"

#include <gtest/gtest.h>

#include "page_group_fixture.hpp"
#include "results_fixture.hpp"

namespace pelcro::results {
namespace {

using pelcro::testing::CandidateRow;
using pelcro::testing::ContributionRow;
using pelcro::testing::SecondPassItemRow;
using testing::RunDescription;
using testing::WrittenRun;

// The `second_pass` flag is what sets this run apart from a plain `matched_run`, for which
// `has_second_pass` answers false.
RunDescription with_second_pass(std::uint64_t groups) {
  RunDescription run = testing::matched_run(groups);
  run.second_pass = true;
  return run;
}

// A `best` of `std::nullopt` makes a referral that names no candidate. `outcome` is overridden to
// build items that are not referrals, or whose spelling is slightly off.
SecondPassItemRow refer(std::int64_t group, std::uint8_t side, std::uint64_t rid,
                        std::optional<std::int64_t> best, std::string outcome = "refer") {
  return SecondPassItemRow{
      .group_id = group, .side = side, .rid = rid, .best = best, .outcome = std::move(outcome)};
}

// Subscripting creates the entry, so the map key and the group's own `group_id` agree. Nothing
// else is set, which lets a test see what the reader added.
PageGroups empty_groups(std::initializer_list<std::int64_t> ids) {
  PageGroups groups;
  for (std::int64_t id : ids) groups[id].group.group_id = id;
  return groups;
}

const std::vector<CandidateRow> kCandidates{
    {.cand_id = 5, .left_rid = 1, .right_rid = 22, .score = 800},
    {.cand_id = 6, .left_rid = 2, .right_rid = 23, .score = 650}};

// A run without a second pass is a success with nothing in it, not an error.
TEST(SecondPass, WithoutTheTablesNothingIsRead) {
  WrittenRun run(testing::matched_run(2));
  PageGroups groups = empty_groups({0, 1});
  ASSERT_TRUE(read_second_pass(testing::one_call(run.path), {}, groups));
  EXPECT_TRUE(groups[0].second_pass.empty());
  EXPECT_FALSE(groups[0].candidate.has_value());
  const std::vector<std::int64_t> ids{5};
  EXPECT_TRUE(read_candidates(testing::one_call(run.path), ids).value().empty());
  EXPECT_EQ(read_item_second_pass(testing::one_call(run.path), 0).value(), std::nullopt);
  auto connection = open_results(testing::one_call(run.path));
  ASSERT_TRUE(connection);
  EXPECT_FALSE(has_second_pass(*connection).value());
}

// Group 3 shows that a `p2_group` row decides alone: it names candidate 77, which is not stored,
// and the reader does not fall back to the stored candidate 6 named by the group's referral.
TEST(SecondPass, AGroupsCandidateIsP2GroupsElseItsFirstReferral) {
  WrittenRun run(
      with_second_pass(4),
      {.p2_item = {refer(0, 0, 1, 6), refer(1, 0, 2, std::nullopt), refer(1, 0, 3, 6),
                   refer(2, 0, 4, 5, "Refer"), refer(2, 0, 5, 5, "refer "), refer(3, 1, 9, 6)},
       .p2_group = {{.group_id = 0, .cand_id = 5}, {.group_id = 3, .cand_id = 77}},
       .p2_candidate = kCandidates});
  PageGroups groups = empty_groups({0, 1, 2, 3});
  ASSERT_TRUE(read_second_pass(testing::one_call(run.path), {}, groups));
  ASSERT_TRUE(groups[0].candidate.has_value());
  EXPECT_EQ(groups[0].candidate->cand_id, 5) << "p2_group wins over the referral's best";
  EXPECT_FALSE(groups[1].candidate.has_value()) << "the first referral has no best";
  EXPECT_FALSE(groups[2].candidate.has_value()) << "only \"refer\" exactly refers";
  EXPECT_FALSE(groups[3].candidate.has_value()) << "a candidate p2_candidate lacks";
  EXPECT_EQ(groups[1].second_pass.size(), 2u);
  // This lookup skips the referral without a best and takes the next one, so group 1 leads to
  // candidate 6 here although it got no candidate above.
  EXPECT_EQ(read_item_second_pass(testing::one_call(run.path), 1).value(), std::nullopt)
      << "the item's first usable referral names candidate 6, whose right line no item holds";
}

// The contributions are stored as ordinals 2, 1 and must come back as 1, 2. The row of candidate
// 99, which no group names, must not end up in either copy.
TEST(SecondPass, TwoGroupsOfOneCandidateEachGetACopy) {
  WrittenRun run(with_second_pass(2),
                 {.p2_item = {refer(0, 0, 1, 5), refer(1, 0, 2, 5)},
                  .p2_candidate = kCandidates,
                  .p2_contribution = {{.cand_id = 5, .ordinal = 2, .field = "memo"},
                                      {.cand_id = 5, .ordinal = 1, .field = "reference"},
                                      {.cand_id = 99, .ordinal = 1, .field = "lost"}}});
  PageGroups groups = empty_groups({0, 1});
  ASSERT_TRUE(read_second_pass(testing::one_call(run.path), {}, groups));
  ASSERT_TRUE(groups[0].candidate && groups[1].candidate);
  EXPECT_EQ(groups[0].candidate, groups[1].candidate);
  ASSERT_EQ(groups[0].candidate->contributions.size(), 2u);
  EXPECT_EQ(groups[0].candidate->contributions[0].field, "reference") << "in ordinal order";
}

// Of the ids 6, 5, 6, 40 the repeat is dropped and the unknown 40 is left out without an error, so
// two candidates remain.
TEST(SecondPass, CandidatesComeInIdOrder) {
  WrittenRun run(with_second_pass(1), {.p2_candidate = kCandidates});
  const std::vector<std::int64_t> ids{6, 5, 6, 40};
  const auto candidates = read_candidates(testing::one_call(run.path), ids).value();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].cand_id, 5);
  EXPECT_EQ(candidates[1], (SecondPassCandidate{6, 2, 23, 650, false, 0, {}}));
}

// No results are written here. An early return for an empty list would hide the missing file, so
// the error is expected even with nothing to look up.
TEST(SecondPass, AnEmptyListOpensTheFileYet) {
  pelcro::testing::WorkspaceBuilder ws;
  const auto path = results_path(ws.folder(), "run-1");
  auto candidates = read_candidates(testing::one_call(path), std::vector<std::int64_t>{});
  ASSERT_FALSE(candidates);
  EXPECT_EQ(describe_error(candidates.error()), path.string() + " does not exist");
}

// Item 0 refers to candidate 5, whose right line is 22. Items 3 and 4 hold rid 22 on side 1, and
// the later one is returned; item 5 has the same rid on side 0 and does not count, since rids are
// matched per side.
TEST(SecondPass, TheCounterpartOfAReferredItem) {
  WrittenRun run(with_second_pass(6), {.p2_item = {refer(0, 0, 1, std::nullopt), refer(0, 0, 1, 5),
                                                   refer(3, 1, 22, std::nullopt, "accept"),
                                                   refer(4, 1, 22, std::nullopt, "reject"),
                                                   refer(5, 0, 22, std::nullopt, "reject")},
                                       .p2_candidate = kCandidates});
  EXPECT_EQ(read_item_second_pass(testing::one_call(run.path), 0).value(),
            std::optional<std::int64_t>(4))
      << "the last item holding the right line of candidate 5";
  EXPECT_EQ(read_item_second_pass(testing::one_call(run.path), 3).value(), std::nullopt)
      << "no referral";
}

// Only a run without second-pass tables reads as empty. With `p2_item` present and `p2_candidate`
// left out, DuckDB's own failure must come through and name the table.
TEST(SecondPass, ResultsWithItemsButNotTheOtherTablesFail) {
  WrittenRun run(with_second_pass(1), {.p2_item = {refer(0, 0, 1, 5)}}, {.omit = {"p2_candidate"}});
  PageGroups groups = empty_groups({0});
  auto read = read_second_pass(testing::one_call(run.path), {}, groups);
  ASSERT_FALSE(read);
  EXPECT_TRUE(testing::is_duckdb_failure(read.error()));
  EXPECT_NE(describe_error(read.error()).find("p2_candidate"), std::string::npos);
}

}  // namespace
}  // namespace pelcro::results
