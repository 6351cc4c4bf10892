// The answers of the listing tools (reconciliations, runs, proposals) satisfy the output
// schemas the catalogue announces for them, on a workspace holding every kind of row they show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent_fixture.hpp"
#include "agent/dispatcher.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/validate.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// The constructor fills the workspace, so a test starts with the rows in place and only names the
// tool and its arguments.
class ListingAnswers : public AgentTest {
 protected:
  ListingAnswers() {
    builder.add_recon("r1", "Bank");
    builder.add_recon_version("r1", 1);
    builder.add_run({.id = "q1", .recon = "Bank", .matched = 5, .breaks = 1});
    // A run still under way, with its origin, requester and finish time unset, so the schema must
    // also accept an answer where these have no value.
    builder.add_run({.id = "q2",
                     .recon = "Bank",
                     .state = "running",
                     .origin = std::nullopt,
                     .requested_by = std::nullopt,
                     .queued_at = 20'000'000,
                     .finished_at = std::nullopt});
    // One stored request of each kind, since the members of the JSON differ from kind to kind.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"match", R"({"kind":"match","run":"q1","items":[1,2],"reason":"same"})"},
        {"explanation",
         R"({"kind":"explanation","run":"q1","grouped_on":"reason","values":["v"],"text":"t"})"},
        {"configuration", R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})"},
        {"run", R"({"kind":"run","recon":"Bank","note":""})"},
    };
    for (const auto& [kind, request] : requests) {
      const std::int64_t id = builder.add_proposal({.kind = kind, .request = request});
      // Only the match is decided, so the list mixes proposals with and without a decision.
      if (kind == "match") builder.add_decision({.proposal = id, .reason = "ok"});
    }
  }

  // Checks one answer against the schema announced under the tool's name. A failed ASSERT ends
  // this call only, and the trace tells which tool it was.
  void expect_satisfies_schema(std::string_view tool, const json& arguments) {
    SCOPED_TRACE(std::string(tool));
    auto answer = read_answer(session(), tool, arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    for (const mcp::ToolSpec& spec : mcp::tool_catalogue()) {
      if (spec.name != tool) continue;
      auto checked = mcp::validate_arguments(spec.output_schema, *answer, "");
      EXPECT_TRUE(checked) << checked.error() << "\n" << answer->dump();
      return;
    }
    // Keeps a misspelt or renamed tool from passing unchecked.
    ADD_FAILURE() << "no such tool in the catalogue";
  }
};

TEST_F(ListingAnswers, SatisfyTheirOutputSchemas) {
  expect_satisfies_schema("list_reconciliations", json::object());
  expect_satisfies_schema("list_runs", {{"reconciliation", "Bank"}});
  // Names the reconciliation by its id where the call above uses its name. Offset 9 lies past the
  // two runs, so the schema is also tried on a portion without rows.
  expect_satisfies_schema("list_runs", {{"reconciliation", "r1"}, {"offset", 9}});
  expect_satisfies_schema("list_proposals", json::object());
  expect_satisfies_schema("list_proposals", {{"state", "presented"}});
  // Relies on the builder having given one of the proposals above the id 1.
  expect_satisfies_schema("read_proposal", {{"proposal", 1}});
}

}  // namespace
}  // namespace pelcro::testing
