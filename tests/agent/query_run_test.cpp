#include "agent/query_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "agent/gate.hpp"
#include "agent/list_relations.hpp"
#include "agent/served.hpp"
#include "agent_fixture.hpp"
#include "ask/shown_cells.hpp"
#include "support/agent_rows.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/waits.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

const json kWorkspace = {{"id", "ws1"}, {"name", "Books"}};
std::string estimate_words(const std::string& confirm_above) {
  return "This query would scan items (600 rows): 600 rows, more than " + confirm_above +
         " rows. Nothing has run. A person confirms it in pelcro; then the same query, asked "
         "again, runs.";
}

// Done run run-1 of r1 with a record and results of 600 groups, and a failed run run-2.
class QueryRunTool : public AgentTest {
 protected:
  QueryRunTool() {
    builder.add_recon("r1", "bank");
    RunDescription run;
    run.run = "run-1";
    run.groups = {{.code = "matched", .count = 600}};
    builder.add_run(done_run_row(run));
    write_run_record(builder.folder(), run);
    write_run_results(builder.folder(), run);
    builder.add_run({.id = "run-2", .state = "failed"});
  }

  std::expected<json, CoreError> call(const json& arguments) {
    return gate_agent_call(session(), "query_run", arguments);
  }

  std::expected<json, CoreError> handle(std::string_view query, const QueryBudget& budget) {
    return query_run(session().context(), session().questions, "run-1", {}, query, budget);
  }
};

TEST_F(QueryRunTool, AnAnswerIsServedWithItsKindAndRecordedWithItsScan) {
  auto answer =
      call({{"run", "run-1"}, {"query", "SELECT kind, count(*) AS n FROM items GROUP BY kind"}});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["kind"], "answer");
  EXPECT_EQ((*answer)["rows"], json::array({json::array({"exact", "600"})}));
  EXPECT_EQ((*answer)["confirms"], nullptr);
  EXPECT_EQ((*answer)["workspace"], kWorkspace);
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].outcome, "served");
  EXPECT_EQ(served[0].rows, 1);
  EXPECT_EQ(served[0].scanned, 600);
  EXPECT_EQ(served[0].confirmation, std::nullopt);
}

// The cell text of an answer's rows, in bytes.
std::size_t cell_text(const json& answer) {
  std::size_t bytes = 0;
  for (const json& row : answer.at("rows")) {
    for (const json& cell : row) bytes += cell.is_string() ? cell.get<std::string>().size() : 0;
  }
  return bytes;
}

TEST_F(QueryRunTool, LongCellsAreServedAndStoredWithinTheBound) {
  // 100 cells of 5 MB: 500 MB of text before the bound.
  auto answer = call(
      {{"run", "run-1"}, {"query", "SELECT repeat('x', 5000000) AS big FROM items LIMIT 100"}});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["kind"], "answer");
  EXPECT_LE(cell_text(*answer), ask::kCellTextBound);
  EXPECT_EQ((*answer)["notes"],
            json::array({"100 cells were longer than this answer can hold and were cut; each "
                         "ends with “…”."}));
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].outcome, "served");
  EXPECT_EQ(served[0].rows, 100);
  const json stored = json::parse(served[0].response);
  EXPECT_EQ(stored["rows"], (*answer)["rows"]);
  // Beside the cells, the row holds only the answer's other members: a few hundred bytes.
  EXPECT_LT(served[0].response.size(), ask::kCellTextBound + 4'096);
}

TEST_F(QueryRunTool, AScanAboveConfirmAboveIsAnEstimateAndNothingRuns) {
  builder.exec("UPDATE agent_connection_limit SET confirm_above = 500");
  auto answer = call({{"run", "run-1"}, {"query", "SELECT * FROM items"}});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["kind"], "estimate");
  EXPECT_EQ((*answer)["threshold"], 500);
  EXPECT_EQ((*answer)["words"], estimate_words("500"));
  EXPECT_FALSE(answer->contains("rows"));
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].outcome, "served");
  EXPECT_EQ(served[0].scanned, 0);
}

TEST_F(QueryRunTool, AConfirmedQueryRunsHoweverLargeItsScan) {
  builder.exec("UPDATE agent_connection_limit SET confirm_above = 10");
  const json arguments = {{"run", "run-1"}, {"query", "SELECT count(*) FROM items"}};
  const std::int64_t confirmation = add_query_confirmation(
      builder, query_fingerprint("c1", "run-1", {}, "SELECT count(*) FROM items"));
  auto answer = call(arguments);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["kind"], "answer");
  EXPECT_EQ((*answer)["confirms"], confirmation);
  EXPECT_EQ(served_rows(builder).at(0).confirmation, confirmation);
}

TEST_F(QueryRunTool, TheInvestigationsRowsLeftBoundTheQueryWhileTheWordsNameConfirmAbove) {
  auto answer =
      handle("SELECT * FROM items", QueryBudget{.confirm_above = 1'000'000, .rows_left = 500});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["kind"], "estimate");
  EXPECT_EQ((*answer)["threshold"], 500);
  EXPECT_EQ((*answer)["words"], estimate_words("1,000,000"));
}

TEST_F(QueryRunTool, AConfirmationLeavesOnlyTheRowsLeft) {
  EXPECT_EQ(query_threshold({.confirmed = true, .confirm_above = 10, .rows_left = 500}), 500u);
  EXPECT_EQ(query_threshold({.confirmed = false, .confirm_above = 10, .rows_left = 500}), 10u);
  EXPECT_EQ(query_threshold({}), 1'000'000u);
}

