/*
 * Checks the sentences that qualify an answer drawn from several runs, and the line difference
 * quoted inside one of them. Tests start from done_run, whose results are alike apart from their
 * ids, and change only the fields under test, so each expected list shows which difference caused
 * which sentence. compare_runs_note is compared as a whole ordered list, which also catches an
 * extra or misplaced qualification.
 */
#include "ask/compare_runs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace pelcro::ask {

// Declared outside the unnamed namespace because gtest looks this overload up in the namespace of
// Qualification, and that lookup does not enter an unnamed namespace nested in it.
void PrintTo(const Qualification& q, std::ostream* out) { *out << q.kind << ": " << q.text; }

namespace {

// The baseline is a finished run with a date and one input. Two of these with the default hash
// must compare as alike, so a field added here needs the same value for every run.
AskedRun done_run(std::string id, std::string hash = "h1") {
  AskedRun run;
  run.run = std::move(id);
  run.state = "done";
  run.config_hash = std::move(hash);
  run.run_date = "2024-03-31";
  run.inputs = {"ledger v1"};
  return run;
}

TEST(CompareRunsNote, AlikeRunsHaveNoQualification) {
  const std::vector<AskedRun> runs = {done_run("a"), done_run("b")};
  EXPECT_TRUE(compare_runs_note(runs).empty());
}

// A run of hash h2 beside one of hash h1: the configuration sentence, by the versions they ran.
struct ConfigurationCase {
  const char* name;
  // Version of run a, listed first; the next field is that of run b. An empty value stands for a
  // run with no accepted version recorded.
  std::optional<RanVersion> first;
  std::optional<RanVersion> other;
  std::string sentence;
};

void PrintTo(const ConfigurationCase& c, std::ostream* out) { *out << c.name; }

class ConfigurationNote : public ::testing::TestWithParam<ConfigurationCase> {};

// The second hash has 16 characters so that its shortening shows: the file case expects only the
// first 12, 0123456789ab.
TEST_P(ConfigurationNote, TellsTheVersionsAndTheChangedLines) {
  AskedRun first = done_run("a", "h2");
  first.version = GetParam().first;
  AskedRun other = done_run("b", "0123456789abcdef");
  other.version = GetParam().other;
  const std::vector<AskedRun> runs = {first, other};
  EXPECT_EQ(compare_runs_note(runs),
            (std::vector<Qualification>{{"configuration", GetParam().sentence}}));
}

const std::string kDiffers =
    "Not comparable as a movement: the configuration differs between a and b (";

// Changes read from b to a, so lines only in b carry a minus. Nine removed lines show six and
// count the other 3. Lines of nothing but white space are not reported, which leaves a sentence
// with no change list at all.
INSTANTIATE_TEST_SUITE_P(
    Versions, ConfigurationNote,
    ::testing::Values(
        ConfigurationCase{"one line changed, the other run first",
                          RanVersion{4, "match on id\ntolerance 0.05\n"},
                          RanVersion{3, "match on id\ntolerance 0.01\n"},
                          kDiffers + "a ran version 4; b ran version 3). Changed from b to a: - "
                                     "tolerance 0.01; + tolerance 0.05"},
        ConfigurationCase{"six changes shown and the rest counted", RanVersion{2, ""},
                          RanVersion{1, "1\n2\n3\n4\n5\n6\n7\n8\n9"},
                          kDiffers + "a ran version 2; b ran version 1). Changed from b to a: - 1; "
                                     "- 2; - 3; - 4; - 5; - 6; and 3 more lines"},
        ConfigurationCase{"blank changes left out", RanVersion{2, "match on id\n\n   \n"},
                          RanVersion{1, "match on id\n\t\n"},
                          kDiffers + "a ran version 2; b ran version 1)."},
        ConfigurationCase{"a run made from a file", RanVersion{2, "x"}, std::nullopt,
                          kDiffers + "a ran version 2; b ran configuration 0123456789ab). The "
                                     "changed lines cannot be shown: only a configuration's hash "
                                     "is recorded with a run made from a file, not an accepted "
                                     "version."}),
    pelcro::testing::CaseName{});

// The order is fixed as period, inputs, then state, whichever run differs. A missing date is put
// into words, while an empty input list leaves nothing between "read" and the full stop.
TEST(CompareRunsNote, PeriodInputsAndStateInTheirPasses) {
  AskedRun first = done_run("a");
  first.state = "running";
  AskedRun other = done_run("b");
  other.run_date.reset();
  other.inputs.clear();
  const std::vector<AskedRun> runs = {first, other};
  EXPECT_EQ(
      compare_runs_note(runs),
      (std::vector<Qualification>{
          {"period", "A different period: a is dated 2024-03-31, b is dated with no run date."},
          {"inputs", "Different inputs: a read ledger v1; b read ."},
          {"state", "Run a is running: this answer is about what it produced."}}));
}

// The missing date yields no period sentence because there is no second run to differ from.
TEST(CompareRunsNote, ASingleRunIsQualifiedOnlyByItsState) {
  AskedRun run = done_run("a");
  run.state = "failed";
  run.run_date.reset();
  const std::vector<AskedRun> runs = {run};
  EXPECT_EQ(compare_runs_note(runs),
            (std::vector<Qualification>{
                {"state", "Run a is failed: this answer is about what it produced."}}));
  EXPECT_TRUE(compare_runs_note({}).empty());
}

// Trailing newlines add no line, and the text of a change is trimmed: "  new  " is reported as "+
// new".
TEST(LineChanges, RemovesBeforeItAddsAtATie) {
  EXPECT_EQ(line_changes("a\nb\nc", "a\nx\nc"), (std::vector<std::string>{"- b", "+ x"}));
  EXPECT_EQ(line_changes("", "a"), (std::vector<std::string>{"+ a"}));
  EXPECT_EQ(line_changes("a\n", "a"), std::vector<std::string>{});
  EXPECT_EQ(line_changes("  keep  \nold", "  keep  \n  new  "),
            (std::vector<std::string>{"- old", "+ new"}));
}

}  // namespace
}  // namespace pelcro::ask
