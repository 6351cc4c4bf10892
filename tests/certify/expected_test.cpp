/*
 * Checks the list of things a period still lacks, as period_coverage gathers it from three places:
 * due files of the locations in locations.toml, fires of schedules, and gaps between statements in
 * staged data. Each test writes the file and the rows first, then calls entries(), which turns
 * each item into one line of text. The comparisons cover content and order together, and a failed
 * call shows up as a single line with its message.
 */
#include "certify/expected.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

// Builds one TOML table. Nothing is escaped, so the name must hold no quote or backslash. Keys
// appended after the result still belong to this table, which is how the malformed cases add stray
// ones.
std::string location(std::string_view name, bool expects) {
  std::string text = "[[location]]\nname = \"" + std::string(name) +
                     "\"\ntype = \"sftp\"\naddress = \"sftp.example.com\"\ndirectory = \"/out\"\n"
                     "pattern = \"*.csv\"\n";
  if (expects) text += "expect = { frequency = \"daily\", by = \"07:30\", zone = \"UTC\" }\n";
  return text;
}

class ExpectedTest : public CloseTest {
 protected:
  ExpectedTest() {
    add_period(ws, {.id = "jan", .first_day = "2026-01-01", .last_day = "2026-01-31"});
    january = **read_cert_period(ro, "jan");
  }

  void write_locations(const std::string& text) {
    // Opening truncates what an earlier call wrote, and the temporary stream closes at the end of
    // the statement, so the text is written out before the file is read.
    std::ofstream(ws.folder() / "locations.toml") << text;
  }

  std::vector<std::string> entries(const std::vector<Account>& accounts = {},
                                   const std::vector<std::vector<DoneRunRow>>& runs = {}) {
    auto got = period_coverage(context(), january, accounts, runs);
    if (!got) return {outcome(got)};
    std::vector<std::string> out;
    for (const Expected& e : *got) {
      out.push_back(e.source + " | " + e.input + " | " + e.expected + " | " + e.when);
    }
    return out;
  }

  CertPeriod january;
};

// For each due the last added event decides: 2026-01-02 ends as arrived and drops out, 2026-01-03
// ends as missing and stays, with that event's detail. Dues are compared and sorted as text, so
// 2026-01-1 comes between 2026-01-05 and 2026-01-31, and 2026-01-31T10:00 is past the end because
// it is longer than the last day it begins with.
TEST_F(ExpectedTest, ALocationYieldsItsDuesInsideThePeriodStillMissing) {
  write_locations(location("bank-sftp", true) + location("quiet", false));
  add_expectation_event(ws, "bank-sftp", "2026-01-05", "missing", "first");
  add_expectation_event(ws, "bank-sftp", "2026-01-05", "missing", "second");  // the later counts
  add_expectation_event(ws, "bank-sftp", "2026-01-02", "missing", "then it came");
  add_expectation_event(ws, "bank-sftp", "2026-01-02", "arrived", "arrived");
  add_expectation_event(ws, "bank-sftp", "2026-01-03", "arrived", "late");
  add_expectation_event(ws, "bank-sftp", "2026-01-03", "missing", "gone again");
  add_expectation_event(ws, "bank-sftp", "2026-01-01", "missing", "on the first day");
  add_expectation_event(ws, "bank-sftp", "2026-01-31", "missing", "on the last day");
  add_expectation_event(ws, "bank-sftp", "2026-01-31T10:00", "missing", "after the last day");
  add_expectation_event(ws, "bank-sftp", "2025-12-31", "missing", "before");
  add_expectation_event(ws, "bank-sftp", "2026-01-1", "missing", "compared as text");
  add_expectation_event(ws, "bank-sftp", "2026-01-04", "Missing", "capital");
  add_expectation_event(ws, "quiet", "2026-01-05", "missing", "no expect: nothing");
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "location | bank-sftp | on the first day | 2026-01-01",
                           "location | bank-sftp | gone again | 2026-01-03",
                           "location | bank-sftp | second | 2026-01-05",
                           "location | bank-sftp | compared as text | 2026-01-1",
                           "location | bank-sftp | on the last day | 2026-01-31",
                       }));
}

