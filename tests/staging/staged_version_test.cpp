/*
 * Inserts staged_version rows and checks how list_staged_versions filters, sorts and decodes them,
 * then checks the path built by staged_version_path. A listing covers one dataset in ascending
 * version order and succeeds only when each of its rows decodes. Faults of the database itself are
 * reported ahead of faults in the stored documents. The path tests need no workspace, as they work
 * on text alone.
 */
#include "staging/staged_version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::outcome;

const std::string kVersionCoordinate = R"({"shape":"snapshot","id":"s1"})";
const std::string kSchema = R"([{"name":"id","type":"text"}])";

// The defaults give a valid first version of d1 that has not been removed. Designated initializers
// must keep the order of these fields.
struct VersionSpec {
  std::string dataset = "d1";
  std::int64_t version = 1;
  std::string mode = "initial";
  std::string coordinate = kVersionCoordinate;
  std::string schema = kSchema;
  std::string attestations = "[]";
  pelcro::testing::Value change{};
  std::int64_t fingerprint_reset = 0;
  pelcro::testing::Value removed_at{};
  pelcro::testing::Value removed_by{};
};

class StagedVersions : public testing::WorkspaceTest {
 protected:
  // The staging time is 100 plus the version, so a test can tell from it which row it got: version
  // 1 has 101.
  void add(const VersionSpec& v) {
    ws.insert("staged_version", {{"dataset_id", v.dataset},
                                 {"version", v.version},
                                 {"mode", v.mode},
                                 {"coordinate", v.coordinate},
                                 {"staged_at", 100 + v.version},
                                 {"rows", 10},
                                 {"bytes", 2048},
                                 {"digest", "dg"},
                                 {"schema", v.schema},
                                 {"attestations", v.attestations},
                                 {"change", v.change},
                                 {"fingerprint_reset", v.fingerprint_reset},
                                 {"removed_at", v.removed_at},
                                 {"removed_by", v.removed_by}});
  }
};

