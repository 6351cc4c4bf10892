/*
 * Checks three steps around the inputs of a run. read_coordinates turns stored rows into reads,
 * parsing each coordinate and attaching the dataset's label. staging_ages then takes such reads
 * and works out, relative to the start of the run, how old each staged input was and whether it
 * counts as stale. read_staging_policy fetches the stored limits, stale_after among them, and
 * fails when there is no row.
 */
#include "staging/staged_inputs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::outcome;

const std::string kCoordinate = R"({"shape":"snapshot","id":"s"})";

// Builds a row whose remaining fields are fixed, so tests vary only what decides about staging. An
// empty staged_at makes the row one without a staged read.
RunInputRow input(std::optional<std::string> dataset, std::optional<std::uint32_t> version,
                  std::optional<std::int64_t> staged_at, std::string coordinate = kCoordinate) {
  RunInputRow row;
  row.run_id = "run1";
  row.name = "left";
  row.dataset_id = std::move(dataset);
  row.version = version;
  row.staged_at = staged_at ? std::optional<Instant>(Instant{*staged_at}) : std::nullopt;
  row.coordinate = std::move(coordinate);
  row.rows = 4;
  row.digest = "dg";
  return row;
}

StagedDataset dataset(std::string id, std::string label) {
  StagedDataset d;
  d.id = std::move(id);
  d.label = std::move(label);
  return d;
}

TEST(ReadCoordinates, LabelsStagedReadsAndReadsEachCoordinate) {
  std::vector<RunInputRow> rows = {
      input("d1", 2, 50),
      input("gone", 1, 60),          // its dataset's row was deleted
      input("d1", 3, std::nullopt),  // no staged_at: no staged read, whatever `live` says
      input(std::nullopt, std::nullopt, std::nullopt, R"({"shape":"corpus","ingested":"set"})"),
  };
  rows[2].live = false;
  // Two datasets share the id d1, and the first match gives the label, so "later twin" must not
  // appear in the result.
  std::vector<StagedDataset> datasets = {dataset("d1", "sales~d1"), dataset("d1", "later twin")};
  auto reads = read_coordinates(rows, datasets);
  ASSERT_TRUE(reads.has_value()) << outcome(reads);
  ASSERT_EQ(reads->size(), 4u);
  EXPECT_EQ((*reads)[0].staged, (StagedRead{"d1", "sales~d1", 2, Instant{50}}));
  // The id "gone" matches no dataset, so the id itself serves as the label and the read is still
  // kept.
  EXPECT_EQ((*reads)[1].staged, (StagedRead{"gone", "gone", 1, Instant{60}}));
  EXPECT_FALSE((*reads)[2].staged.has_value());
  EXPECT_FALSE((*reads)[3].staged.has_value());
  EXPECT_EQ((*reads)[3].coordinate, (Coordinate{Coordinate::Corpus{{"set"}}}));
  EXPECT_EQ((*reads)[0].name, "left");
  EXPECT_EQ((*reads)[0].digest, "dg");
  EXPECT_EQ((*reads)[0].rows, 4);
}

TEST(ReadCoordinates, TheFirstCoordinateThatDoesNotReadFailsTheCall) {
  std::vector<RunInputRow> rows = {input("d1", 1, 1), input("d1", 2, 2, R"({"shape":"as_of"})"),
                                   input("d1", 3, 3, "not json")};
  // The third row is faulty too, but rows are read in order and the second one ends the call. Its
  // coordinate is 17 characters long, and the missing field shows at the closing brace.
  EXPECT_EQ(outcome(read_coordinates(rows, {})), "missing field `instant` at line 1 column 17");
}

TEST(StagingAges, AgeIsTheTimeSinceStagingAtTheRunsStart) {
  std::vector<RunInputRead> reads(6);
  reads[0].staged = StagedRead{"d", "d", 1, Instant{100}};
  reads[1].staged = StagedRead{"d", "d", 1, Instant{400}};  // staged after the run started
  // reads[2] is live
  reads[3].staged = StagedRead{"d", "d", 1, Instant{301}};
  reads[4].staged = StagedRead{"d", "d", 1, Instant{std::numeric_limits<std::int64_t>::min()}};
  reads[5].staged = StagedRead{"d", "d", 1, Instant{std::numeric_limits<std::int64_t>::max()}};

  // The age is start minus staging time, never below zero: 300 - 100 = 200, while 400 and 301 lie
  // after the start and give 0. Subtracting the smallest 64-bit value would overflow, so that age
  // stops at the largest one. A read without staging gives an empty entry, which keeps the
  // positions equal to those of the reads.
  auto ages = staging_ages(reads, Instant{300}, 200);
  ASSERT_EQ(ages.size(), 6u);
  EXPECT_EQ(ages[0], (StagedAge{200, false}));  // equal to stale_after: not stale
  EXPECT_EQ(ages[1], (StagedAge{0, false}));
  EXPECT_EQ(ages[2], std::nullopt);
  EXPECT_EQ(ages[3], (StagedAge{0, false}));
  EXPECT_EQ(ages[4], (StagedAge{std::numeric_limits<std::int64_t>::max(), true}));  // saturates
  EXPECT_EQ(ages[5], (StagedAge{0, false}));

  // Stale means strictly older than the limit: 200 is stale against 199 but not against 200.
  // Without a limit nothing here is stale, however old it is.
  EXPECT_EQ(staging_ages(reads, Instant{300}, 199)[0], (StagedAge{200, true}));
  EXPECT_EQ(staging_ages(reads, Instant{300}, std::nullopt)[0], (StagedAge{200, false}));
  // The opposite extreme, the smallest start minus the largest staging time, would overflow
  // downwards and must also end at 0. With a limit of 0 that age is still not stale.
  auto from_before = staging_ages(reads, Instant{std::numeric_limits<std::int64_t>::min()}, 0);
  EXPECT_EQ(from_before[5], (StagedAge{0, false}));
}

class StagingPolicyTest : public testing::WorkspaceTest {};

TEST_F(StagingPolicyTest, ReadsTheFirstRow) {
  // 4294967295 is the largest unsigned 32-bit value, the upper end for keep, while stale_after
  // needs more than 32 bits.
  ws.insert("staging_policy",
            {{"keep", 4294967295}, {"warn_at", nullptr}, {"stale_after", 86400000000}});
  auto policy = read_staging_policy(ro);
  ASSERT_TRUE(policy.has_value()) << outcome(policy);
  EXPECT_EQ(*policy, (StagingPolicy{4294967295u, std::nullopt, 86400000000}));
}

TEST_F(StagingPolicyTest, HasNoDefault) {
  // An empty table is an error, so a caller cannot mistake a missing policy for one without
  // limits.
  EXPECT_EQ(outcome(read_staging_policy(ro)), "Query returned no rows");
  ws.insert("staging_policy", {{"keep", -1}, {"warn_at", nullptr}, {"stale_after", nullptr}});
  EXPECT_EQ(outcome(read_staging_policy(ro)), "Integer -1 out of range at index 0");
  // The row with -1 must go first, or it would be read again and hide the fault in warn_at. A null
  // keep is accepted, as the next error comes from index 1.
  ws.exec("DELETE FROM staging_policy");
  ws.insert("staging_policy", {{"keep", nullptr}, {"warn_at", "soon"}, {"stale_after", nullptr}});
  EXPECT_EQ(outcome(read_staging_policy(ro)),
            "Invalid column type Text at index: 1, name: warn_at");
}

}  // namespace
}  // namespace pelcro::staging
