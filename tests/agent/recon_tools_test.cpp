/*
 * Checks how a workspace's reconciliations and runs are shown to an agent. A plain test pins the
 * JSON entry of one run, the ReconTools tests cover the list with its version, latest run and
 * current run, and OneReading sends one text through three tools that must agree on what it names.
 * Tests write rows through `builder`, then read them back through `session()`, comparing the whole
 * dumped text where an extra member would matter.
 */
#include "agent/recon_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "agent/dispatcher.hpp"
#include "agent/proposal_run.hpp"
#include "agent/read_configuration.hpp"
#include "agent_fixture.hpp"
#include "common/digest.hpp"
#include "store/runs.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

TEST(RunEntry, WritesTheElevenMembersWithNullsForWhatIsMissing) {
  RunRow bare;
  bare.id = "q1";
  bare.state = "queued";
  bare.config_hash = "cfg";
  // The time is in microseconds, so rounding must go down: cutting -1 toward zero would give
  // 1970-01-01T00:00:00Z instead of the second before it.
  bare.queued_at = Instant{-1};  // a moment before 1970 still reads as its whole second
  bare.stage = "binding";        // columns outside the entry never reach it
  bare.note = "n";
  EXPECT_EQ(run_entry_json(bare).dump(),
            R"({"breaks":null,"config_hash":"cfg","error":null,"finished_at":null,"id":"q1",)"
            R"("matched":null,"origin":null,"queued_at":"1969-12-31T23:59:59Z",)"
            R"("requested_by":null,"state":"queued","superseded_by":null})");

  // Copied from `bare`, so `stage` and `note` are still set and must stay out of this entry too.
  RunRow full = bare;
  full.state = "done";
  full.queued_at = Instant{kStart};
  // 61.5 seconds after 22:13:20 is written as 22:14:21: the half second is dropped, not rounded up
  // to 22:14:22.
  full.finished_at = Instant{kStart + 61'500'000};
  full.requested_by = "ann";
  full.origin = "app";
  // A count of zero is a value and is written as 0; null is kept for a count that is not there.
  full.matched = 0;
  full.breaks = 12;
  full.superseded_by = "q2";
  full.error = "";
  EXPECT_EQ(run_entry_json(full).dump(),
            R"({"breaks":12,"config_hash":"cfg","error":"","finished_at":"2023-11-14T22:14:21Z",)"
            R"("id":"q1","matched":0,"origin":"app","queued_at":"2023-11-14T22:13:20Z",)"
            R"("requested_by":"ann","state":"done","superseded_by":"q2"})");
}

class ReconTools : public AgentTest {
 protected:
  // A run of `recon` queued at `queued` (seconds), done and finished a second later unless
  // the arguments say otherwise.
  void run(std::string id, std::string recon, std::int64_t queued, std::string state = "done",
           std::optional<std::string> superseded_by = std::nullopt) {
    RunSpec spec;
    spec.id = std::move(id);
    spec.recon = std::move(recon);
    // Copied, not moved like its neighbours, because the finish time below still tests `state`.
    spec.state = state;
    spec.queued_at = queued * 1'000'000;
    // Seconds become microseconds: queued at 100 gives a finish of 101'000'000. Any state but
    // "done" leaves the finish empty, which the check of a running run's null `finished_at` relies
    // on.
    spec.finished_at =
        state == "done" ? std::optional<std::int64_t>((queued + 1) * 1'000'000) : std::nullopt;
    spec.superseded_by = std::move(superseded_by);
    spec.matched = 10;
    spec.breaks = 2;
    builder.add_run(spec);
  }

  json listed() {
    auto answer = read_answer(session(), "list_reconciliations");
    // The fatal ASSERT macros need a function returning void, so a failed read is reported this
    // way and the caller gets a null json.
    if (!answer) ADD_FAILURE() << text_of(answer.error());
    return answer ? *answer : json();
  }
};

TEST_F(ReconTools, CheckReconciliationComparesIdOrNameExactly) {
  builder.add_recon("r1", "Bank");
  builder.add_recon("r2", "r2");
  struct Case {
    const char* text;
    bool passes;
  };
  // The failing texts each miss by one thing: letter case for "bank" and "R1", a trailing blank
  // for "Bank ". None is folded or trimmed into a match.
  for (const Case& c : std::vector<Case>{{"Bank", true},
                                         {"r1", true},
                                         {"r2", true},
                                         {"bank", false},
                                         {"Bank ", false},
                                         {"", false},
                                         {"R1", false}}) {
    SCOPED_TRACE(c.text);
    auto checked = check_reconciliation(session().read_store, c.text);
    if (c.passes) {
      // gtest evaluates the streamed message only when the check fails, so `error()` is read only
      // when there is an error.
      EXPECT_TRUE(checked) << text_of(checked.error());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().is_refusal());
      EXPECT_EQ(text_of(checked.error()), std::string("this workspace has no reconciliation “") +
                                              c.text + "”; list_reconciliations names them");
    }
  }
}

