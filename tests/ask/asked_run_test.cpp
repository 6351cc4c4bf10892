/*
 * Checks what opening a run reports when its rows and files agree, and what it says when one of
 * them is gone, discarded or unusable. Tests that open a run first put rows in the control store
 * and DuckDB files in the workspace folder, then open the run and compare the returned AskedRun.
 * What can be read shows up in its results path and relations, and what cannot is listed with a
 * reason, while the labels in its inputs name what the run read. A parameterized suite ties the
 * two naming functions to the snapshot file a run really finds, and a last test feeds them bytes
 * that are not valid UTF-8.
 */
#include "ask/asked_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ask_workspace.hpp"
#include "support/case_name.hpp"

namespace pelcro::ask {
namespace {

using pelcro::testing::AskWorkspace;
using pelcro::testing::kCoordinate;
using pelcro::testing::RunInputSpec;
using pelcro::testing::RunSpec;

// Adds to the workspace a way to open a run that is expected to open, and the list expected when
// the results file cannot be used.
class OpenRunResult : public AskWorkspace {
 protected:
  AskedRun open(std::string_view run) {
    auto asked = open_run_result(context(), run);
    // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The error is described only when the check fails, so it is not touched on
    // success.
    EXPECT_TRUE(asked) << describe_error(asked.error());
    // On failure the caller gets an empty AskedRun, so its own checks still run; tests that index
    // into a list assert its size first.
    return asked ? std::move(*asked) : AskedRun{};
  }