// Events are looked up by location name for each table in the file, and the copies are not merged.
TEST_F(ExpectedTest, TwoLocationsOfOneNameEachYieldTheSameRows) {
  write_locations(location("bank", true) + location("bank", true));
  add_expectation_event(ws, "bank", "2026-01-05");
  EXPECT_EQ(entries(), (std::vector<std::string>{"location | bank | statement file | 2026-01-05",
                                                 "location | bank | statement file | 2026-01-05"}));
}

TEST_F(ExpectedTest, AnAbsentEmptyOrMalformedFileMeansNoLocations) {
  add_expectation_event(ws, "bank", "2026-01-05");
  add_schedule(ws, {.name = "s", .zone = "UTC"});
  add_fire(ws, {.schedule = "s", .due_at = at_day("2026-01-07", 6).utc_micros});
  const std::vector<std::string> only_schedule = {
      "schedule | s | run r1: missed (the machine was off) | 2026-01-07 06:00 +00:00"};
  EXPECT_EQ(entries(), only_schedule);
  // One bad part voids the whole file: the valid bank table ahead of an unknown key or an
  // incomplete second table yields nothing either. Schedules do not depend on the file and are
  // still reported.
  for (const std::string& text :
       {std::string(), location("bank", true) + "surplus = 1\n",
        location("bank", true) + "colour = \"red\"\n", std::string("[[location]\n"),
        location("bank", true) + "[[location]]\nname = \"x\"\n", std::string("\xff\xfe")}) {
    write_locations(text);
    EXPECT_EQ(entries(), only_schedule) << text;
  }
}

// Locations keep their order in the file, and each one's dues are sorted. The names run against
// the alphabet, and aa's due of 2026-01-09 is earlier than both dues listed before it, so sorting
// the locations by name or by day would fail.
TEST_F(ExpectedTest, LocationsThenSchedulesThenStatementGaps) {
  write_locations(location("zz-last-in-name-first-in-file", true) + location("aa", true));
  add_expectation_event(ws, "aa", "2026-01-09");
  add_expectation_event(ws, "zz-last-in-name-first-in-file", "2026-01-20");
  add_expectation_event(ws, "zz-last-in-name-first-in-file", "2026-01-10");
  add_schedule(ws, {.name = "a-schedule", .zone = "UTC"});
  add_fire(ws, {.schedule = "a-schedule", .due_at = at_day("2026-01-02", 6).utc_micros});
  ws.add_run({.id = "run1", .recon = "r1"});
  add_reporting_date(ws, "run1", "2026-01-31");
  ws.add_run_input({.run_id = "run1", .name = "a-bank"});
  add_staged_dataset(ws, "d1", "a-bank");
  // The finding says that statement 2 of account A is absent between 1 and 3. The dataset shares
  // the name a-bank with the input of run1, which ties it to recon r1 and so to the account below.
  add_staged_version_with(ws, "d1", 1, "[" + findings_attestation({{"A", 2, 1, 3}}) + "]");
  Account account;
  account.recon = "r1";
  const std::vector<std::vector<DoneRunRow>> runs = {
      *read_done_runs_by_reporting_date(ro, "r1", "2026-01-01", "2026-01-31")};
  EXPECT_EQ(
      entries({account}, runs),
      (std::vector<std::string>{
          "location | zz-last-in-name-first-in-file | statement file | 2026-01-10",
          "location | zz-last-in-name-first-in-file | statement file | 2026-01-20",
          "location | aa | statement file | 2026-01-09",
          "schedule | a-schedule | run r1: missed (the machine was off) | 2026-01-02 06:00 +00:00",
          "corpus | a-bank | statement 2 · account A | between statement 1 and 3"}));
}

// Rows are treated more strictly than the file: a null state ends the call with an error instead
// of being skipped.
TEST_F(ExpectedTest, AnExpectationRowThatDoesNotReadFailsTheCall) {
  write_locations(location("bank", true));
  ws.insert("expectation_event", {{"location", "bank"},
                                  {"due", "2026-01-05"},
                                  {"state", nullptr},
                                  {"detail", "d"},
                                  {"at", 1}});
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"Invalid column type Null at index: 3, name: state"}));
}

}  // namespace
}  // namespace pelcro::certify::testing