// `runs` counts by the filed text and not by `id`, so a reconciliation can be found and still list
// no runs, as "zz-other" does.
struct ReadingCase {
  const char* name;
  const char* text;
  const char* id;      // the reconciliation read, or none when the text names none
  std::uint64_t runs;  // the runs list_runs lists: those filed under the text as written
};

// gtest finds this by argument-dependent lookup; without it a failing parameter would be shown as
// raw bytes.
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

// Names and ids that collide both ways (the reconciliation named like another's id sorting
// before and after it), a name that is no id, a name two share: request_run,
// read_configuration and list_runs read each text as the same reconciliation, or all refuse it.
class OneReading : public AgentTest, public ::testing::WithParamInterface<ReadingCase> {
 protected:
  OneReading() {
    for (const auto& [id, name] : kRecons) {
      builder.add_recon(id, name);
      // The configuration text holds the id, so a tool that picked the wrong reconciliation shows
      // it both in the text and in the digest.
      builder.add_recon_version(id, 1, {}, config(id));
    }
    // Runs are filed under ids and names alike. "Bank" twice against "bank" once makes the totals
    // 2 and 1, so a lookup that ignored case or turned the name into its id would be caught.
    for (const char* filed : {"card-settlements", "aa-other", "bank", "Bank", "Bank", "Payroll"}) {
      builder.add_run({.id = fmt::format("run-{}", ++runs_), .recon = filed});
    }
  }

  static std::string config(std::string_view id) { return fmt::format("match on {}", id); }

  // Pairs of id and name. An id match must win over a name match: "card-settlements" is also the
  // name of aa-other, which sorts first, and "bank" is also the name of zz-other, which sorts
  // last, so neither picking the first nor the last row passes both cases.
  static constexpr std::pair<const char*, const char*> kRecons[] = {
      {"card-settlements", "card-settlements"},
      {"aa-other", "card-settlements"},
      {"bank", "Bank"},
      {"zz-other", "bank"},
      {"p1", "Payroll"},
      {"p2", "Payroll"}};
  int runs_ = 0;
};

