/*
 * Checks how gaps between bank statements are gathered from the staged datasets that the
 * reconciliations of a period read. The path runs from an account to its latest done run in
 * January, to that run's inputs, to the staged dataset of each name, and to the gaps in the
 * findings of its newest kept version. The fixture stores those rows through ws, reads the runs
 * through ro and passes them on with the accounts. Data that is absent or unreadable along the way
 * mostly drops out quietly; an unreadable input row fails the call.
 */
#include "certify/statement_gaps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "close_fixture.hpp"
#include "support/row_samples.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::certify::testing {
namespace {

class StatementGapsTest : public CloseTest {
 protected:
  static Account account(std::string recon, std::optional<std::string> excluded = std::nullopt) {
    Account a;
    // This has to come before the next line, which moves `recon` away.
    a.code = recon + "-account";
    a.recon = std::move(recon);
    a.excluded = std::move(excluded);
    return a;
  }

  // A done run of the reconciliation reported inside January, finished at `finished`, reading
  // these inputs.
  void add_january_run(std::string id, std::string recon, std::int64_t finished,
                       const std::vector<std::string>& inputs) {
    ws.add_run({.id = id, .recon = recon, .finished_at = finished});
    add_reporting_date(ws, id, "2026-01-31");
    std::uint32_t position = 0;
    for (const std::string& name : inputs) {
      // Positions count up from 0 in the order given; with no inputs, position 0 stays free for a
      // test to fill.
      ws.add_run_input({.run_id = id, .position = position++, .name = name});
    }
  }

