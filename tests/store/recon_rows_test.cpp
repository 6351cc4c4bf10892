/*
 * Checks the readers of workspace, reconciliation, version, staged dataset and dataset reader rows
 * against a temporary store. A test writes rows through the workspace builder, reads them over the
 * read-only connection and compares fields or the exact error text. Readers that take only the
 * store run their own queries, while the map_ functions turn one row of a statement prepared in
 * the test into a struct by column position, so the select list must keep their order. A bad row
 * stays in its table until the test removes or changes it, so the order of writes and reads
 * matters.
 */
#include "store/recon_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers_fixture.hpp"

namespace pelcro::testing {
namespace {

using ReconRowsTest = ReadersTest;
using Texts = std::vector<std::string>;

// Both readers treat an empty workspace table as an error, unlike the list readers, for which no
// rows is a success.
TEST_F(ReconRowsTest, WorkspaceIdentityIsItsFirstRow) {
  EXPECT_EQ(error_text(read_workspace_id(ro)), "Query returned no rows");
  EXPECT_EQ(error_text(read_workspace_name(ro)), "Query returned no rows");
  ws.add_workspace("ws-1", "Books");
  auto id = read_workspace_id(ro);
  auto name = read_workspace_name(ro);
  ASSERT_TRUE(id && name) << error_text(id) << error_text(name);
  EXPECT_EQ(*id, "ws-1");
  EXPECT_EQ(*name, "Books");

  // The first row has to go because the readers name no id and would still find ws-1. Index 0 in
  // the message shows that the name is the first column of its own query.
  ws.exec("DELETE FROM workspace");
  ws.insert("workspace", {{"id", "ws-2"}, {"name", Value()}});
  EXPECT_EQ(error_text(read_workspace_name(ro)),
            "Invalid column type Null at index: 0, name: name");
}

TEST_F(ReconRowsTest, EmptyWorkspaceHasNoReconciliations) {
  auto ids = read_recon_ids(ro);
  auto entries = list_recon_entries(ro);
  ASSERT_TRUE(ids && entries) << error_text(ids) << error_text(entries);
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(entries->empty());
}

// The newest version is the highest number: r1 holds 1, 2 and 5, so it reports 5, where a count of
// versions would give 3. A reconciliation without versions stays in the list with no version. The
// rows go in as r3, r1, r2, so insertion order cannot pass for id order.
TEST_F(ReconRowsTest, EntriesCarryTheNewestVersionInIdOrder) {
  ws.add_recon("r3", "Bank");
  ws.add_recon("r1", "Bank");  // two reconciliations of one name: both, in id order
  ws.add_recon("r2", "Cards");
  for (int v : {1, 2, 5}) ws.add_recon_version("r1", v);
  ws.add_recon_version("r2", 1);

  auto ids = read_recon_ids(ro);
  ASSERT_TRUE(ids) << error_text(ids);
  EXPECT_EQ(*ids, (Texts{"r1", "r2", "r3"}));

  auto entries = list_recon_entries(ro);
  ASSERT_TRUE(entries) << error_text(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "Bank");
  EXPECT_EQ((*entries)[0].version, 5u);
  EXPECT_EQ((*entries)[1].name, "Cards");
  EXPECT_EQ((*entries)[1].version, 1u);
  EXPECT_EQ((*entries)[2].name, "Bank");
  EXPECT_EQ((*entries)[2].version, std::nullopt);

  // map_recon_row reads by position, so these four columns must stay in this order. The time 1'000
  // and "ann" checked below are what add_recon fills in by itself.
  auto statement = ro.prepare("SELECT id, name, created_at, created_by FROM recon ORDER BY id");
  ASSERT_TRUE(statement);
  auto rows = statement->query_list({}, map_recon_row);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ((*rows)[0].id, "r1");
  EXPECT_EQ((*rows)[0].created_at, Instant{1'000});
  EXPECT_EQ((*rows)[0].created_by, "ann");
}

// One bad row costs the caller the good ones too: r1 is sound here, yet the list gives an error
// and no partial result.
TEST_F(ReconRowsTest, ABadReconciliationOrVersionFailsTheWholeList) {
  ws.add_recon("r1", "Bank");
  ws.insert("recon", {{"id", "r2"}, {"name", "Cards"}, {"created_at", 1}});
  EXPECT_EQ(error_text(list_recon_entries(ro)),
            "Invalid column type Null at index: 3, name: created_by");

  // r2 is removed first so that its null cannot be the error reported. 4294967296 is 2^32, one
  // more than 32 unsigned bits hold; cut to that width it would read as version 0, so it must be
  // refused.
  ws.exec("DELETE FROM recon WHERE id = 'r2'");
  ws.add_recon_version("r1", 1);
  ws.exec("UPDATE recon_version SET version = 4294967296");
  EXPECT_EQ(error_text(list_recon_entries(ro)), "Integer 4294967296 out of range at index 1");
}

// Rows must match on both reconciliation and version: r9 has the higher version 7, and version 1
// of r1 has its own dataset, yet neither may leak into the newest row of r1.
TEST_F(ReconRowsTest, VersionRowIsTheNamedOrTheNewestWithItsDatasets) {
  ws.add_recon("r1", "Bank");
  ws.add_recon_version("r1", 1, {"old"});
  ws.add_recon_version("r1", 2);
  ws.add_recon_version("r1", 5, {"zeta", "alpha", "mid"}, "match on ref", 77);
  ws.add_recon_version("r9", 7, {"elsewhere"});

  // Without a version the reader picks the newest. The outer result tells failure and the inner
  // optional tells absence, so both are checked before the double dereference. The datasets went
  // in as zeta, alpha, mid and come back sorted.
  auto newest = read_version_row(ro, "r1", std::nullopt);
  ASSERT_TRUE(newest && *newest) << error_text(newest);
  const auto& v = **newest;
  EXPECT_EQ(v.recon, "r1");
  EXPECT_EQ(v.version, 5u);
  EXPECT_EQ(v.config, "match on ref");
  EXPECT_EQ(v.accepted_at, Instant{77});
  EXPECT_EQ(v.datasets, (Texts{"alpha", "mid", "zeta"}));

  auto named = read_version_row(ro, "r1", 1u);
  ASSERT_TRUE(named && *named) << error_text(named);
  EXPECT_EQ((*named)->version, 1u);
  EXPECT_EQ((*named)->datasets, Texts{"old"});

  // A version without inputs is still found; its dataset list is just empty.
  auto no_inputs = read_version_row(ro, "r1", 2u);
  ASSERT_TRUE(no_inputs && *no_inputs) << error_text(no_inputs);
  EXPECT_TRUE((*no_inputs)->datasets.empty());

  // Three ways to find nothing without an error: a version in the gap between 2 and 5, an unknown
  // reconciliation, and an id that equals r1 only if it is cut at its NUL. The explicit length 3
  // keeps that NUL in the string.
  for (auto [recon, version] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
           {"r1", 3u}, {"nope", std::nullopt}, {std::string("r1\0", 3), std::nullopt}}) {
    auto none = read_version_row(ro, recon, version);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(*none) << recon;
  }
}

TEST_F(ReconRowsTest, VersionRowColumnsAreAllRequired) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"accepted_by", "Invalid column type Null at index: 8, name: accepted_by"},
      {"vocab", "Invalid column type Null at index: 6, name: vocab"},
      {"accepted_at", "Invalid column type Null at index: 7, name: accepted_at"},
  };
  // The row is rebuilt each round so that exactly one column is null and the message can only be
  // about that one. The update needs no condition because the table holds a single row.
  for (const auto& [column, text] : cases) {
    ws.exec("DELETE FROM recon_version");
    ws.add_recon_version("r1", 1);
    ws.exec("UPDATE recon_version SET " + column + " = NULL");
    EXPECT_EQ(error_text(read_version_row(ro, "r1", std::nullopt)), text);
  }
  // A version found whose datasets cannot be read fails as a whole.
  ws.exec("DELETE FROM recon_version");
  // The dataset "ok" is readable and the 5 beside it is not. Index 0 shows that datasets come from
  // a query of their own, and the message relies on the column keeping 5 as an integer.
  ws.add_recon_version("r1", 1, {"ok"});
  ws.insert("recon_input", {{"recon", "r1"}, {"version", 1}, {"dataset", 5}});
  EXPECT_EQ(error_text(read_version_row(ro, "r1", std::nullopt)),
            "Invalid column type Integer at index: 0, name: dataset");
}

