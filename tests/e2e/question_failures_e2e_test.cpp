// A question's failures through the server, each a row of a table with the sentence it is
// answered by, word for word, recorded as refused, and a ping answered after it: DuckDB's
// failures shown without the server's own SQL or advice a question cannot follow, a type of a
// results file refused as a relation of another schema is (by a cast or by a JSON structure),
// the running statement refused, a text holding a control character or a direction mark
// refused, a run with no relation to read saying so; a table in another schema of the results
// changing no relation; and, under an address-space limit the host set, a question fitted to
// it or refused at once, with nothing written on the server's standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/bounded_worker.hpp"
#include "questioned_run.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/duckdb_files.hpp"
#include "support/protocol_lines.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Every call here is refused by the check or by DuckDB's first statement, or answers a count;
// a loaded two-core machine still gives it within seconds. The bound only catches a hang.
constexpr auto kAnsweredWithin = 60s;

std::string text_of(const json& reply) {
  return reply["result"]["content"][0]["text"].get<std::string>();
}

// The run asked about (questioned_run.hpp), and each call's reply.
class QuestionFailures : public QuestionedRun {
 protected:
  // Each call's reply, then a ping's, which must be answered; the server ends cleanly.
  std::vector<json> replies_to(const std::vector<json>& calls, LineProcess& server) {
    std::vector<json> replies;
    int id = 1;
    for (const json& call : calls) {
      server.send(tool_call_message(id++, call["tool"].get<std::string>(), call["arguments"]));
      const auto line = server.receive_within(kAnsweredWithin);
      if (!line) {
        ADD_FAILURE() << "no answer to " << call.dump();
        return replies;
      }
      replies.push_back(json::parse(*line));
    }
    server.send(request_message(id, "ping"));
    const auto pong = server.receive_within(kAnsweredWithin);
    EXPECT_TRUE(pong && json::parse(*pong)["result"] == json::object()) << pong.value_or("none");
    EXPECT_EQ(server.finish(), 0);
    return replies;
  }

  std::vector<json> replies_to(const std::vector<json>& calls) {
    LineProcess server = serve();
    return replies_to(calls, server);
  }

  static json question(const std::string& query) {
    return {{"tool", "query_run"}, {"arguments", {{"run", "run-1"}, {"query", query}}}};
  }
  static json relations() {
    return {{"tool", "list_relations"}, {"arguments", {{"run", "run-1"}}}};
  }

  // The question's refusal, which is also what the ledger holds of it.
  std::string refusal(const std::string& query) {
    const std::vector<json> replies = replies_to({question(query)});
    if (replies.size() != 1) return "";
    EXPECT_EQ(replies[0]["result"]["isError"], true) << replies[0].dump();
    const std::string text = text_of(replies[0]);
    const auto rows = served_rows(ws);
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
      EXPECT_EQ(rows.back().outcome, "refused");
      EXPECT_EQ(rows.back().response, text);
    }
    return text;
  }
};

struct FailureCase {
  std::string name;
  std::string query;
  std::string sentence;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class QuestionFailure : public QuestionFailures,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QuestionFailure, IsAnsweredByItsSentence) {
  write_duckdb(results, "CREATE TYPE secret_mood AS ENUM ('calm', 'cross')");
  EXPECT_EQ(refusal(GetParam().query), GetParam().sentence);
}

std::string other_schema(const std::string& name) {
  return "“" + name +
         "” names another database or schema; a question reads only its run's relations.";
}

// DuckDB's sentence, below it the line of the question it placed the failure in, and the
// refusal's one period after the whole.
std::string query_failed(const std::string& sentence, const std::string& excerpt = "") {
  return "the query could not be run: " + sentence + (excerpt.empty() ? "" : "\n\n" + excerpt) +
         ".";
}

// A caret under the column'th character (from 0) of the excerpt's line.
std::string line_excerpt(int line, const std::string& text, std::size_t column) {
  const std::string head = "LINE " + std::to_string(line) + ": ";
  return head + text + "\n" + std::string(head.size() + column, ' ') + "^";
}

std::string sum_of_ones(int terms) {
  std::string sql = "SELECT 1";
  for (int i = 1; i < terms; ++i) sql += "+1";
  return sql;
}

