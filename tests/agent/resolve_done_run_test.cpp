#include "agent/resolve_done_run.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "agent/gate.hpp"
#include "agent_fixture.hpp"
#include "done_run_fixture.hpp"
#include "support/case_name.hpp"
#include "support/run_record_writer.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

RunDescription described(std::string id) {
  RunDescription run;
  run.run = std::move(id);
  run.groups = {{.code = "matched"}, {.code = "value_differs"}};
  return run;
}

// A refusal that quotes a run id (or a run's state) shows each control or bidirectional mark,
// so the sentence the ledger keeps holds no raw line feed and no NUL.
struct Quoted {
  std::string name;
  std::string id;
  std::string state = "done";
  // What the run's folder holds: nothing, its record, or its record and results.
  enum class Folder { empty, record, results } folder = Folder::empty;
  std::string sentence;
};
void PrintTo(const Quoted& c, std::ostream* os) { *os << c.name; }

class QuotedRunText : public AgentTest, public ::testing::WithParamInterface<Quoted> {};

TEST_P(QuotedRunText, IsShownVisiblyAndRecorded) {
  const Quoted& c = GetParam();
  const RunDescription run = described(c.id);
  RunSpec row = done_run_row(run);
  row.state = c.state;
  builder.add_run(row);
  if (c.folder != Quoted::Folder::empty) write_run_record(builder.folder(), run);
  if (c.folder == Quoted::Folder::results) write_run_results(builder.folder(), run);

  auto answer = gate_agent_call(session(), "open_break", {{"run", c.id}, {"item", 99}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_refusal());
  EXPECT_EQ(text_of(answer.error()), c.sentence);
  auto rows = served_rows(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, c.sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedRunText,
    ::testing::Values(
        Quoted{.name = "line_feed_in_a_run_not_done",
               .id = "run\n1",
               .state = "running",
               .sentence = "run run\u23CE1 is running: only a done run has a result to read"},
        Quoted{.name = "line_feed_in_the_state",
               .id = "run-2",
               .state = "done\n",
               .sentence = "run run-2 is done\u23CE: only a done run has a result to read"},
        Quoted{.name = "tab_and_override_without_a_record",
               .id = "run\t\u202E3",
               .sentence = "run run \uFFFD3 has not been matched"},
        Quoted{.name = "line_feed_without_the_item",
               .id = "run\n5",
               .folder = Quoted::Folder::results,
               .sentence = "run run\u23CE5 has no item 99"}),
    CaseName{});

// A record the workspace should not hold fails naming the run asked for, shown visibly: one
// whose matched and excluded groups exceed its groups, and one of another run (its own "run"
// named too). The failure is no refusal and is not recorded.
struct FaultyRecord {
  std::string name;
  std::string tool;
  std::string id;
  std::string record_run;  // the record's "run"; empty: the id asked for
  std::string error;
};
void PrintTo(const FaultyRecord& c, std::ostream* os) { *os << c.name; }

class FaultyRunRecord : public AgentTest, public ::testing::WithParamInterface<FaultyRecord> {};

TEST_P(FaultyRunRecord, NamesTheRunAskedFor) {
  const FaultyRecord& c = GetParam();
  const RunDescription run = described(c.id);
  builder.add_run(done_run_row(run));
  auto record = run_record_json(run);
  if (!c.record_run.empty()) record["run"] = c.record_run;
  record["groups"] = 0;  // below its one matched group
  write_run_file(builder.folder(), c.id, "run.json", record.dump());

  auto answer = gate_agent_call(session(), c.tool, {{"run", c.id}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().is_refusal());
  EXPECT_EQ(text_of(answer.error()), c.error);
  EXPECT_TRUE(served_rows(builder).empty());
}

const std::string kOverCounted7 =
    "run run-7 counts more groups matched or excluded by a filter than its 0 groups";
const std::string kOverCounted8 =
    "run run\u23CE8 counts more groups matched or excluded by a filter than its 0 groups";
INSTANTIATE_TEST_SUITE_P(
    Tools, FaultyRunRecord,
    ::testing::Values(
        FaultyRecord{"summary", "read_run_summary", "run-7", "", kOverCounted7},
        FaultyRecord{"list_breaks", "list_breaks", "run-7", "", kOverCounted7},
        FaultyRecord{"summary_line_feed", "read_run_summary", "run\n8", "", kOverCounted8},
        FaultyRecord{"list_breaks_line_feed", "list_breaks", "run\n8", "", kOverCounted8},
        FaultyRecord{"summary_of_another_run", "read_run_summary", "run-7", "run-other",
                     "the record of run run-7 names run run-other"},
        FaultyRecord{"list_breaks_of_another_run", "list_breaks", "run-7", "run-other",
                     "the record of run run-7 names run run-other"},
        FaultyRecord{"summary_of_another_run_line_feed", "read_run_summary", "run\n8", "run\n9",
                     "the record of run run\u23CE8 names run run\u23CE9"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::testing