// d2 is inserted before d1 under the same name, so only the id can put d1 first. d0 has the
// smallest id but comes last, because its name zz sorts after bank.
TEST_F(ReconRowsTest, StagedDatasetsComeByNameThenId) {
  ws.insert(
      "staged_dataset",
      {{"id", "d2"}, {"name", "bank"}, {"kind", "csv"}, {"definition", "{}"}, {"created_at", 5}});
  ws.insert(
      "staged_dataset",
      {{"id", "d1"}, {"name", "bank"}, {"kind", "csv"}, {"definition", "{}"}, {"created_at", 6}});
  // This row fills the optional columns that the two rows above leave null. Its basis is the
  // largest value that 32 unsigned bits hold and must come back whole.
  ws.insert("staged_dataset", {{"id", "d0"},
                               {"name", "zz"},
                               {"kind", "delta"},
                               {"definition", R"({"a":1})"},
                               {"base", "b"},
                               {"key", "[\"id\"]"},
                               {"shape", "{}"},
                               {"basis", 4294967295},
                               {"fingerprint", "fp"},
                               {"created_at", 7}});
  auto rows = read_staged_datasets(ro);
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, "d1");
  EXPECT_EQ((*rows)[1].id, "d2");
  EXPECT_EQ((*rows)[0].base, std::nullopt);
  EXPECT_EQ((*rows)[0].basis, std::nullopt);
  const auto& full = (*rows)[2];
  EXPECT_EQ(full.name, "zz");
  EXPECT_EQ(full.kind, "delta");
  EXPECT_EQ(full.definition, R"({"a":1})");
  EXPECT_EQ(full.base, "b");
  EXPECT_EQ(full.key, "[\"id\"]");
  EXPECT_EQ(full.shape, "{}");
  EXPECT_EQ(full.basis, 4294967295u);
  EXPECT_EQ(full.fingerprint, "fp");
  EXPECT_EQ(full.created_at, Instant{7});

  ws.exec("UPDATE staged_dataset SET basis = -1 WHERE id = 'd0'");
  EXPECT_EQ(error_text(read_staged_datasets(ro)), "Integer -1 out of range at index 7");
  // The basis is set to null, which is allowed, so that the missing definition is the only bad
  // cell left.
  ws.exec("UPDATE staged_dataset SET basis = NULL, definition = NULL WHERE id = 'd0'");
  EXPECT_EQ(error_text(read_staged_datasets(ro)),
            "Invalid column type Null at index: 3, name: definition");
}

