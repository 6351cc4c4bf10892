/*
 * Checks how an accepted version of a reconciliation is read back and how its dataset ids turn
 * into display names. Rows are written through ws and read through ro, both supplied by the
 * WorkspaceTest base. The fixture's read helper folds a result into one string, so a success and
 * an error can be compared in the same way.
 */
#include "staging/config_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "staging_test_support.hpp"
#include "support/row_samples.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::staging {
namespace {

using pelcro::testing::staged_dataset_row;
using pelcro::testing::with;
using testing::outcome;

class ConfigVersionTest : public testing::WorkspaceTest {
 protected:
  // Two datasets share the name sales, so one of them needs a qualified name; bank has its name to
  // itself.
  ConfigVersionTest() {
    ws.insert("staged_dataset", staged_dataset_row("abcd1234-new", "sales", 20));
    ws.insert("staged_dataset", staged_dataset_row("99ffee00-old", "sales", 10));
    ws.insert("staged_dataset", staged_dataset_row("c0ffee00", "bank", 5));
  }

  // "version:dataset,dataset" or the error's text.
  std::string read(std::optional<std::uint32_t> version) {
    auto row = read_recon_version(ro, "r1", version);
    if (!row) return outcome(row);
    std::string out = std::to_string(row->version) + ":";
    // The comma goes before every name but the first, so a version without datasets gives just
    // "1:".
    for (std::size_t i = 0; i < row->datasets.size(); ++i) out += (i ? "," : "") + row->datasets[i];
    return out;
  }
};

TEST_F(ConfigVersionTest, TheNamedVersionOrTheNewest) {
  ws.add_recon_version("r1", 1);
  ws.add_recon_version("r1", 2, {"c0ffee00"});
  // The names come back in ascending id order, not in the order listed here: 99ffee00-old,
  // abcd1234-new, c0ffee00. Skipping versions 3 and 4 shows that a gap is refused, not filled from
  // a neighbour.
  ws.add_recon_version("r1", 5, {"abcd1234-new", "99ffee00-old", "c0ffee00"});
  EXPECT_EQ(read(std::nullopt), "5:sales~99ffee00,sales,bank");
  EXPECT_EQ(read(2), "2:bank");
  EXPECT_EQ(read(1), "1:");
  EXPECT_EQ(read(3), "r1 has no version 3");
  EXPECT_EQ(read(0), "r1 has no version 0");

  auto row = read_recon_version(ro, "r1", 2);
  ASSERT_TRUE(row.has_value()) << outcome(row);
  EXPECT_EQ(row->recon, "r1");
  EXPECT_EQ(row->config_hash, "hash-r1-2");
  EXPECT_EQ(row->config, "match on id");
  EXPECT_EQ(row->accepted_at, Instant{2'000});
  EXPECT_EQ(row->accepted_by, "ann");
}

TEST_F(ConfigVersionTest, AReconciliationWithoutVersions) {
  EXPECT_EQ(read(std::nullopt), "r1 has no accepted version");
  EXPECT_EQ(read(1), "r1 has no version 1");
  auto missing = read_recon_version(ro, "r1", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_refusal());
}

TEST_F(ConfigVersionTest, DatasetsAreMatchedExactly) {
  ws.add_recon_version("r1", 1, {"c0ffee00", "nowhere"});
  EXPECT_EQ(read(1), "no dataset nowhere");
  // The stored id is c0ffee00, so a difference in case alone is enough to miss it, and the error
  // repeats the id as the version spelled it.
  ws.add_recon_version("r1", 2, {"C0FFEE00"});
  EXPECT_EQ(read(2), "no dataset C0FFEE00");
}

TEST_F(ConfigVersionTest, ADatasetThatDoesNotReadFailsTheVersion) {
  ws.insert("staged_dataset",
            with(staged_dataset_row("bad", "broken", 1), {{"definition", "[1]"}}));
  // The text is also cut short, but the type error comes first: a key must be a sequence, and the
  // opening brace already rules that out at column 0.
  ws.insert("staged_dataset", with(staged_dataset_row("badkey", "broken", 2), {{"key", "{"}}));
  ws.add_recon_version("r1", 1, {"bad"});
  ws.add_recon_version("r1", 2, {"badkey"});
  EXPECT_EQ(read(1), "dataset bad has a definition that is not an object");
  EXPECT_EQ(read(2), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(outcome(resolve_version_datasets(ro, "c0ffee00")), "ok");
  // The qualified name appears even when this id is resolved alone, so it depends on the stored
  // datasets and not on what else a version lists.
  EXPECT_EQ(*resolve_version_datasets(ro, "99ffee00-old"), "sales~99ffee00");
}

TEST_F(ConfigVersionTest, ADatabaseFaultIsPassedOn) {
  // The row is inserted directly so that accepted_by can be null. The index in the message counts
  // from zero: recon is 0 and accepted_by is 8.
  ws.insert("recon_version", {{"recon", "r1"},
                              {"version", 1},
                              {"config_hash", "h"},
                              {"config", "c"},
                              {"preview", "p"},
                              {"evidence", "e"},
                              {"vocab", "v"},
                              {"accepted_at", 1},
                              {"accepted_by", nullptr}});
  EXPECT_EQ(read(1), "Invalid column type Null at index: 8, name: accepted_by");
}

}  // namespace
}  // namespace pelcro::staging