  std::vector<std::string> entries(const std::vector<Account>& accounts) {
    // Holds one list of runs for each account at the same index, excluded accounts included, so
    // the two vectors stay in step.
    std::vector<std::vector<DoneRunRow>> runs;
    for (const Account& a : accounts) {
      runs.push_back(*read_done_runs_by_reporting_date(ro, a.recon, "2026-01-01", "2026-01-31"));
    }
    auto got = statement_gap_entries(ro, accounts, runs);
    // The error's text becomes the only element, so an empty list also means that the call
    // succeeded.
    if (!got) return {outcome(got)};
    std::vector<std::string> out;
    for (const Expected& e : *got) {
      EXPECT_EQ(e.source, "corpus");
      out.push_back(e.input + " | " + e.expected + " | " + e.when);
    }
    return out;
  }
};

// Version 3 is removed and version 1 is older, so version 2 is read. It holds two findings, and
// only the last counts: X is passed over. A gap lists account, statement and the neighbours on
// either side, so {"1234-00", 7, 6, 8} reads as statement 7 between 6 and 8.
TEST_F(StatementGapsTest, EachGapOfTheNewestKeptVersionsLastFindings) {
  add_january_run("run1", "r1", 100, {"bank"});
  add_staged_dataset(ws, "d-bank", "bank");
  add_staged_version_with(ws, "d-bank", 1, "[" + findings_attestation({{"OLD", 1, 0, 2}}) + "]");
  add_staged_version_with(
      ws, "d-bank", 2,
      "[" + findings_attestation({{"X", 3, 2, 4}}) + R"(,{"kind":"row_count","rows":5},)" +
          findings_attestation({{"1234-00", 7, 6, 8}, {"1234-01", 12, 10, 13}}) + "]");
  add_staged_version_with(ws, "d-bank", 3, "[" + findings_attestation({{"GONE", 9, 8, 10}}) + "]",
                          /*removed=*/true);
  EXPECT_EQ(entries({account("r1")}),
            (std::vector<std::string>{
                "bank | statement 7 · account 1234-00 | between statement 6 and 8",
                "bank | statement 12 · account 1234-01 | between statement 10 and 13"}));
}

// Each dataset's gap carries the dataset's own name as its account, so the result shows which run
// was used. run-b and run-a both finish at 200 and the greater id wins; run-c finished earlier.
// run-d finished last of all but is reported in February.
TEST_F(StatementGapsTest, OnlyTheLatestFinishedRunOfAnAccountCounts) {
  add_january_run("run-b", "r1", 200, {"bank"});
  add_january_run("run-a", "r1", 200, {"ledger"});  // same finish: the greater id is later
  add_january_run("run-c", "r1", 100, {"cards"});
  ws.add_run({.id = "run-d", .recon = "r1", .finished_at = 900});
  add_reporting_date(ws, "run-d", "2026-02-01");  // reported outside the period
  ws.add_run_input({.run_id = "run-d", .name = "cards"});
  for (const char* name : {"bank", "ledger", "cards"}) {
    add_staged_dataset(ws, std::string("d-") + name, name);
    add_staged_version_with(ws, std::string("d-") + name, 1,
                            "[" + findings_attestation({{name, 2, 1, 3}}) + "]");
  }
  EXPECT_EQ(
      entries({account("r1")}),
      (std::vector<std::string>{"bank | statement 2 · account bank | between statement 1 and 3"}));
}

// `bank` is an input of two accounts and is listed once. `Zeta` comes first because capital
// letters have lower byte values than small ones. `cards` has a gap too, but only the excluded
// account reads it.
TEST_F(StatementGapsTest, NamesComeOnceInByteOrderExcludedAccountsGiveNone) {
  add_january_run("run1", "r1", 100, {"bank", "Zeta"});
  add_january_run("run2", "r2", 100, {"bank"});
  add_january_run("run3", "r3", 100, {"cards"});
  for (const char* name : {"bank", "Zeta", "cards"}) {
    add_staged_dataset(ws, std::string("d-") + name, name);
    add_staged_version_with(ws, std::string("d-") + name, 1,
                            "[" + findings_attestation({{name, 2, 1, 3}}) + "]");
  }
  EXPECT_EQ(
      entries({account("r1"), account("r2"), account("r3", "sold")}),
      (std::vector<std::string>{"Zeta | statement 2 · account Zeta | between statement 1 and 3",
                                "bank | statement 2 · account bank | between statement 1 and 3"}));
}

// Six inputs stop at different points: no dataset, only a removed version, gaps that are not a
// list, no findings, no version, and findings with no gaps.
TEST_F(StatementGapsTest, WhatCannotBeFoundOrReadYieldsNothing) {
  add_january_run("run1", "r1", 100,
                  {"unstaged", "all-removed", "unreadable", "no-findings", "no-versions", "bank"});
  add_staged_dataset(ws, "d1", "all-removed");
  add_staged_version_with(ws, "d1", 1, "[" + findings_attestation({{"A", 2, 1, 3}}) + "]", true);
  add_staged_dataset(ws, "d2", "unreadable");
  add_staged_version_with(ws, "d2", 1, R"([{"kind":"findings","gaps":"x"}])");
  add_staged_dataset(ws, "d3", "no-findings");
  add_staged_version_with(ws, "d3", 1, R"([{"kind":"row_count","rows":1}])");
  add_staged_dataset(ws, "d4", "no-versions");
  add_staged_dataset(ws, "d5", "bank");
  add_staged_version_with(ws, "d5", 1, "[" + findings_attestation({}) + "]");
  EXPECT_TRUE(entries({account("r1")}).empty());
}

TEST_F(StatementGapsTest, AVersionThatDoesNotDecodeYieldsNothingForItsName) {
  add_january_run("run1", "r1", 100, {"bank", "cards"});
  add_staged_dataset(ws, "d-bank", "bank");
  // The mode is not one that decodes, so the row itself fails. That costs `bank` its entries and
  // leaves `cards` untouched.
  ws.insert("staged_version", with(staged_version_row("d-bank", 1), {{"mode", "sideways"}}));
  add_staged_dataset(ws, "d-cards", "cards");
  add_staged_version_with(ws, "d-cards", 1, "[" + findings_attestation({{"C", 2, 1, 3}}) + "]");
  EXPECT_EQ(
      entries({account("r1")}),
      (std::vector<std::string>{"cards | statement 2 · account C | between statement 1 and 3"}));
}

TEST_F(StatementGapsTest, AnInputRowThatDoesNotReadFailsTheCall) {
  add_january_run("run1", "r1", 100, {});
  // Inserted directly because the name has to be null. Unlike a bad staged version, this leaves
  // the run's inputs unknown, and the whole call fails.
  ws.insert("run_input", {{"run_id", "run1"},
                          {"position", 0},
                          {"name", nullptr},
                          {"live", 0},
                          {"coordinate", "{}"},
                          {"rows", 0},
                          {"digest", "d"}});
  EXPECT_EQ(entries({account("r1")}),
            (std::vector<std::string>{"Invalid column type Null at index: 2, name: name"}));
}

}  // namespace
}  // namespace pelcro::certify::testing