TEST_F(QueryRunTool, ARefusedQueryRefusesTheCallWithItsSentence) {
  auto answer = call({{"run", "run-1"}, {"query", "SELECT 1; SELECT 2"}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_refusal());
  EXPECT_EQ(describe_error(answer.error()),
            "the query holds 2 statements; a question is one query that only reads.");
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].outcome, "refused");
}

// A question is shown, stored and confirmed by a person as it was written: a control
// character but a line break or a tab, or a direction mark, refuses it, and its row holds the
// arguments with each such character escaped.
TEST_F(QueryRunTool, AQueryHoldingARefusedCharacterIsRefusedAndRecordedEscaped) {
  struct Case {
    std::string query;
    std::string code;
    std::string stored;  // the query as the row's arguments write it
  };
  const std::vector<Case> cases = {
      {std::string("SELECT 1\0; SELECT 2", 19), "0000", "SELECT 1\\u0000; SELECT 2"},
      {"SELECT 1 -- \u001b[2J\u0007", "001B", "SELECT 1 -- \\u001b[2J\\u0007"},
      {"SELECT '\u007F'", "007F", "SELECT '\\u007f'"},
      {"SELECT 1\u0085", "0085", "SELECT 1\\u0085"},
      {"SELECT '\u200F'", "200F", "SELECT '\\u200f'"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto answer = call({{"run", "run-1"}, {"query", c.query}});
    ASSERT_FALSE(answer) << c.code;
    const std::string sentence = "the query contains the character U+" + c.code +
                                 ", which is refused: an agent's text is shown as it is written, "
                                 "and that character could change how it reads";
    EXPECT_EQ(describe_error(answer.error()), sentence);
    const auto served = served_rows(builder);
    ASSERT_EQ(served.size(), i + 1);
    EXPECT_EQ(served[i].outcome, "refused");
    EXPECT_EQ(served[i].response, sentence);
    EXPECT_EQ(served[i].arguments, R"({"query":")" + c.stored + R"(","run":"run-1"})");
  }
}

TEST_F(QueryRunTool, ARunThatIsNotDoneIsRefusedBeforeAnythingIsOpened) {
  auto answer = call({{"run", "run-2"}, {"query", "SELECT 1"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(describe_error(answer.error()),
            "run run-2 is failed: only a done run has a result to read");
}

TEST_F(QueryRunTool, CasesTheSchemaRefusesFirstStillHaveAnAnswer) {
  // An empty query and a with list naming a run twice never pass the protocol.
  auto empty = handle("", QueryBudget{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(describe_error(empty.error()), "the query is empty.");
  const std::vector<std::string> twice = {"run-1", "run-1"};
  auto repeated = query_run(session().context(), session().questions, "run-1", twice, "SELECT 1",
                            QueryBudget{});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(describe_error(repeated.error()),
            "There is nothing to compare run run-1 with: it is the only run of r1. Nothing was "
            "run.");
}

// 600^5 rows to count: it runs for hours.
constexpr const char* kEndless = "SELECT count(*) FROM items a, items b, items c, items d, items e";

TEST_F(QueryRunTool, AQueryPastTheConnectionsMaxSecondsIsStoppedAndRecordedAsRefused) {
  constexpr const char* kStopped =
      "the query was not answered: running it passed the 1 s a call may take on this "
      "connection.";
  builder.exec("UPDATE agent_connection_limit SET max_seconds = 1");
  const auto started = std::chrono::steady_clock::now();
  auto answer = call({{"run", "run-1"}, {"query", kEndless}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_refusal());
  EXPECT_EQ(describe_error(answer.error()), kStopped);
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(1) + kPastTheBound);
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].outcome, "refused");
  EXPECT_EQ(served[0].response, kStopped);
}

TEST_F(QueryRunTool, TheInvestigationsSecondsLeftBoundTheQuery) {
  // Begun 599.5 of its 600 seconds ago by the session's clock.
  session().open_investigation =
      builder.add_investigation({.max_seconds = 600, .begun_at = kStart - 599'500'000});
  const auto started = std::chrono::steady_clock::now();
  auto answer = call({{"run", "run-1"}, {"query", kEndless}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  // Half a second left, named rounded up.
  EXPECT_EQ(describe_error(answer.error()),
            "the query was not answered: running it passed the 1 s investigation " +
                std::to_string(*session().open_investigation) + " had left.");
  EXPECT_LT(took, std::chrono::milliseconds(500) + kPastTheBound);
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].investigation, session().open_investigation);
  EXPECT_EQ(served[0].step, 1);
  EXPECT_EQ(served[0].outcome, "refused");
}

TEST_F(QueryRunTool, ListRelationsNamesWhatTheRunLetsAQuestionRead) {
  auto answer = gate_agent_call(session(), "list_relations", {{"run", "run-1"}});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ((*answer)["workspace"], kWorkspace);
  EXPECT_EQ((*answer)["text"],
            "What a question about run run-1 can read: one read-only query over these, by name. "
            "Nothing else is reachable, and nothing can be changed.");
  ASSERT_EQ((*answer)["lines"].size(), 3u);
  EXPECT_EQ((*answer)["lines"][0],
            "items · 600 rows · run_id varchar, item bigint, reason varchar, kind varchar, "
            "left_lines integer, right_lines integer");
  auto refused = list_relations(session().context(), session().questions, "run-2",
                                std::chrono::steady_clock::time_point::max());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_refusal());
}

}  // namespace
}  // namespace pelcro::testing