// kStagedVersionColumns and map_staged_version belong together: the mapper counts on the order of
// that column list, while the filter and sorting are the statement's own.
TEST_F(ReconRowsTest, StagedVersionsMapByPosition) {
  const std::string sql = std::string("SELECT ") + kStagedVersionColumns +
                          " FROM staged_version WHERE dataset_id = ?1 ORDER BY version";
  // Version 2 goes in first, so the sorted result shows that the query orders the rows. A
  // fingerprint_reset of 5 reads as true, and the 0 of version 1 as false.
  ws.insert("staged_version", {{"dataset_id", "d1"},
                               {"version", 2},
                               {"mode", "full"},
                               {"coordinate", "{}"},
                               {"staged_at", 10},
                               {"rows", 3},
                               {"bytes", 400},
                               {"digest", "dg"},
                               {"schema", "[]"},
                               {"attestations", "[]"},
                               {"change", R"({"c":1})"},
                               {"fingerprint_reset", 5},
                               {"removed_at", 20},
                               {"removed_by", "ann"}});
  ws.insert("staged_version", {{"dataset_id", "d1"},
                               {"version", 1},
                               {"mode", "full"},
                               {"coordinate", "{}"},
                               {"staged_at", 9},
                               {"rows", 0},
                               {"bytes", 0},
                               {"digest", "d0"},
                               {"schema", "[]"},
                               {"attestations", "[]"},
                               {"fingerprint_reset", 0}});
  auto statement = ro.prepare(sql);
  ASSERT_TRUE(statement);
  auto rows = statement->query_list({"d1"}, map_staged_version);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].version, 1u);
  EXPECT_EQ((*rows)[0].change, std::nullopt);
  EXPECT_FALSE((*rows)[0].fingerprint_reset);
  EXPECT_EQ((*rows)[0].removed_at, std::nullopt);
  const auto& v = (*rows)[1];
  EXPECT_EQ(v.dataset_id, "d1");
  EXPECT_EQ(v.mode, "full");
  EXPECT_EQ(v.staged_at, Instant{10});
  EXPECT_EQ(v.rows, 3);
  EXPECT_EQ(v.bytes, 400);
  EXPECT_EQ(v.digest, "dg");
  EXPECT_EQ(v.change, R"({"c":1})");
  EXPECT_TRUE(v.fingerprint_reset);
  EXPECT_EQ(v.removed_at, Instant{20});
  EXPECT_EQ(v.removed_by, "ann");

  // The prepared statement is run again with its parameter passed anew. Version 1 still maps, but
  // the null in the second row fails the whole list.
  ws.exec("UPDATE staged_version SET staged_at = NULL WHERE version = 2");
  rows = statement->query_list({"d1"}, map_staged_version);
  EXPECT_EQ(rows ? "(no error)" : rows.error().text(),
            "Invalid column type Null at index: 4, name: staged_at");
}

// The second input has no dataset, so the query's own condition drops it and one row remains.
TEST_F(ReconRowsTest, DatasetReadersMapByPosition) {
  ws.add_run({.id = "run-1", .state = "failed"});
  ws.add_run_input({.run_id = "run-1", .dataset_id = "d1", .version = 3});
  ws.add_run_input({.run_id = "run-1", .position = 1, .live = 1});
  auto statement = ro.prepare(
      "SELECT DISTINCT i.dataset_id, i.version, r.id, r.state FROM run_input i JOIN run r ON r.id "
      "= i.run_id WHERE i.dataset_id IS NOT NULL ORDER BY i.dataset_id, i.version, r.id");
  ASSERT_TRUE(statement);
  auto rows = statement->query_list({}, map_dataset_reader);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].dataset_id, "d1");
  EXPECT_EQ((*rows)[0].version, 3u);
  EXPECT_EQ((*rows)[0].run_id, "run-1");
  EXPECT_EQ((*rows)[0].run_state, "failed");

  // This input has a dataset and so passes the condition, but the mapper requires a version,
  // although the column itself may be null.
  ws.add_run_input({.run_id = "run-1", .position = 2, .dataset_id = "d2"});  // no version
  rows = statement->query_list({}, map_dataset_reader);
  EXPECT_EQ(rows ? "(no error)" : rows.error().text(),
            "Invalid column type Null at index: 1, name: version");
}

}  // namespace
}  // namespace pelcro::testing