// DuckDB's failures: its sentence, one final period, and the line of the question it placed
// the failure in; never a line of the statement that wraps the question, the catalog's
// candidates for a name, or advice to run a statement a question may not hold.
INSTANTIATE_TEST_SUITE_P(
    DuckDbs, QuestionFailure,
    ::testing::Values(
        FailureCase{
            "a column that is not there", "SELECT nope FROM items",
            query_failed("Binder Error: Referenced column \"nope\" not found in FROM clause",
                         line_excerpt(1, "SELECT nope FROM items", 7))},
        FailureCase{
            "on the question's second line", "SELECT item,\n  nope\nFROM items",
            query_failed("Binder Error: Referenced column \"nope\" not found in FROM clause",
                         line_excerpt(2, "  nope", 2))},
        FailureCase{"a cast that fails as rows are read", "SELECT kind::INTEGER FROM items",
                    query_failed("Conversion Error: Could not convert string 'exact' to INT32 when "
                                 "casting from source column kind",
                                 line_excerpt(1, "SELECT kind::INTEGER FROM items", 11))},
        FailureCase{"an unknown setting", "SELECT current_setting('nosuch')",
                    query_failed("Catalog Error: unrecognized configuration parameter \"nosuch\"")},
        FailureCase{
            "a scalar subquery of several rows", "SELECT (SELECT item FROM items)",
            query_failed("Invalid Input Error: More than one row returned by a subquery used "
                         "as an expression - scalar subqueries can only return a single row")},
        FailureCase{"an order by a text", "SELECT item FROM items ORDER BY 'x'",
                    query_failed("Binder Error: ORDER BY non-integer literal has no effect",
                                 line_excerpt(1, "SELECT item FROM items ORDER BY 'x'", 32))},
        FailureCase{"a relation read twice, named as the question names it",
                    "SELECT * FROM items, items",
                    query_failed("Binder Error: Ambiguous reference to table \"items\" (duplicate "
                                 "alias \"items\", explicitly alias one of the tables using \"AS "
                                 "my_alias\")")},
        FailureCase{"2,000 terms", sum_of_ones(2000),
                    "the query could not be read as a single statement, so it was not run: sql "
                    "parser error: Max expression depth limit of 1000 exceeded. A query this "
                    "check cannot read is refused rather than guessed at."}),
    CaseName{});

// A type the results file declares is reached only by a name under its alias: refused as a
// relation of another schema is, whatever alias or schema is written. Its plain name is the
// session's, which has none.
INSTANTIATE_TEST_SUITE_P(
    TypesOfTheFiles, QuestionFailure,
    ::testing::Values(
        FailureCase{"the file's enum", "SELECT enum_range(NULL::r0.main.secret_mood)",
                    other_schema("r0.main.secret_mood")},
        FailureCase{"an alias no file has", "SELECT 'x'::r1.main.t", other_schema("r1.main.t")},
        FailureCase{"a list of the enum", "SELECT []::r0.main.secret_mood[]",
                    other_schema("r0.main.secret_mood")},
        FailureCase{"the enum by its plain name", "SELECT enum_range(NULL::secret_mood)",
                    query_failed("Catalog Error: Type with name secret_mood does not exist",
                                 line_excerpt(1, "SELECT enum_range(NULL::secret_mood)", 24))},
        FailureCase{"the enum named in a JSON structure",
                    "SELECT enum_range(from_json('null', '\"r0.main.secret_mood\"'))",
                    other_schema("r0.main.secret_mood")},
        FailureCase{"a member of a structure of the strict form",
                    "SELECT from_json_strict('{}', '{\"a\": \"r0.secret_mood\"}')",
                    other_schema("r0.secret_mood")},
        FailureCase{"an alias no file has, in json_transform",
                    "SELECT json_transform('1', '\"r1.main.t\"')", other_schema("r1.main.t")},
        FailureCase{"an input's alias, in the strict form",
                    "SELECT json_transform_strict('1', '[\"i0_0.main.t\"]')",
                    other_schema("i0_0.main.t")},
        FailureCase{"a structure the check cannot read",
                    "SELECT from_json('null', '\"r0.' || 'secret_mood\"')",
                    "“from_json” is a function that looks types up by names given as text, here "
                    "in a structure this check cannot read; a question reads only its run's "
                    "relations."}),
    CaseName{});