TEST_P(OneReading, IsTheSameReconciliationInEveryTool) {
  const ReadingCase& c = GetParam();
  auto target = run_proposal_target(session().read_store, RunProposalRequest{c.text, ""});
  auto configuration = read_configuration(session(), c.text, std::nullopt);
  auto runs = read_answer(session(), "list_runs", {{"reconciliation", c.text}});
  if (c.id == nullptr) {
    const std::string refusal = std::string("this workspace has no reconciliation “") + c.text +
                                "”; list_reconciliations names them";
    // Holds a null pointer for a tool that answered, so `error()` is never called on a value and
    // the ASSERT_NE below stops before the pointer is followed.
    for (const auto* error :
         {target ? nullptr : &target.error(), configuration ? nullptr : &configuration.error(),
          runs ? nullptr : &runs.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(error->is_refusal());
      EXPECT_EQ(text_of(*error), refusal);
    }
    // The checks below build strings from `c.id`, which must not be null there.
    return;
  }
  ASSERT_TRUE(target) << text_of(target.error());
  EXPECT_EQ(target->recon, c.id);
  EXPECT_EQ(target->evidence["config_hash"], digest_hex(config(c.id)));
  ASSERT_TRUE(configuration) << text_of(configuration.error());
  EXPECT_EQ((*configuration)["reconciliation"], c.id);
  EXPECT_EQ((*configuration)["configuration"], config(c.id));
  ASSERT_TRUE(runs) << text_of(runs.error());
  // list_runs gives back the text it was asked with, while read_configuration gives the id: for
  // "Bank" they answer "Bank" and "bank".
  EXPECT_EQ((*runs)["reconciliation"], c.text);
  EXPECT_EQ((*runs)["total"], c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OneReading,
    ::testing::Values(ReadingCase{"an id that another, earlier, has as its name",
                                  "card-settlements", "card-settlements", 1},
                      ReadingCase{"the id of the earlier one", "aa-other", "aa-other", 1},
                      ReadingCase{"an id that another, later, has as its name", "bank", "bank", 1},
                      ReadingCase{"the id of the later one", "zz-other", "zz-other", 0},
                      ReadingCase{"a name that is no id", "Bank", "bank", 2},
                      ReadingCase{"a name two share is the first by id", "Payroll", "p1", 1},
                      ReadingCase{"an id in another case", "BANK", nullptr, 0},
                      ReadingCase{"neither", "nowhere", nullptr, 0}),
    CaseName{});

TEST_F(ReconTools, AnEmptyWorkspaceListsNothing) {
  EXPECT_EQ(listed().dump(), R"({"reconciliations":[],"workspace":{"id":"ws1","name":"Books"}})");
}

// The two runs are chosen by separate rules. For ap, a4 is the latest because it was queued last,
// whatever its state; the current one is a1, since a2 is superseded, a3 failed and a4 is still
// running.
TEST_F(ReconTools, LatestRunIsNewestQueuedAndCurrentIsNewestUnsupersededDone) {
  builder.add_recon("ap", "ap");
  builder.add_recon_version("ap", 1);
  builder.add_recon_version("ap", 2);
  run("a1", "ap", 100);
  run("a2", "ap", 200, "done", "a3");  // finished later than a1, but superseded
  run("a3", "ap", 300, "failed");
  run("a4", "ap", 400, "running");
  builder.add_recon("bk", "bk");  // no versions, no runs
  builder.add_recon("cx", "cx");
  run("c1", "cx", 100, "done", "c2");  // every done run superseded
  run("c2", "cx", 100, "done", "c1");  // same queued_at: the greater id is the latest

  const json answer = listed();
  const json& list = answer["reconciliations"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "ap");
  EXPECT_EQ(list[0]["version"], 2);
  EXPECT_EQ(list[0]["latest_run"]["id"], "a4");
  EXPECT_EQ(list[0]["latest_run"]["state"], "running");
  EXPECT_EQ(list[0]["latest_run"]["finished_at"], nullptr);
  EXPECT_EQ(list[0]["current_run"], "a1");
  // Dumped whole to show that an entry without versions or runs keeps its members as nulls instead
  // of leaving them out.
  EXPECT_EQ(list[1].dump(), R"({"current_run":null,"latest_run":null,"name":"bk","version":null})");
  EXPECT_EQ(list[2]["latest_run"]["id"], "c2");
  EXPECT_EQ(list[2]["current_run"], nullptr);
  EXPECT_EQ(list[2]["version"], nullptr);
}

TEST_F(ReconTools, KeysByNameAndListsIdsThatAreNoName) {
  // Two reconciliations named alike keep one entry with the later one's version; one whose id
  // differs from its name is listed under each, its runs found by what their recon column holds.
  builder.add_recon("id-a", "Shared");
  builder.add_recon_version("id-a", 1);
  builder.add_recon("id-b", "Shared");
  builder.add_recon_version("id-b", 3);
  builder.add_recon("zz", "Alpha");
  run("by-name", "Alpha", 100);
  run("by-id", "zz", 200);

  const json list = listed()["reconciliations"];
  std::vector<std::string> names;
  for (const json& entry : list) names.push_back(entry["name"]);
  // Byte order puts upper case first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Shared", "id-a", "id-b", "zz"}));
  EXPECT_EQ(list[0]["version"], nullptr);
  EXPECT_EQ(list[0]["latest_run"]["id"], "by-name");
  EXPECT_EQ(list[1]["version"], 3);
  EXPECT_EQ(list[1]["latest_run"], nullptr);
  // id-a and id-b do have versions 1 and 3, but a version shows only on the entry keyed by name,
  // here "Shared".
  for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(list[i]["version"], nullptr) << names[i];
  EXPECT_EQ(list[4]["latest_run"]["id"], "by-id");
  EXPECT_EQ(list[4]["current_run"], "by-id");
}

TEST_F(ReconTools, ARunRowThatCannotBeReadFailsTheWholeList) {
  builder.add_recon("ap", "ap");
  run("a1", "ap", 100);
  // `RunSpec` takes the time as a number, so the unreadable value has to be put in with SQL.
  builder.exec("UPDATE run SET queued_at = 'soon' WHERE id = 'a1'");
  auto answer = read_answer(session(), "list_reconciliations");
  ASSERT_FALSE(answer);
  // Bad stored data is a failure, not a refusal, and the row is not skipped: a list without it
  // could show an older run as the latest.
  EXPECT_FALSE(answer.error().is_refusal());
}

}  // namespace
}  // namespace pelcro::testing