  // The three relations of the results file fail together with one reason. The comparison depends
  // on order, and entries for inputs come after these three, which is why later tests find the
  // input's entry at index 3.
  static std::vector<UnavailableRelation> results_unavailable(const std::string& reason) {
    return {{"items", reason}, {"left_lines", reason}, {"right_lines", reason}};
  }
};

TEST_F(OpenRunResult, ReadsTheRunAndItsResults) {
  ws.add_recon_version("r1", 1, {}, "match on id");
  // No configuration hash is given here, yet hash-r1-1 is expected below: add_done_run puts it in
  // place of cfg1. That hash is what links the run to version 1.
  add_done_run("42", {.run_date = "2024-03-31"});
  const auto results = pelcro::testing::write_results(ws, "42", 3);
  AskedRun run = open("42");
  EXPECT_EQ(run.run, "42");
  EXPECT_EQ(run.state, "done");
  EXPECT_EQ(run.config_hash, "hash-r1-1");
  EXPECT_EQ(run.recon, "r1");
  EXPECT_EQ(run.results, results);
  EXPECT_TRUE(run.unavailable.empty());
  ASSERT_TRUE(run.version);
  EXPECT_EQ(run.version->number, 1u);
  EXPECT_EQ(run.version->config, "match on id");
  EXPECT_EQ(run.run_date, "2024-03-31");
}

TEST_F(OpenRunResult, ThereIsNoSuchRun) {
  // Called directly, since open() would record the expected error as a test failure.
  auto asked = open_run_result(context(), "nope");
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().is_refusal());
  EXPECT_EQ(describe_error(asked.error()), "there is no run nope");
}

TEST_F(OpenRunResult, DiscardedResultsAreUnavailableEvenWhenTheFileIsThere) {
  // Microseconds since the epoch: 1,700,000,000 seconds is 2023-11-14T22:13:20Z, the time the
  // reason must show.
  add_done_run("42", {.discarded_at = 1'700'000'000'000'000});
  pelcro::testing::write_results(ws, "42", 1);
  AskedRun run = open("42");
  EXPECT_FALSE(run.results);
  EXPECT_EQ(run.unavailable,
            results_unavailable("the result of run 42 was discarded at 2023-11-14T22:13:20Z"));
}

TEST_F(OpenRunResult, ResultsNotOnThisMachine) {
  add_done_run("42");
  AskedRun run = open("42");
  EXPECT_FALSE(run.results);
  EXPECT_EQ(run.unavailable,
            results_unavailable("run 42 has no result on this machine (it is done)"));
}

TEST_F(OpenRunResult, ARunIdThatIsNotOneFolderNameHasNoResults) {
  // Appended to the runs folder, this id would step out of it. The reason still quotes the id as
  // it was recorded.
  add_done_run("../42");
  pelcro::testing::write_results(ws, "42", 1);
  AskedRun run = open("../42");
  EXPECT_FALSE(run.results);
  EXPECT_EQ(run.unavailable,
            results_unavailable("run ../42 has no result on this machine (it is done)"));
}

TEST_F(OpenRunResult, AnInputReadLiveIsReadFromItsSnapshot) {
  add_done_run("42");
  // One name takes three forms: the snapshot file keeps capitals and the hyphen (Cash_Book-2024),
  // the relation is lowercased with the hyphen replaced too (input_cash_book_2024), and the label
  // keeps the name unchanged.
  ws.add_run_input(
      {.run_id = "42", .name = "Cash Book-2024", .live = 1, .coordinate = kCoordinate});
  const auto path =
      pelcro::testing::write_live_snapshot(ws, "42", "Cash_Book-2024", "SELECT 1 AS a");
  AskedRun run = open("42");
  ASSERT_EQ(run.relations.size(), 1u);
  EXPECT_EQ(run.relations[0].name, "input_cash_book_2024");
  EXPECT_EQ(run.relations[0].path, path);
  EXPECT_EQ(run.inputs, std::vector<std::string>{"Cash Book-2024, read live"});
}

TEST_F(OpenRunResult, ALiveInputWithoutItsSnapshotIsUnavailable) {
  add_done_run("42");
  // A dataset and a version without a staging time is a live read too.
  ws.add_run_input({.run_id = "42",
                    .name = "bank",
                    .dataset_id = "d1",
                    .version = 2,
                    .coordinate = kCoordinate});
  AskedRun run = open("42");
  EXPECT_TRUE(run.relations.empty());
  EXPECT_EQ(run.unavailable,
            (std::vector<UnavailableRelation>{
                {"items", "run 42 has no result on this machine (it is done)"},
                {"left_lines", "run 42 has no result on this machine (it is done)"},
                {"right_lines", "run 42 has no result on this machine (it is done)"},
                {"input_bank", "bank, which run 42 read live, was not kept with it"}}));
  EXPECT_EQ(run.inputs, std::vector<std::string>{"bank, read live"});
}

TEST_F(OpenRunResult, AStagedInputIsReadFromItsVersion) {
  add_done_run("42");
  // The input is named Ledger while its dataset is named d1, which separates the two uses: the
  // relation is named after the input, the label after the dataset and its version.
  add_staged_input("42", 0, "Ledger", "d1", 3, "SELECT 1 AS a");
  AskedRun run = open("42");
  ASSERT_EQ(run.relations.size(), 1u);
  EXPECT_EQ(run.relations[0].name, "input_ledger");
  EXPECT_EQ(run.relations[0].path, ws.folder() / "staged" / "d1" / "v3" / "staged.duckdb");
  EXPECT_EQ(run.inputs, std::vector<std::string>{"d1 v3"});
}

TEST_F(OpenRunResult, ARemovedVersionIsUnavailableThoughItsFileRemains) {
  add_done_run("42");
  add_staged_input("42", 0, "ledger", "d1", 3, "SELECT 1 AS a");
  // No WHERE is needed, as the test staged a single version. The data file stays on disk, so the
  // recorded removal alone must make the input unavailable.
  ws.exec("UPDATE staged_version SET removed_at = 1700000000000000, removed_by = 'bob'");
  AskedRun run = open("42");
  EXPECT_TRUE(run.relations.empty());
  ASSERT_EQ(run.unavailable.size(), 4u);
  EXPECT_EQ(
      run.unavailable[3],
      (UnavailableRelation{
          "input_ledger", "d1 v3, which run 42 read, was removed at 2023-11-14T22:13:20Z by bob"}));
}

TEST_F(OpenRunResult, AVersionTheDatabaseNoLongerListsIsReadableFromItsFile) {
  add_done_run("42");
  add_staged_input("42", 0, "ledger", "d1", 3, "SELECT 1 AS a");
  // A row that is gone is not a recorded removal. The run's own input row still holds the dataset
  // and version, enough to locate the file.
  ws.exec("DELETE FROM staged_version");
  AskedRun run = open("42");
  ASSERT_EQ(run.relations.size(), 1u);
  EXPECT_EQ(run.relations[0].name, "input_ledger");
}

TEST_F(OpenRunResult, AStagedVersionNotOnThisMachine) {
  add_done_run("42");
  // Here the dataset's id and name differ, unlike in add_staged_input, so the reason must say
  // ledger v3 and not d1 v3.
  ws.insert("staged_dataset", pelcro::testing::staged_dataset_row("d1", "ledger"));
  ws.add_run_input({.run_id = "42",
                    .name = "ledger",
                    .dataset_id = "d1",
                    .version = 3,
                    .coordinate = kCoordinate,
                    .staged_at = 5'003});
  AskedRun run = open("42");
  ASSERT_EQ(run.unavailable.size(), 4u);
  EXPECT_EQ(run.unavailable[3],
            (UnavailableRelation{"input_ledger",
                                 "ledger v3, which run 42 read, is not on this machine"}));
}

TEST_F(OpenRunResult, LabelsAreSortedByBytes) {
  add_done_run("42");
  // Positions run zeta, Alpha, beta, so the expected order cannot come from them: by first byte, A
  // (0x41) precedes b (0x62), which precedes z (0x7A).
  ws.add_run_input(
      {.run_id = "42", .position = 0, .name = "zeta", .live = 1, .coordinate = kCoordinate});
  ws.add_run_input(
      {.run_id = "42", .position = 1, .name = "Alpha", .live = 1, .coordinate = kCoordinate});
  ws.add_run_input(
      {.run_id = "42", .position = 2, .name = "beta", .live = 1, .coordinate = kCoordinate});
  AskedRun run = open("42");
  EXPECT_EQ(run.inputs,
            (std::vector<std::string>{"Alpha, read live", "beta, read live", "zeta, read live"}));
}

TEST_F(OpenRunResult, AnUnreadableCoordinateLeavesTheRunWithoutInputs) {
  add_done_run("42");
  ws.add_run_input(
      {.run_id = "42", .position = 0, .name = "bank", .live = 1, .coordinate = kCoordinate});
  // An opening brace alone is not complete JSON. This one input costs the run its other input as
  // well: bank has a good coordinate and a snapshot, yet is neither a relation nor listed as
  // unavailable, leaving just the three results entries.
  ws.add_run_input({.run_id = "42", .position = 1, .name = "ledger", .coordinate = "{"});
  pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 1 AS a");
  AskedRun run = open("42");
  EXPECT_TRUE(run.relations.empty());
  EXPECT_TRUE(run.inputs.empty());
  EXPECT_EQ(run.unavailable.size(), 3u);
}

TEST_F(OpenRunResult, NoVersionIsFoundPastAMissingNumber) {
  ws.add_recon_version("r1", 1);
  // Number 2 is skipped, so a search counting up from 1 ends there and does not reach version 3,
  // whose hash the run carries.
  ws.add_recon_version("r1", 3);
  add_done_run("42", {.config_hash = "hash-r1-3"});
  EXPECT_FALSE(open("42").version);
}

TEST_F(OpenRunResult, ARunWithoutReconciliationHasNoVersion) {
  ws.add_recon_version("r1", 1);
  add_done_run("42", {.recon = "", .config_hash = "hash-r1-1"});
  // The hash still matches version 1 of r1, so it is the NULL reconciliation that leaves the run
  // without a version.
  ws.exec("UPDATE run SET recon = NULL");
  AskedRun run = open("42");
  EXPECT_FALSE(run.recon);
  EXPECT_FALSE(run.version);
}

TEST_F(OpenRunResult, AFileWhoseLogIsNotARegularFileIsNotOnThisMachine) {
  // DuckDB would wait for good on a named pipe where a file's log is.
  add_done_run("42");
  const auto results = pelcro::testing::write_results(ws, "42", 1);
  ws.add_run_input(
      {.run_id = "42", .position = 0, .name = "bank", .live = 1, .coordinate = kCoordinate});
  const auto live = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 1 AS a");
  add_staged_input("42", 1, "ledger", "d1", 3, "SELECT 1 AS a");
  const auto staged = ws.folder() / "staged" / "d1" / "v3" / "staged.duckdb";
  for (const auto& path : {results, live, staged}) {
    // DuckDB keeps a database's write-ahead log beside it under the same name plus .wal. The three
    // databases stay intact, so only the pipes can make them unavailable, with the same reasons as
    // for absent files.
    ASSERT_EQ(::mkfifo((path.string() + ".wal").c_str(), 0600), 0) << path;
  }
  AskedRun run = open("42");
  EXPECT_FALSE(run.results);
  EXPECT_TRUE(run.relations.empty());
  const std::string none = "run 42 has no result on this machine (it is done)";
  EXPECT_EQ(run.unavailable,
            (std::vector<UnavailableRelation>{
                {"items", none},
                {"left_lines", none},
                {"right_lines", none},
                {"input_bank", "bank, which run 42 read live, was not kept with it"},
                {"input_ledger", "d1 v3, which run 42 read, is not on this machine"}}));
}

TEST_F(OpenRunResult, ANamedPipeInPlaceOfAFileIsNotOnThisMachine) {
  add_done_run("42");
  // The folder is made by hand because no results are written here; mkfifo does not create parent
  // folders.
  std::filesystem::create_directories(ws.run_folder("42"));
  ASSERT_EQ(::mkfifo((ws.run_folder("42") / "results.duckdb").c_str(), 0600), 0);
  EXPECT_FALSE(open("42").results);
}

// An input's name, the relation it gives and the name of its snapshot.
struct NameCase {
  const char* name;
  std::string input;
  std::string relation;
  std::string file;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// Inherits the workspace and open() along with the parameter, so a case can check the names and
// then open a run that uses them.
class InputNames : public OpenRunResult, public ::testing::WithParamInterface<NameCase> {};

TEST_P(InputNames, NameTheRelationAndTheSnapshotByCharacter) {
  const NameCase& c = GetParam();
  EXPECT_EQ(input_relation_name(c.input), c.relation);
  EXPECT_EQ(live_snapshot_name(c.input), c.file);
  // The snapshot written under that name is the one the run reads.
  add_done_run("42");
  ws.add_run_input({.run_id = "42", .name = c.input, .live = 1, .coordinate = kCoordinate});
  // Written under the expected name from the case, not under the function's result, so the path
  // check below tests the run's own lookup independently.
  const auto path = pelcro::testing::write_live_snapshot(ws, "42", c.file, "SELECT 1 AS a");
  EXPECT_EQ(path.filename(), c.file + ".duckdb");
  AskedRun run = open("42");
  ASSERT_EQ(run.relations.size(), 1u);
  EXPECT_EQ(run.relations[0].name, c.relation);
  EXPECT_EQ(run.relations[0].path, path);
}

// Replacement counts characters, not bytes: the accented letter takes two bytes in UTF-8 and the
// emoji four, yet either gives one underscore. In "Ledger" followed by a space and the emoji, the
// two underscores are one for the space and one for the emoji. Lowercasing touches ASCII only, so
// the accented capitals become underscores while T becomes t in the relation.
INSTANTIATE_TEST_SUITE_P(
    Names, InputNames,
    ::testing::Values(NameCase{"ascii", "bank_2", "input_bank_2", "bank_2"},
                      NameCase{"capitals a space and a hyphen", "Cash Book-2024",
                               "input_cash_book_2024", "Cash_Book-2024"},
                      NameCase{"an accented letter", "Caf\u00e9", "input_caf_", "Caf_"},
                      NameCase{"an accented letter among words", "Caf\u00e9 Book-2024",
                               "input_caf__book_2024", "Caf__Book-2024"},
                      NameCase{"a capital outside ascii", "\u00c9T\u00c9", "input__t_", "_T_"},
                      NameCase{"an emoji", "Ledger \U0001F4B6", "input_ledger__", "Ledger__"},
                      NameCase{"only punctuation", "(!?.)", "input______", "_____"},
                      NameCase{"a path", "../x/y", "input____x_y", "___x_y"}),
    pelcro::testing::CaseName{});

TEST(InputNameBytes, ABytePastAWellFormedCharacterIsOneCharacter) {
  // The control database's reader refuses such a name (the run then reads no input), so only
  // the names are seen here.
  EXPECT_EQ(input_relation_name("caf\xE9"), "input_caf_");
  EXPECT_EQ(live_snapshot_name("caf\xE9"), "caf_");
  // E2 opens a three-byte character and 82 continues it, but the third byte is absent, so the two
  // bytes count separately and give two underscores. With y after them, below, y is kept.
  EXPECT_EQ(input_relation_name("x\xE2\x82"), "input_x__");
  EXPECT_EQ(live_snapshot_name("x\xE2\x82y"), "x__y");
}

}  // namespace
}  // namespace pelcro::ask
