/*
 * Checks the listing of what a question about a run can read, from the run's stored files to the
 * JSON answer. Each test goes through serve against the fixture's workspace and compares the
 * lines, or the error for a run that does not exist.
 */
#include "ask/list_relations.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ask/bounded_question.hpp"
#include "ask_workspace.hpp"

namespace pelcro::ask {
namespace {

using nlohmann::json;

class ServeListRelations : public pelcro::testing::AskWorkspace {
 protected:
  std::expected<json, CoreError> serve(std::string_view run) {
    return serve_list_relations(
        context(), run, questions_,
        QuestionBounds{.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2)});
  }
  // Uses EXPECT because GoogleTest's ASSERT macros return void and cannot stand in a function with
  // a result. A failed call gives a null json, so the caller's comparison fails as well.
  json list(std::string_view run) {
    auto answer = serve(run);
    EXPECT_TRUE(answer) << describe_error(answer.error());
    return answer ? *answer : json();
  }

  QuestionProcess questions_;
};

TEST_F(ServeListRelations, ARunWithResultsAndNoInputsHasThreeLines) {
  add_done_run("42");
  pelcro::testing::write_results(ws, "42", 1204);
  EXPECT_EQ(list("42"),
            (json{{"lines",
                   {"items · 1,204 rows · run_id varchar, item bigint, reason varchar, kind "
                    "varchar, left_lines integer, right_lines integer",
                    "left_lines · 1,204 rows · run_id varchar, item bigint, reason varchar, role "
                    "varchar, ref varchar, amount decimal(12,2)",
                    "right_lines · 1,204 rows · run_id varchar, item bigint, reason varchar, role "
                    "varchar, ref varchar, amount decimal(12,2)"}},
                  {"text",
                   "What a question about run 42 can read: one read-only query over "
                   "these, by name. Nothing else is reachable, and nothing can be "
                   "changed."}}));
}

TEST_F(ServeListRelations, DiscardedResultsComeAfterTheReadableInput) {
  // Microseconds since the epoch: 1,700,000,000 seconds is the 2023-11-14T22:13:20Z of the
  // expected lines. Results are written below all the same, so it is this mark that makes them
  // unavailable.
  add_done_run("42", {.discarded_at = 1'700'000'000'000'000});
  pelcro::testing::write_results(ws, "42", 3);
  ws.add_run_input(
      {.run_id = "42", .name = "Bank", .live = 1, .coordinate = pelcro::testing::kCoordinate});
  // The false condition leaves a snapshot with no rows whose column n is still listed. The line
  // also shows a run_id the query does not name, and Bank as input_bank.
  pelcro::testing::write_live_snapshot(ws, "42", "Bank", "SELECT 1 AS n WHERE false");
  const std::string discarded = "the result of run 42 was discarded at 2023-11-14T22:13:20Z";
  EXPECT_EQ(list("42")["lines"], json::array({"input_bank · 0 rows · run_id varchar, n integer",
                                              "items · unavailable: " + discarded,
                                              "left_lines · unavailable: " + discarded,
                                              "right_lines · unavailable: " + discarded}));
}

TEST_F(ServeListRelations, ThereIsNoSuchRun) {
  auto answer = serve("nope");
  ASSERT_FALSE(answer);
  EXPECT_EQ(describe_error(answer.error()), "there is no run nope");
}

}  // namespace
}  // namespace pelcro::ask
