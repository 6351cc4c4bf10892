// Functions that reach past a run's relations (SQL text planned or parsed, the catalog, the
// files' statistics), each asked through the server in an expression, a subquery and a CTE:
// every question is refused with the sentence naming the function, the refusal is in the
// ledger, and nothing was run. The statistics probe that learned a column's range is one of
// them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "questioned_run.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/protocol_lines.hpp"
#include "support/waits.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

struct ReachCase {
  std::string name;
  std::string call;     // the call, as an expression (a table function: as a FROM item)
  std::string refusal;  // the sentence of each of its questions
  bool table_function = false;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

std::string function_refusal(const std::string& name, const std::string& reach) {
  return "“" + name + "” is a function that " + reach +
         "; a question reads only its run's relations.";
}

ReachCase refused(const std::string& name, const std::string& call, const std::string& reach) {
  return {name, call, function_refusal(name, reach)};
}

ReachCase table_function(const std::string& name, const std::string& call) {
  return {name, call,
          "“" + name + "” is a table function; a question reads only its run's relations, by name.",
          true};
}

const std::vector<ReachCase> kCases = {
    refused("json_serialize_plan", "json_serialize_plan('SELECT 1 FROM items')", "plans SQL text"),
    refused("json_serialize_sql", "json_serialize_sql('SELECT 1')", "works on SQL text"),
    refused("json_deserialize_sql", "json_deserialize_sql(json_serialize_sql('SELECT 1'))",
            "works on SQL text"),
    refused("pg_get_viewdef", "pg_get_viewdef(1)", "reads the catalog"),
    refused("pg_get_constraintdef", "pg_get_constraintdef(1)", "reads the catalog"),
    refused("format_type", "format_type(1, 0)", "reads the catalog"),
    refused("get_block_size", "get_block_size('memory')", "reads the catalog"),
    refused("make_type", "make_type('INTEGER')", "reads the catalog"),
    refused("currval", "currval('s')", "reads the catalog"),
    refused("nextval", "nextval('s')", "reads the catalog"),
    refused("stats", "stats(item)", "reads the database files' statistics"),
    table_function("query", "query('SELECT 1')"),
    table_function("query_table", "query_table('items')"),
    table_function("json_execute_serialized_sql",
                   "json_execute_serialized_sql(json_serialize_sql('SELECT 1'))"),
    table_function("sql_auto_complete", "sql_auto_complete('SELECT * FROM i')"),
};

// The call in an expression, a subquery and a CTE.
std::vector<std::string> questions(const ReachCase& c) {
  if (c.table_function) {
    return {"SELECT item, (SELECT count(*) FROM " + c.call + ") FROM items",
            "SELECT * FROM items WHERE item IN (SELECT 1 FROM " + c.call + ")",
            "WITH t AS (SELECT * FROM " + c.call + ") SELECT * FROM items, t"};
  }
  return {"SELECT item, " + c.call + " AS v FROM items",
          "SELECT * FROM items WHERE kind IN (SELECT " + c.call + " FROM items)",
          "WITH t AS (SELECT " + c.call + " AS v FROM items) SELECT * FROM t"};
}

// The run asked about, and each question's refusal.
class ReachQuestions : public QuestionedRun {
 protected:
  // Each question's refusal text, in order.
  std::vector<std::string> refusals(const std::vector<std::string>& asked) {
    LineProcess server = serve();
    std::vector<std::string> texts;
    int id = 1;
    for (const std::string& query : asked) {
      server.send(tool_call_message(id++, "query_run", {{"run", "run-1"}, {"query", query}}));
      const auto line = server.receive_within(kHangWait);
      if (!line) {
        ADD_FAILURE() << "no answer to " << query;
        break;
      }
      const json answer = json::parse(*line);
      EXPECT_EQ(answer["result"]["isError"], true) << query << ": " << *line;
      texts.push_back(answer["result"]["content"][0]["text"].get<std::string>());
    }
    EXPECT_EQ(server.finish(), 0);
    return texts;
  }
};

class ReachingFunction : public ReachQuestions, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(ReachingFunction, EachQuestionIsRefusedNamingTheFunction) {
  const ReachCase& c = GetParam();
  const std::vector<std::string> asked = questions(c);
  const std::vector<std::string> texts = refusals(asked);
  EXPECT_EQ(texts, std::vector<std::string>(asked.size(), c.refusal));
  // Refused, and recorded as refused.
  const auto rows = served_rows(ws);
  ASSERT_EQ(rows.size(), asked.size());
  for (const auto& row : rows) {
    EXPECT_EQ(row.outcome, "refused");
    EXPECT_EQ(row.response, c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Functions, ReachingFunction, ::testing::ValuesIn(kCases), CaseName{});

using StatisticsProbe = ReachQuestions;

TEST_F(StatisticsProbe, IsRefusedBeforeItPlansAnything) {
  const std::string probe =
      "SELECT min(t), max(t) FROM (SELECT unnest(range(-2000,2000)) AS t) WHERE "
      "json_serialize_plan('SELECT 1 FROM r0.column_result WHERE delta = ' || t, optimize := "
      "true) NOT LIKE '%LOGICAL_EMPTY_RESULT%'";
  EXPECT_EQ(refusals({probe}),
            std::vector<std::string>{function_refusal("json_serialize_plan", "plans SQL text")});
}

}  // namespace
}  // namespace pelcro::testing