// The statement that runs is the server's, around the question; a statement not a query is
// named with its article.
INSTANTIATE_TEST_SUITE_P(
    Statements, QuestionFailure,
    ::testing::Values(
        FailureCase{"the running statement", "SELECT current_query()",
                    "“current_query” is a function that shows the statement the server runs "
                    "around the question; a question reads only its run's relations."},
        FailureCase{"the running statement as an error", "SELECT error(current_query())",
                    "“current_query” is a function that shows the statement the server runs "
                    "around the question; a question reads only its run's relations."},
        FailureCase{"an attach", "ATTACH 'x.duckdb' AS x",
                    "the query is not read-only: the statement is an ATTACH, and a question can "
                    "only read. Nothing was run."},
        FailureCase{"an execute", "EXECUTE p",
                    "the query is not read-only: the statement is an EXECUTE, and a question can "
                    "only read. Nothing was run."}),
    CaseName{});

std::string marked(const std::string& code) {
  return "the query contains the character U+" + code +
         ", which is refused: an agent's text is shown as it is written, and that character "
         "could change how it reads";
}

// A question's text is shown, stored and confirmed by a person as it was written: it holds
// no control character but line breaks and tabs, and no direction mark.
INSTANTIATE_TEST_SUITE_P(
    RefusedCharacters, QuestionFailure,
    ::testing::Values(
        FailureCase{"a terminal's escape and bell in a comment",
                    "select item from items where item < 2 -- \u001b[2J\u001b]0;title\u0007",
                    marked("001B")},
        FailureCase{"a bell", "SELECT 'a\u0007' FROM items", marked("0007")},
        FailureCase{"a delete", "SELECT 'a\u007F' FROM items", marked("007F")},
        FailureCase{"a next line", "SELECT item\u0085FROM items", marked("0085")},
        FailureCase{"a C1 control", "SELECT '\u009B31m' FROM items", marked("009B")},
        FailureCase{"a right-to-left override", "SELECT 'a\u202Eb' FROM items", marked("202E")},
        FailureCase{"a right-to-left isolate", "SELECT item FROM items -- \u2067x", marked("2067")},
        FailureCase{"a right-to-left mark", "SELECT \u200F item FROM items", marked("200F")},
        FailureCase{"an Arabic letter mark", "SELECT item FROM items WHERE kind = '\u061C'",
                    marked("061C")}),
    CaseName{});

// The refused call's row keeps the arguments as JSON that holds none of those characters as
// they are: each is written as its escape.
TEST_F(QuestionFailures, ARefusedCharacterIsRecordedOnlyEscaped) {
  const std::string query = "SELECT 'a\u007F\u0085\u202E' FROM items";
  EXPECT_EQ(refusal(query), marked("007F"));
  const auto rows = served_rows(ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].arguments.find("\u007F"), std::string::npos) << rows[0].arguments;
  EXPECT_EQ(rows[0].arguments.find("\u0085"), std::string::npos) << rows[0].arguments;
  EXPECT_EQ(rows[0].arguments.find("\u202E"), std::string::npos) << rows[0].arguments;
  EXPECT_NE(rows[0].arguments.find("a\\u007f\\u0085\\u202e'"), std::string::npos)
      << rows[0].arguments;
  EXPECT_EQ(json::parse(rows[0].arguments)["query"], query);
}

// DuckDB reads a number past a double's range as infinity, and answers it.
TEST_F(QuestionFailures, ANumberPastADoublesRangeIsAnswered) {
  const std::vector<json> replies = replies_to({question("select 1e400")});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0]["result"].value("isError", false)) << replies[0].dump();
  EXPECT_EQ(replies[0]["result"]["structuredContent"]["rows"], json::array({json::array({"inf"})}));
}

TEST_F(QuestionFailures, LineBreaksAndTabsOfAQuestionStand) {
  const std::vector<json> replies =
      replies_to({question("SELECT\tcount(*) AS n\r\nFROM items\n-- the run's items")});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0]["result"].value("isError", false)) << replies[0].dump();
  EXPECT_EQ(replies[0]["result"]["structuredContent"]["rows"], json::array({json::array({"5"})}));
}

// Results linked to a DuckDB file of other tables: the run gives a question nothing to read.
TEST_F(QuestionFailures, ARunWithNoRelationSaysSo) {
  const fs::path other = ws.folder() / "other.duckdb";
  write_duckdb(other, "CREATE TABLE t AS SELECT 1 AS a");
  fs::remove(results);
  fs::create_symlink(other, results);
  EXPECT_EQ(refusal("SELECT * FROM t"),
            "“t” is outside this question's scope: there is no relation this question can read.");
}

struct SchemaCopyCase {
  std::string name;
  std::string sql;  // run on the results
};

