#include "ask/compare_runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelcro::ask {

void PrintTo(const Qualification& q, std::ostream* out) { *out << q.kind << ": " << q.text; }

namespace {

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

TEST(CompareRunsNote, ChangedLinesNameTheOtherRunFirst) {
  AskedRun first = done_run("a", "h4");
  first.version = RanVersion{4, "match on id\ntolerance 0.05\n"};
  AskedRun other = done_run("b", "h3");
  other.version = RanVersion{3, "match on id\ntolerance 0.01\n"};
  const std::vector<AskedRun> runs = {first, other};
  EXPECT_EQ(compare_runs_note(runs),
            (std::vector<Qualification>{
                {"configuration",
                 "Not comparable as a movement: the configuration differs between a and b (a ran "
                 "version 4; b ran version 3). Changed from b to a: - tolerance 0.01; + tolerance "
                 "0.05"}}));
}

TEST(CompareRunsNote, ShowsSixChangesAndCountsTheRest) {
  AskedRun first = done_run("a", "h2");
  first.version = RanVersion{2, ""};
  AskedRun other = done_run("b", "h1");
  other.version = RanVersion{1, "1\n2\n3\n4\n5\n6\n7\n8\n9"};
  const std::vector<AskedRun> runs = {first, other};
  const auto notes = compare_runs_note(runs);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].text.ends_with(
      "Changed from b to a: - 1; - 2; - 3; - 4; - 5; - 6; and 3 more lines"))
      << notes[0].text;
}

TEST(CompareRunsNote, BlankChangesAreLeftOut) {
  AskedRun first = done_run("a", "h2");
  first.version = RanVersion{2, "match on id\n\n   \n"};
  AskedRun other = done_run("b", "h1");
  other.version = RanVersion{1, "match on id\n\t\n"};
  const std::vector<AskedRun> runs = {first, other};
  const auto notes = compare_runs_note(runs);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].text.ends_with("(a ran version 2; b ran version 1).")) << notes[0].text;
}

TEST(CompareRunsNote, ARunMadeFromAFileShowsItsHash) {
  AskedRun first = done_run("a", "h2");
  first.version = RanVersion{2, "x"};
  AskedRun other = done_run("b", "0123456789abcdef");
  const std::vector<AskedRun> runs = {first, other};
  EXPECT_EQ(compare_runs_note(runs)[0].text,
            "Not comparable as a movement: the configuration differs between a and b (a ran "
            "version 2; b ran configuration 0123456789ab). The changed lines cannot be shown: "
            "only a configuration's hash is recorded with a run made from a file, not an "
            "accepted version.");
}

TEST(CompareRunsNote, PeriodInputsAndStateInTheirPasses) {
  AskedRun first = done_run("a");
  first.state = "running";
  AskedRun other = done_run("b");
  other.run_date.reset();
  other.inputs.clear();
  const std::vector<AskedRun> runs = {first, other};
  EXPECT_EQ(compare_runs_note(runs),
            (std::vector<Qualification>{
                {"period", "A different period: a is dated 2024-03-31, b is dated with no run date."},
                {"inputs", "Different inputs: a read ledger v1; b read ."},
                {"state", "Run a is running: this answer is about what it produced."}}));
}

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

TEST(LineChanges, RemovesBeforeItAddsAtATie) {
  EXPECT_EQ(line_changes("a\nb\nc", "a\nx\nc"), (std::vector<std::string>{"- b", "+ x"}));
  EXPECT_EQ(line_changes("", "a"), (std::vector<std::string>{"+ a"}));
  EXPECT_EQ(line_changes("a\n", "a"), std::vector<std::string>{});
  EXPECT_EQ(line_changes("  keep  \nold", "  keep  \n  new  "),
            (std::vector<std::string>{"- old", "+ new"}));
}

}  // namespace
}  // namespace pelcro::ask
