#include "agent/recon_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/dispatcher.hpp"
#include "agent_fixture.hpp"
#include "store/runs.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

TEST(RunEntry, WritesTheElevenMembersWithNullsForWhatIsMissing) {
  RunRow bare;
  bare.id = "q1";
  bare.state = "queued";
  bare.config_hash = "cfg";
  bare.queued_at = Instant{-1};  // a moment before 1970 still reads as its whole second
  bare.stage = "binding";        // columns outside the entry never reach it
  bare.note = "n";
  EXPECT_EQ(run_entry_json(bare).dump(),
            R"({"breaks":null,"config_hash":"cfg","error":null,"finished_at":null,"id":"q1",)"
            R"("matched":null,"origin":null,"queued_at":"1969-12-31T23:59:59Z",)"
            R"("requested_by":null,"state":"queued","superseded_by":null})");

  RunRow full = bare;
  full.state = "done";
  full.queued_at = Instant{kStart};
  full.finished_at = Instant{kStart + 61'500'000};
  full.requested_by = "ann";
  full.origin = "app";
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
    spec.state = state;
    spec.queued_at = queued * 1'000'000;
    spec.finished_at = state == "done" ? std::optional<std::int64_t>((queued + 1) * 1'000'000)
                                       : std::nullopt;
    spec.superseded_by = std::move(superseded_by);
    spec.matched = 10;
    spec.breaks = 2;
    builder.add_run(spec);
  }

  json listed() {
    auto answer = read_answer(session(), "list_reconciliations");
    if (!answer) ADD_FAILURE() << text_of(answer.error());
    return answer ? *answer : json();
  }
};

TEST_F(ReconTools, CheckReconciliationComparesNameThenIdExactly) {
  builder.add_recon("r1", "Bank");
  builder.add_recon("r2", "r2");
  struct Case {
    const char* text;
    bool passes;
  };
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
      EXPECT_TRUE(checked) << text_of(checked.error());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().is_refusal());
      EXPECT_EQ(text_of(checked.error()),
                std::string("this workspace has no reconciliation “") + c.text +
                    "”; list_reconciliations names them");
    }
  }
}

TEST_F(ReconTools, AnEmptyWorkspaceListsNothing) {
  EXPECT_EQ(listed().dump(),
            R"({"reconciliations":[],"workspace":{"id":"ws1","name":"Books"}})");
}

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
  EXPECT_EQ(list[1].dump(),
            R"({"current_run":null,"latest_run":null,"name":"bk","version":null})");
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
  for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(list[i]["version"], nullptr) << names[i];
  EXPECT_EQ(list[4]["latest_run"]["id"], "by-id");
  EXPECT_EQ(list[4]["current_run"], "by-id");
}

TEST_F(ReconTools, ARunRowThatCannotBeReadFailsTheWholeList) {
  builder.add_recon("ap", "ap");
  run("a1", "ap", 100);
  builder.exec("UPDATE run SET queued_at = 'soon' WHERE id = 'a1'");
  auto answer = read_answer(session(), "list_reconciliations");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().is_refusal());
}

}  // namespace
}  // namespace pelcro::testing