TEST_F(StagedVersions, ListsOneDatasetsVersionsInAscendingOrder) {
  // The rows go in as 3, 1, 2, with one of another dataset between them, so neither insertion
  // order nor a missing filter could pass.
  add({.version = 3});
  add({.version = 1, .mode = "force_full", .attestations = R"([{"kind":"row_count","rows":10}])"});
  add({.dataset = "d2", .version = 9});
  add({.version = 2,
       .change = R"({"by":"appended","added":3,"other":1})",
       .fingerprint_reset = 2,
       .removed_at = 500,
       .removed_by = nullptr});
  auto versions = list_staged_versions(ro, "d1");
  ASSERT_TRUE(versions.has_value()) << outcome(versions);
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[0].version, 1u);
  EXPECT_EQ((*versions)[1].version, 2u);
  EXPECT_EQ((*versions)[2].version, 3u);

  const auto& first = (*versions)[0];
  EXPECT_EQ(first.dataset_id, "d1");
  EXPECT_EQ(first.mode, VersionMode::ForceFull);
  EXPECT_EQ(first.coordinate, (Coordinate{Coordinate::Snapshot{"s1"}}));
  EXPECT_EQ(first.schema, (std::vector<ColumnShape>{{"id", {ColumnType::Text, 0}}}));
  // The attestations stay as the stored text; the listing does not decode them.
  EXPECT_EQ(first.attestations, R"([{"kind":"row_count","rows":10}])");
  EXPECT_EQ(first.staged_at, Instant{101});
  EXPECT_EQ(first.rows, 10);
  EXPECT_EQ(first.bytes, 2048);
  EXPECT_FALSE(first.change.has_value());
  EXPECT_TRUE(first.kept());

  const auto& second = (*versions)[1];
  // The stored change also holds an unknown key, "other", which is skipped.
  EXPECT_EQ(second.change, (ChangeReport{ChangeReport::Appended{3}}));
  // The column holds 2, so the flag is true for a number other than 1 as well.
  EXPECT_TRUE(second.fingerprint_reset);
  // The time alone makes a removal; a null removed_by becomes an empty name.
  EXPECT_EQ(second.removed, (Removal{Instant{500}, ""}));

  // An unknown dataset gives an empty list and not an error, so this call cannot tell it from a
  // dataset without versions.
  auto none = list_staged_versions(ro, "nothing");
  ASSERT_TRUE(none.has_value()) << outcome(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(StagedVersions, ARemovedByWithoutARemovalIsIgnored) {
  // A name without a time is no removal, so the version still counts as kept.
  add({.removed_by = "ann"});
  auto versions = list_staged_versions(ro, "d1");
  ASSERT_TRUE(versions.has_value()) << outcome(versions);
  EXPECT_TRUE(versions->at(0).kept());
}

TEST_F(StagedVersions, OneVersionThatDoesNotDecodeFailsTheList) {
  struct Case {
    VersionSpec spec;
    std::string expected;
  };
  // Modes match by exact spelling: neither a capital letter nor a hyphen in place of the
  // underscore is accepted. Within a row the mode is decoded before the coordinate, which is why
  // the row with both faults reports its mode. Text after a complete document is refused too, at
  // the column of the stray character, here 29.
  const std::vector<Case> cases = {
      {{.mode = "Full"}, "unknown version mode Full"},
      {{.mode = "force-full"}, "unknown version mode force-full"},
      {{.mode = ""}, "unknown version mode "},
      // The mode is checked first.
      {{.mode = "bad", .coordinate = "{"}, "unknown version mode bad"},
      {{.coordinate = R"({"shape":"snapshot"})"}, "missing field `id` at line 1 column 20"},
      {{.schema = R"([{"name":"a","type":"decimal"}])"},
       "missing field `scale` at line 1 column 31"},
      {{.change = "{}"}, "missing field `by` at line 1 column 2"},
      {{.change = R"({"by":"appended","added":3} x)"}, "trailing characters at line 1 column 29"},
  };
  for (const auto& c : cases) {
    ws.exec("DELETE FROM staged_version");
    add({.version = 1});
    add(c.spec);
    EXPECT_EQ(outcome(list_staged_versions(ro, "d1")), c.expected) << c.spec.mode;
  }
}

TEST_F(StagedVersions, ADatabaseFaultWinsOverAnyDocumentFault) {
  add({.version = 1, .mode = "bogus"});
  // The version is two to the thirty-second, one more than 32 bits hold. The row with the bad mode
  // sorts first, yet this error is the one reported, so the rows are all fetched before the first
  // is decoded.
  add({.version = 4294967296});
  EXPECT_EQ(outcome(list_staged_versions(ro, "d1")), "Integer 4294967296 out of range at index 1");
}

TEST(StagedVersionPath, JoinsTheStagedFolder) {
  // The version is written without padding after a "v", and 0 gets a path like other numbers. A
  // path that comes back says nothing about whether the folder exists.
  auto path = staged_version_path("/w", "abc", 12);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->string(), "/w/staged/abc/v12");
  EXPECT_EQ(staged_version_path("/w", "abc", 7)->string(), "/w/staged/abc/v7");
  EXPECT_EQ(staged_version_path("/w", "abc", 0)->string(), "/w/staged/abc/v0");
}

TEST(StagedVersionPath, AnIdThatIsNoSingleFolderNameIsUnavailable) {
  // Joined to the staged folder, an empty id or "." would add no level, ".." would climb out, and
  // "/etc" would replace the whole path, since an absolute right-hand side does that in
  // std::filesystem. The backslash is refused even where the platform allows it in names. The last
  // id needs its length of 3, because a plain literal would end at the null byte and become "a".
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                         std::string("/etc"), std::string("a\\b"), std::string("a\0b", 3)}) {
    auto path = staged_version_path("/w", id, 3);
    ASSERT_FALSE(path.has_value()) << id;
    EXPECT_EQ(describe_error(path.error()),
              "staged version 3 of dataset “" + id +
                  "” is unavailable: the dataset id is not a single folder name");
  }
}

}  // namespace
}  // namespace pelcro::staging
