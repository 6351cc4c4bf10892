// read_close's answers satisfy the output schema the catalogue announces: with no period, with
// a computed close and with a close stored when its period was closed.
#include <gtest/gtest.h>

#include <string>

#include "agent/agent_fixture.hpp"
#include "agent/dispatcher.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/validate.hpp"
#include "support/close_rows.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// Holds the catalogue's announced schema against answers that a live session gives, so a change to
// only one of the two shows up here.
class CloseAnswer : public AgentTest {
 protected:
  // The schema is looked up in the catalogue by name, not copied here. A failed ASSERT leaves only
  // this helper, so the later calls in the test still run.
  void expect_satisfies_schema(const json& arguments) {
    SCOPED_TRACE(arguments.dump());
    auto answer = read_answer(session(), "read_close", arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    for (const mcp::ToolSpec& spec : mcp::tool_catalogue()) {
      if (spec.name != "read_close") continue;
      auto checked = mcp::validate_arguments(spec.output_schema, *answer, "");
      EXPECT_TRUE(checked) << checked.error() << "\n" << answer->dump();
      return;
    }
    // Reached only when the loop matched nothing; without it a renamed tool would pass with no
    // check made.
    ADD_FAILURE() << "read_close is not in the catalogue";
  }
};

TEST_F(CloseAnswer, SatisfiesItsOutputSchema) {
  // Must come before add_period, while the workspace has no period.
  expect_satisfies_schema(json::object());
  add_period(builder, {.id = "nov", .first_day = "2023-11-01", .last_day = "2023-11-30"});
  add_period(builder, {.id = "oct", .first_day = "2023-10-01", .last_day = "2023-10-31"});
  add_period_event(
      builder, "oct", "closed",
      R"(["oct","October","month","2023-10-01","2023-10-31","2023-11-02",0,{},[],[],false])");
  add_account(builder, {.code = "1000", .name = "Cash"});
  expect_satisfies_schema(json::object());
  expect_satisfies_schema({{"period", "oct"}});
}

}  // namespace
}  // namespace pelcro::testing