void PrintTo(const SchemaCopyCase& c, std::ostream* os) { *os << c.name; }

class AnotherSchema : public QuestionFailures,
                      public ::testing::WithParamInterface<SchemaCopyCase> {};

// What the run's relations are and what a question over them answers, as a text.
std::string answers_text(const std::vector<json>& replies) {
  std::string text;
  for (const json& reply : replies) text += text_of(reply) + "\n";
  return text;
}

TEST_P(AnotherSchema, ChangesNoRelation) {
  const std::vector<json> calls = {relations(), question("SELECT * FROM left_lines ORDER BY item"),
                                   question("SELECT * FROM right_lines ORDER BY item"),
                                   question("SELECT count(*) FROM items")};
  const std::string before = answers_text(replies_to(calls));
  write_duckdb(results, "CREATE SCHEMA s2; " + GetParam().sql);
  const std::vector<json> replies = replies_to(calls);
  ASSERT_EQ(replies.size(), calls.size());
  for (const json& reply : replies) {
    EXPECT_FALSE(reply["result"].value("isError", false)) << reply.dump();
  }
  EXPECT_EQ(answers_text(replies), before);
}

INSTANTIATE_TEST_SUITE_P(
    Results, AnotherSchema,
    ::testing::Values(
        SchemaCopyCase{"an empty copy of prepared_left",
                       "CREATE TABLE s2.prepared_left AS SELECT * FROM main.prepared_left LIMIT 0"},
        SchemaCopyCase{
            "a prepared_left of other columns",
            "CREATE TABLE s2.prepared_left (secret VARCHAR, __plc_row BIGINT); INSERT INTO "
            "s2.prepared_left VALUES ('hidden', 0)"},
        SchemaCopyCase{
            "copies of the groups and members",
            "CREATE TABLE s2.match_group AS SELECT * FROM main.match_group; CREATE TABLE "
            "s2.match_member AS SELECT * FROM main.match_member; CREATE TABLE "
            "s2.prepared_right AS SELECT * FROM main.prepared_right"}),
    CaseName{});

#if PELCRO_MEMORY_LIMIT_APPLIES
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Under an address-space limit the host set on the server, which the process answering
// questions inherits, DuckDB's memory and threads are set within what it leaves; where it
// leaves too little, each question is refused at once with the memory sentence. The server's
// standard error stays empty either way.
TEST_F(QuestionFailures, AnAddressSpaceLimitLeavingTooLittleRefusesAtOnce) {
  const fs::path errors = ws.folder() / "stderr.txt";
  LineProcess server = serve(ChildLimits{.address_space = std::uint64_t{256} << 20}, errors);
  const std::vector<json> replies = replies_to(
      {question("SELECT count(*) FROM items"), relations(), question("SELECT 1")}, server);
  ASSERT_EQ(replies.size(), 3u);
  const std::string memory =
      "out of memory: nothing was run, since it needs at least 560 MiB, more than the [0-9,]+ "
      "MiB its process may hold";
  EXPECT_THAT(text_of(replies[0]),
              ::testing::MatchesRegex("the query could not be run: " + memory + "\\."));
  EXPECT_THAT(text_of(replies[1]),
              ::testing::MatchesRegex("the relations of run run-1 could not be read: " + memory));
  EXPECT_THAT(text_of(replies[2]),
              ::testing::MatchesRegex("the query could not be run: " + memory + "\\."));
  EXPECT_EQ(file_text(errors), "");
}

TEST_F(QuestionFailures, AnAddressSpaceLimitLeavingEnoughIsFittedTo) {
  const fs::path errors = ws.folder() / "stderr.txt";
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
  LineProcess server = serve(ChildLimits{.address_space = kLimit}, errors);
  const std::vector<json> replies =
      replies_to({question("SELECT count(*) AS n FROM items"),
                  question("SELECT current_setting('memory_limit') AS m")},
                 server);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["result"]["structuredContent"]["rows"], json::array({json::array({"5"})}))
      << replies[0].dump();
  // DuckDB writes its limit in MiB below a GiB.
  const std::string limit =
      replies[1]["result"]["structuredContent"]["rows"][0][0].get<std::string>();
  EXPECT_THAT(limit, ::testing::MatchesRegex("[0-9.]+ MiB")) << limit;
  EXPECT_EQ(file_text(errors), "");
}
#endif

}  // namespace
}  // namespace pelcro::testing
