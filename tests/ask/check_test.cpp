/*
 * Runs check_question against an in-memory DuckDB session and compares, character for character,
 * either the list of relations a query reads or the full text of its refusal. One CheckFixture
 * owns the database, connection and parser for the whole process; a gtest environment builds it
 * before the first test and destroys it after the last. Most tests are name, query and outcome
 * rows fed to a single parameterized test, grouped by the rule they exercise, and small builders
 * assemble the long refusal sentences so that each wording is written once. The last tests bypass
 * the fixture and call statement_kind and through_last_token directly on text.
 */
#include "ask/check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ask/sql_tokens.hpp"
#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "support/case_name.hpp"

namespace pelcro::ask {
namespace {

// One thread: the database lives as long as the tests, and a pool of DuckDB's threads in this
// process would keep every question test beside it from forking the process for questions.
constexpr DuckDbOption kOneThread[] = {{"threads", "1"}};

// The check over a session whose readable relations are items, left_lines, right_lines,
// input_ledger and input_bank, and whose input_old is unavailable.
class CheckFixture {
 public:
  // Each member is built from the one before it, and C++ initializes members in the order they are
  // declared, not in the order of this list. Keep the declarations as database, connection,
  // parser: reordering them would hand a constructor an object that does not exist yet.
  CheckFixture()
      : db_(std::move(*DuckDbDatabase::open(":memory:", kOneThread))),
        connection_(std::move(*DuckDbConnection::connect(db_))),
        parser_(connection_) {}

  // Returns the raw result, so that outcome can render success and refusal alike as one string.
  std::expected<std::vector<std::string>, CheckRefusal> check(std::string_view query) {
    return check_question(query, parser_, readable_, unavailable_);
  }

  // The refusal's text, or the names read joined by ",".
  std::string outcome(std::string_view query) { return outcome_of(check(query)); }

  // The same over a session that has no relation to read.
  std::string outcome_without_relations(std::string_view query) {
    // Both lists are empty, so no name can be matched as readable or reported as unavailable. The
    // parser is still the shared one, which keeps the parsing identical to that of the other
    // cases.
    return outcome_of(check_question(query, parser_, {}, {}));
  }

 private:
  // Flattens both results into one string, so that a case needs a single expected value. Accepted
  // queries start with "reads:" and refusals are the sentence alone, so the two are told apart by
  // their text.
  static std::string outcome_of(
      const std::expected<std::vector<std::string>, CheckRefusal>& checked) {
    if (!checked) return refusal_text(checked.error());
    // Each name adds its own leading space: two names give "reads: items left_lines", and an
    // accepted query that reads nothing gives "reads:" with no space after it. The names keep the
    // order check_question returned, so the cases also pin its sorting.
    std::string names = "reads:";
    for (const std::string& name : *checked) names += " " + name;
    return names;
  }

  // Members are destroyed in reverse order: the parser goes first, then the connection, and the
  // database last, after everything that was built from it.
  DuckDbDatabase db_;
  DuckDbConnection connection_;
  QueryParser parser_;
  // The out-of-scope refusal lists these names in this order, not sorted, so a change here must be
  // repeated in kOutOfScopeTail.
  std::vector<std::string> readable_ = {"items", "left_lines", "right_lines", "input_ledger",
                                        "input_bank"};
  // A name paired with the reason it cannot be read. The refusal prints both, so this reason
  // appears again in the expected text of the case that reads INPUT_OLD.
  std::vector<UnavailableRelation> unavailable_ = {
      {"input_old", "old v2, which run 42 read, is not on this machine"}};
};

// One parser serves every case; it is closed when the tests end, before the process exits
// (DuckDB must not be torn down by the exit handlers, after its threads' own state).
class CheckEnvironment : public ::testing::Environment {
 public:
  // Runs once RUN_ALL_TESTS has started. The case tables are evaluated earlier, when gtest
  // registers the parameterized tests, so they may hold only text and must not call fixture().
  void SetUp() override { fixture_ = std::make_unique<CheckFixture>(); }
  // Resetting the pointer here closes DuckDB while the process is still running normally; leaving
  // it to the static's own destructor would move that to process exit.
  void TearDown() override { fixture_.reset(); }
  // Valid only between SetUp and TearDown, since the pointer is null outside that span.
  static CheckFixture& fixture() { return *fixture_; }

 private:
  // Static because the tests reach the fixture without holding the environment object, which gtest
  // keeps to itself.
  static inline std::unique_ptr<CheckFixture> fixture_;
};

// The initializer registers the environment during static initialization, before RUN_ALL_TESTS
// looks for environments to set up. gtest takes ownership of the object, so nothing here deletes
// it, and the pointer exists only to give the call a place to run.
[[maybe_unused]] ::testing::Environment* const kCheckEnvironment =
    ::testing::AddGlobalTestEnvironment(new CheckEnvironment);

CheckFixture& fixture() { return CheckEnvironment::fixture(); }

// One row of a table: the query to check and the exact string that outcome must return for it. The
// query is a std::string rather than a C string because one case holds a NUL character in its
// middle.
struct CheckCase {
  const char* name;
  std::string query;
  std::string outcome;
};

// gtest finds this overload through the namespace of CheckCase when it prints a parameter. Without
// it a listing or a failure would show the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

const std::string kEmpty = "the query is empty";
// Starts with the closing quotation mark, so a case writes the opening mark and the name before
// it: "“nope" plus this tail is the whole sentence. input_old is absent because only readable
// relations are offered.
const std::string kOutOfScopeTail =
    "” is outside this question's scope: a question reads only items, left_lines, right_lines, "
    "input_ledger, input_bank";

// `kind` with its article: "an EXPLAIN".
std::string not_read_only(std::string_view kind) {
  // The caller supplies the article because it depends on the first word of the kind: "an INSERT"
  // but "a DROP TABLE".
  return fmt::format(
      "the query is not read-only: the statement is {}, and a question can only read. Nothing "
      "was run",
      kind);
}

// Wraps a detail in the sentence shared by every query that cannot be parsed. The same wrapper is
// expected for syntax errors, a NUL character, invalid UTF-8 and nesting that is too deep, so only
// the detail tells these apart.
std::string unreadable(std::string_view detail) {
  return fmt::format(
      "the query could not be read as a single statement, so it was not run: sql parser error: "
      "{}. A query this check cannot read is refused rather than guessed at",
      detail);
}

// nested(2) gives "SELECT ((1))". The brackets are balanced, so the text is valid SQL at any depth
// and only a depth limit can refuse it. The depth must not be negative, since the cast would turn
// it into an enormous count.
std::string nested(int depth) {
  return "SELECT " + std::string(static_cast<std::size_t>(depth), '(') + "1" +
         std::string(static_cast<std::size_t>(depth), ')');
}

// Carries no state of its own. Each instantiation below adds a table to the same test body, and
// its first argument must be unique within this suite because it becomes the prefix of the test
// names.
class CheckQuestion : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckQuestion, GivesTheRelationsReadOrTheRefusal) {
  // The query is streamed into the message because the parameter prints only as its case name,
  // which does not show the text that failed.
  EXPECT_EQ(fixture().outcome(GetParam().query), GetParam().outcome) << GetParam().query;
}

// Whole-text rules. Text with no token besides semicolons is empty, and trailing semicolons add no
// statement. Statements are counted before their kind is judged, so a SELECT followed by a DROP is
// refused for being two. Nesting of 50 passes and 51 does not, yet 60 brackets inside a string or
// a comment count for nothing. The NUL case passes its length, 8 + 1 + 18 = 27, because a plain C
// string would end at "SELECT 1" and be accepted. 1e400 exceeds a double's range but is still
// readable.
INSTANTIATE_TEST_SUITE_P(
    Statements, CheckQuestion,
    ::testing::Values(
        CheckCase{"empty text", "", kEmpty}, CheckCase{"only white space", " \t\n ", kEmpty},
        CheckCase{"only semicolons", ";;", kEmpty},
        CheckCase{"only a line comment", "-- nothing here", kEmpty},
        CheckCase{"only a block comment", "/* nothing */", kEmpty},
        CheckCase{"one trailing semicolon", "SELECT 1;", "reads:"},
        CheckCase{"two trailing semicolons", "SELECT 1;;", "reads:"},
        CheckCase{"two statements", "SELECT 1; SELECT 2",
                  "the query holds 2 statements; a question is one query that only reads"},
        CheckCase{"a read and a write", "SELECT * FROM items; DROP TABLE items",
                  "the query holds 2 statements; a question is one query that only reads"},
        CheckCase{"syntax error", "SELEC 1", unreadable("syntax error at or near \"SELEC\"")},
        CheckCase{"unterminated string", "SELECT 'abc",
                  unreadable("unterminated quoted string at or near \"'abc\"")},
        CheckCase{"NUL", std::string("SELECT 1\0; DROP TABLE items", 27),
                  unreadable("the text holds a NUL character")},
        CheckCase{"nesting of 50", nested(50), "reads:"},
        CheckCase{"nesting of 51", nested(51), unreadable("recursion limit exceeded")},
        CheckCase{"brackets in strings do not nest",
                  "SELECT '" + std::string(60, '(') + "' -- " + std::string(60, '[') + "\n",
                  "reads:"},
        CheckCase{"text that is not UTF-8", "SELECT '\xff' FROM items",
                  unreadable("Invalid Input Error: Invalid unicode (byte sequence mismatch) "
                             "detected in value construction")},
        CheckCase{"TABLE(expression) is a syntax error", "SELECT * FROM TABLE(x)",
                  unreadable("syntax error at or near \"TABLE\"")},
        CheckCase{"a number past a double's range", "SELECT 1e400, -1e400 FROM items",
                  "reads: items"}),
    pelcro::testing::CaseName{});

// The refusal names the statement by its leading words, in capitals however they were typed.
// CREATE, DROP and ALTER keep the kind of object, while OR REPLACE, TEMP and IF EXISTS are
// dropped, and a WITH clause or a comment in front is passed over to reach the real verb.
// DESCRIBE, SHOW, SUMMARIZE and EXPLAIN are refused as well, although they change no data: the
// accepted forms are queries such as SELECT, VALUES and a bare FROM.
INSTANTIATE_TEST_SUITE_P(
    NotReadOnly, CheckQuestion,
    ::testing::Values(
        CheckCase{"explain", "EXPLAIN SELECT 1", not_read_only("an EXPLAIN")},
        CheckCase{"create or replace temp view", "CREATE OR REPLACE TEMP VIEW v AS SELECT 1",
                  not_read_only("a CREATE VIEW")},
        CheckCase{"drop table if exists", "DROP TABLE IF EXISTS t", not_read_only("a DROP TABLE")},
        CheckCase{"insert after a with clause",
                  "WITH t AS (SELECT 1) INSERT INTO x SELECT * FROM t", not_read_only("an INSERT")},
        CheckCase{"insert", "insert into items values (1)", not_read_only("an INSERT")},
        CheckCase{"update", "UPDATE items SET kind = 'x'", not_read_only("an UPDATE")},
        CheckCase{"delete", "DELETE FROM items", not_read_only("a DELETE")},
        CheckCase{"set", "SET threads = 1", not_read_only("a SET")},
        CheckCase{"reset", "RESET threads", not_read_only("a RESET")},
        CheckCase{"pragma", "PRAGMA version", not_read_only("a PRAGMA")},
        CheckCase{"attach", "ATTACH 'x.duckdb' AS x", not_read_only("an ATTACH")},
        CheckCase{"detach", "DETACH r0", not_read_only("a DETACH")},
        CheckCase{"copy", "COPY items TO 'out.csv'", not_read_only("a COPY")},
        CheckCase{"install", "INSTALL httpfs", not_read_only("an INSTALL")},
        CheckCase{"load", "LOAD httpfs", not_read_only("a LOAD")},
        CheckCase{"call", "CALL pragma_version()", not_read_only("a CALL")},
        CheckCase{"describe", "DESCRIBE items", not_read_only("a DESCRIBE")},
        CheckCase{"show", "SHOW items", not_read_only("a SHOW")},
        CheckCase{"summarize", "SUMMARIZE items", not_read_only("a SUMMARIZE")},
        CheckCase{"create with a comment first", "/* x */ create table t (a int)",
                  not_read_only("a CREATE TABLE")},
        CheckCase{"analyze", "ANALYZE", not_read_only("an ANALYZE")},
        CheckCase{"execute", "EXECUTE p", not_read_only("an EXECUTE")},
        CheckCase{"alter", "ALTER TABLE items RENAME TO x", not_read_only("an ALTER TABLE")},
        CheckCase{"use", "USE memory", not_read_only("a USE")}),
    pelcro::testing::CaseName{});

// Names match without regard to case, are reported in the relation's own spelling, once each, and
// sorted by bytes. A relation of a refused form wins over an unknown name: "nope, main.items" is
// refused for main.items although nope comes first. A call is judged before its qualifier, so
// main.read_csv is a table function and not another schema. Unsupported forms are quoted as DuckDB
// prints them, cut to 40 characters: "items PIVOT (count_star() FOR (kind) IN " is exactly 40 with
// its final space. A quoted file name is treated as an ordinary unknown relation.
INSTANTIATE_TEST_SUITE_P(
    Relations, CheckQuestion,
    ::testing::Values(
        CheckCase{"no relation", "SELECT 1", "reads:"},
        CheckCase{"a plain name in capitals", "SELECT * FROM ITEMS", "reads: items"},
        CheckCase{"a quoted name", "SELECT * FROM \"Items\"", "reads: items"},
        CheckCase{"a name read twice", "SELECT * FROM items a, items b", "reads: items"},
        CheckCase{"sorted by bytes", "SELECT * FROM right_lines, input_bank, items",
                  "reads: input_bank items right_lines"},
        CheckCase{"a subquery in an expression",
                  "SELECT (SELECT count(*) FROM left_lines) FROM items WHERE item IN (SELECT item "
                  "FROM right_lines)",
                  "reads: items left_lines right_lines"},
        CheckCase{"a derived table and a join",
                  "SELECT * FROM (SELECT * FROM items) i JOIN left_lines l USING (item)",
                  "reads: items left_lines"},
        CheckCase{"a lateral subquery", "SELECT * FROM items i, LATERAL (SELECT i.item)",
                  "reads: items"},
        CheckCase{"both sides of a set operation",
                  "SELECT item FROM left_lines UNION SELECT item FROM right_lines ORDER BY 1 "
                  "LIMIT (SELECT count(*) FROM items)",
                  "reads: items left_lines right_lines"},
        CheckCase{"values", "VALUES (1), ((SELECT count(*) FROM items))", "reads: items"},
        CheckCase{"FROM first", "FROM items", "reads: items"},
        CheckCase{"a CTE in any case", "WITH X AS (SELECT * FROM items) SELECT * FROM x",
                  "reads: items"},
        CheckCase{"another schema", "SELECT * FROM main.items",
                  "“main.items” names another database or schema; a question reads only its run's "
                  "relations"},
        CheckCase{"another database", "SELECT * FROM r0.main.match_group",
                  "“r0.main.match_group” names another database or schema; a question reads "
                  "only its run's relations"},
        CheckCase{"a table function", "SELECT * FROM read_csv('f.csv')",
                  "“read_csv” is a table function; a question reads only its run's relations, "
                  "by name"},
        CheckCase{"arguments before parts", "SELECT * FROM main.read_csv('f.csv')",
                  "“main.read_csv” is a table function; a question reads only its run's "
                  "relations, by name"},
        CheckCase{"unnest", "SELECT * FROM UNNEST([1, 2, 3])",
                  "“unnest(main.list_value(1, 2, 3))” is not supported in a question"},
        CheckCase{"a lateral unnest", "SELECT * FROM items i, unnest([i.item]) u",
                  "“unnest(main.list_value(i.item)) AS u” is not supported in a question"},
        CheckCase{"a pivot cut at 40 characters",
                  "SELECT * FROM items PIVOT (count(*) FOR kind IN ('exact'))",
                  "“items PIVOT (count_star() FOR (kind) IN ” is not supported in a question"},
        CheckCase{"a pivot statement", "PIVOT items ON kind IN ('exact') USING count(*)",
                  "“items PIVOT (count_star() FOR (kind) IN ” is not supported in a question"},
        CheckCase{"kind before name", "SELECT * FROM nope, main.items",
                  "“main.items” names another database or schema; a question reads only its "
                  "run's relations"},
        CheckCase{"out of scope", "SELECT * FROM nope", "“nope" + kOutOfScopeTail},
        CheckCase{"a file name", "SELECT * FROM 'f.csv'", "“f.csv" + kOutOfScopeTail},
        CheckCase{"a name holding a line feed, shown", "SELECT * FROM \"a\nb\"",
                  "“a\u23CEb" + kOutOfScopeTail},
        CheckCase{"unavailable, by its own name", "SELECT * FROM INPUT_OLD",
                  "input_old is unavailable: old v2, which run 42 read, is not on this machine. "
                  "The live source is never queried in its place"},
        CheckCase{"first failing name", "SELECT * FROM items, nope, input_old",
                  "“nope" + kOutOfScopeTail}),
    pelcro::testing::CaseName{});

// The second argument is a verb phrase completing "is a function that", so it must start with a
// verb in the third person: "stats" with "reads the database files' statistics" makes the full
// refusal.
std::string refused_function(std::string_view name, std::string_view reach) {
  return fmt::format("“{}” is a function that {}; a question reads only its run's relations", name,
                     reach);
}

// These are built once because many cases expect the same text. The function is given in lower
// case and without a qualifier, as the refusal does however the call was written:
// JSON_SERIALIZE_PLAN, a quoted mixed-case spelling and a method call all yield this string.
const std::string kPlans = refused_function("json_serialize_plan", "plans SQL text");
// The cases that call pg_catalog.pg_get_viewdef and system.pg_catalog.pg_get_viewdef both expect
// this text, so a qualifier neither hides the function nor appears in the message.
const std::string kViewSql = refused_function("pg_get_viewdef", "reads the catalog");
// One case pairs stats(1) with the unknown relation nope and still expects this text: functions
// are judged before relation names are matched. Another selects a plain column named stats and is
// accepted, since only a call counts.
const std::string kStatistics = refused_function("stats", "reads the database files' statistics");
// Expected even when the call is an argument of error(...), because the whole expression tree is
// searched. Session functions such as current_setting, current_database and version are accepted
// beside it, so the rule does not cover all functions that describe the session.
const std::string kRunningStatement =
    refused_function("current_query", "shows the statement the server runs around the question");

// Wherever a function is called, in whatever case or schema it is named.
INSTANTIATE_TEST_SUITE_P(
    Functions, CheckQuestion,
    ::testing::Values(
        CheckCase{"in the select list", "SELECT json_serialize_plan('SELECT 1')", kPlans},
        CheckCase{"in capitals", "SELECT JSON_SERIALIZE_PLAN('SELECT 1')", kPlans},
        CheckCase{"quoted", "SELECT \"Json_Serialize_Plan\"('SELECT 1')", kPlans},
        CheckCase{"under a schema", "SELECT pg_catalog.pg_get_viewdef(1)", kViewSql},
        CheckCase{"under a database and a schema", "SELECT system.pg_catalog.pg_get_viewdef(1)",
                  kViewSql},
        CheckCase{"called as a method", "SELECT ('SELECT 1').json_serialize_plan()", kPlans},
        CheckCase{"in a lambda", "SELECT list_transform([1], lambda x: stats(x))", kStatistics},
        CheckCase{"in a filter of an aggregate",
                  "SELECT count(*) FILTER (WHERE pg_get_viewdef(1) IS NULL) FROM items", kViewSql},
        CheckCase{"in a window's order",
                  "SELECT row_number() OVER (ORDER BY stats(item)) FROM items", kStatistics},
        CheckCase{"in a join condition",
                  "SELECT 1 FROM items i JOIN left_lines l ON json_serialize_plan(i.kind) = ''",
                  kPlans},
        CheckCase{"in a derived table's where",
                  "SELECT * FROM (SELECT * FROM items WHERE stats(item) <> '') s", kStatistics},
        CheckCase{"in a CTE", "WITH t AS (SELECT pg_get_viewdef(1) AS v) SELECT * FROM t",
                  kViewSql},
        CheckCase{"before the names are matched", "SELECT stats(1) FROM nope", kStatistics},
        CheckCase{"the statistics probe",
                  "SELECT min(t), max(t) FROM (SELECT unnest(range(-2000,2000)) AS t) WHERE "
                  "json_serialize_plan('SELECT 1 FROM r0.column_result WHERE delta = ' || t, "
                  "optimize := true) NOT LIKE '%LOGICAL_EMPTY_RESULT%'",
                  kPlans},
        CheckCase{"a column named like a function is no call", "SELECT stats, query FROM items",
                  "reads: items"},
        CheckCase{"the session's own settings and names",
                  "SELECT current_setting('threads'), current_database(), current_schema, "
                  "version()",
                  "reads:"},
        CheckCase{"the statement that runs", "SELECT current_query()", kRunningStatement},
        CheckCase{"the statement that runs, as an error", "SELECT error(current_query())",
                  kRunningStatement},
        CheckCase{"a table function that runs SQL text", "SELECT * FROM query('SELECT 1')",
                  "“query” is a table function; a question reads only its run's relations, by "
                  "name"}),
    pelcro::testing::CaseName{});

// The name is shown with its parts joined by dots and without quotes, so "r0"."main"."t" is
// expected as r0.main.t. For a nested type only the qualified part is named: a list, an array, a
// struct member and a map value of r0.main.t all produce the same text. A type without a
// qualifier, such as secret_mood, passes.
std::string other_schema(std::string_view name) {
  return fmt::format(
      "“{}” names another database or schema; a question reads only its run's relations", name);
}

// A type named under a catalog or schema is looked up there, where the attached files declare
// theirs: it is refused wherever the question names it, as a relation of another schema is.
INSTANTIATE_TEST_SUITE_P(
    Types, CheckQuestion,
    ::testing::Values(
        CheckCase{"a file's enum", "SELECT enum_range(NULL::r0.main.secret_mood)",
                  other_schema("r0.main.secret_mood")},
        CheckCase{"under a schema", "SELECT 'x'::main.t", other_schema("main.t")},
        CheckCase{"in a cast", "SELECT CAST(kind AS r1.main.t) FROM items",
                  other_schema("r1.main.t")},
        CheckCase{"in a try cast", "SELECT TRY_CAST(kind AS s.t) FROM items", other_schema("s.t")},
        CheckCase{"a list of it", "SELECT []::r0.main.t[]", other_schema("r0.main.t")},
        CheckCase{"an array of it", "SELECT NULL::r0.main.t[2]", other_schema("r0.main.t")},
        CheckCase{"a struct's member", "SELECT NULL::STRUCT(a INTEGER, b r0.main.t)",
                  other_schema("r0.main.t")},
        CheckCase{"a map's value", "SELECT NULL::MAP(INTEGER, r0.main.t)",
                  other_schema("r0.main.t")},
        CheckCase{"quoted", "SELECT NULL::\"r0\".\"main\".\"t\"", other_schema("r0.main.t")},
        CheckCase{"in a subquery", "SELECT (SELECT NULL::r0.main.t) FROM items",
                  other_schema("r0.main.t")},
        CheckCase{"before the names are matched", "SELECT NULL::r0.main.t FROM nope",
                  other_schema("r0.main.t")},
        CheckCase{"a plain name is the session's own",
                  "SELECT NULL::secret_mood, 1::INTEGER, 1::DECIMAL(3, 1), 'a'::VARCHAR, "
                  "[]::INTEGER[] FROM items",
                  "reads: items"}),
    pelcro::testing::CaseName{});

// Expected when the structure argument is not one literal, is not strict JSON (a trailing comma is
// enough), holds text that is more than one type, or nests too deeply. The message can name only
// the function, since no type name was established. In the case that joins '"r0.' and 'secret_t"'
// with ||, the check does not evaluate the expression to find the name.
std::string unjudged_structure(std::string_view function) {
  return refused_function(
      function,
      "looks types up by names given as text, here in a structure this check cannot read");
}

// deep_structure(2) gives [["INTEGER"]], a list of lists of a plain type. The innermost type is
// acceptable, so the depth alone decides: 50 brackets are read and 51 are refused, the same
// boundary as for nested SQL. The depth must not be negative.
std::string deep_structure(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "\"INTEGER\"" +
         std::string(static_cast<std::size_t>(depth), ']');
}

// A JSON structure names types by text, each looked up as a cast's type is: each is judged as
// the cast's is, and a structure this check cannot read as DuckDB would is refused by name.
INSTANTIATE_TEST_SUITE_P(
    TypesByText, CheckQuestion,
    ::testing::Values(
        CheckCase{"a file's enum", "SELECT enum_range(from_json('null', '\"r0.main.secret_t\"'))",
                  other_schema("r0.main.secret_t")},
        CheckCase{"the strict form", "SELECT from_json_strict(kind, '\"r1.t\"') FROM items",
                  other_schema("r1.t")},
        CheckCase{"json_transform", "SELECT json_transform('1', '\"i0_0.main.t\"')",
                  other_schema("i0_0.main.t")},
        CheckCase{"its strict form", "SELECT JSON_TRANSFORM_STRICT('1', '\"r0.t\"')",
                  other_schema("r0.t")},
        CheckCase{"a member of an object", "SELECT from_json('{}', '{\"a\": \"r0.secret_s\"}')",
                  other_schema("r0.secret_s")},
        CheckCase{"the element of a list", "SELECT from_json('[]', '[[\"r0.t\"]]')",
                  other_schema("r0.t")},
        CheckCase{"inside a type's text",
                  "SELECT from_json('{}', '\"STRUCT(a INTEGER, b MAP(VARCHAR, r0.main.t))\"')",
                  other_schema("r0.main.t")},
        CheckCase{"quoted", "SELECT from_json('{}', '\"\\\"r0\\\".secret_s\"')",
                  other_schema("r0.secret_s")},
        CheckCase{"written with a JSON escape", "SELECT from_json('{}', '\"r0\\u002emain.t\"')",
                  other_schema("r0.main.t")},
        CheckCase{"called as a method", "SELECT ('null').from_json('\"r0.t\"')",
                  other_schema("r0.t")},
        CheckCase{"in a subquery's filter",
                  "SELECT * FROM items WHERE item IN (SELECT 1 WHERE from_json('1', "
                  "'\"r0.t\"') IS NULL)",
                  other_schema("r0.t")},
        CheckCase{"plain types, and keys holding a dot",
                  "SELECT from_json('{}', '{\"a.b\": \"INTEGER\", \"c\": [\"DECIMAL(3, 1)\"], "
                  "\"d\": \"STRUCT(x VARCHAR)\"}'), from_json(kind, '\"secret_t\"') FROM items",
                  "reads: items"},
        CheckCase{"a type text with a dot that is no name",
                  "SELECT from_json('1', '\"INTEGER /* . */\"')", "reads:"},
        CheckCase{"a structure that is not a literal",
                  "SELECT from_json('null', '\"r0.' || 'secret_t\"')",
                  unjudged_structure("from_json")},
        CheckCase{"a structure DuckDB reads and JSON does not",
                  "SELECT json_transform('{}', '{\"a\": \"r0.t\",}')",
                  unjudged_structure("json_transform")},
        CheckCase{"a type text that is not one type",
                  "SELECT from_json('1', '\"INTEGER, b r0.t\"')", unjudged_structure("from_json")},
        CheckCase{"a structure nested 50 deep",
                  "SELECT from_json('1', '" + deep_structure(50) + "')", "reads:"},
        CheckCase{"a structure nested 51 deep",
                  "SELECT from_json('1', '" + deep_structure(51) + "')",
                  unjudged_structure("from_json")},
        CheckCase{"too few arguments is DuckDB's to refuse", "SELECT from_json('1')", "reads:"}),
    pelcro::testing::CaseName{});

TEST(CheckQuestion, ASessionWithoutRelationsSaysSo) {
  // With nothing to list, the refusal ends in a different clause from kOutOfScopeTail instead of
  // printing an empty list.
  EXPECT_EQ(fixture().outcome_without_relations("SELECT * FROM t"),
            "“t” is outside this question's scope: there is no relation this question can read");
  // An empty scope does not block a query that needs no relation.
  EXPECT_EQ(fixture().outcome_without_relations("SELECT 1"), "reads:");
}

// DuckDB reads a PIVOT without an IN list as a statement per pivoted column, then the query.
INSTANTIATE_TEST_SUITE_P(
    Pivots, CheckQuestion,
    ::testing::Values(
        CheckCase{"a pivot statement without an IN list", "PIVOT items ON kind USING count(*)",
                  "“PIVOT items ON kind USING count(*)” is not supported in a question"},
        CheckCase{"on two columns", "pivot items on reason, kind using count(*)",
                  "“pivot items on reason, kind using count(” is not supported in a question"},
        CheckCase{"pivot_wider", "PIVOT_WIDER items ON kind",
                  "“PIVOT_WIDER items ON kind” is not supported in a question"},
        CheckCase{"after a with clause", "WITH t AS (SELECT 1 AS k) PIVOT t ON k",
                  "“PIVOT t ON k” is not supported in a question"},
        CheckCase{"in a derived table",
                  "SELECT * FROM (PIVOT items ON kind USING count(*)) p, left_lines",
                  "“PIVOT items ON kind USING count(*)” is not supported in a question"},
        CheckCase{"in a scalar subquery", "SELECT (SELECT 1 FROM (PIVOT items ON kind) p)",
                  "“PIVOT items ON kind” is not supported in a question"},
        CheckCase{"cut at 40 characters",
                  "PIVOT items ON kind, reason USING count(*), sum(left_lines) GROUP BY run_id",
                  "“PIVOT items ON kind, reason USING count(” is not supported in a question"},
        CheckCase{"with another statement", "SELECT 1; PIVOT items ON kind USING count(*)",
                  "the query holds 2 statements; a question is one query that only reads"},
        CheckCase{"a pivot named in a string is none", "SELECT 'PIVOT'; SELECT 2",
                  "the query holds 2 statements; a question is one query that only reads"}),
    pelcro::testing::CaseName{});

// A CTE hides a relation only where DuckDB resolves the name to it.
INSTANTIATE_TEST_SUITE_P(
    ScopedCtes, CheckQuestion,
    ::testing::Values(
        CheckCase{"a CTE hides its name in the query",
                  "WITH items AS (SELECT 1 AS item) SELECT * FROM items", "reads:"},
        CheckCase{"a CTE's own body reads the relation",
                  "WITH items AS (SELECT * FROM items) SELECT * FROM items", "reads: items"},
        CheckCase{"a CTE in a subquery does not hide the outer relation",
                  "SELECT * FROM items, (WITH items AS (SELECT 1) SELECT * FROM items) s",
                  "reads: items"},
        CheckCase{"an enclosing CTE is seen by subqueries",
                  "WITH items AS (SELECT 1 AS item) SELECT * FROM left_lines WHERE item IN "
                  "(SELECT item FROM items)",
                  "reads: left_lines"},
        CheckCase{"an earlier CTE is seen by a later one",
                  "WITH a AS (SELECT 1), b AS (SELECT * FROM a) SELECT * FROM b", "reads:"},
        CheckCase{"a later CTE is not seen by an earlier one",
                  "WITH a AS (SELECT * FROM input_bank), input_bank AS (SELECT 1) SELECT * FROM a",
                  "reads: input_bank"},
        CheckCase{"not even under recursive",
                  "WITH RECURSIVE a AS (SELECT * FROM input_bank), input_bank AS (SELECT 1) "
                  "SELECT * FROM a",
                  "reads: input_bank"},
        CheckCase{"a recursive self-reference",
                  "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 3) "
                  "SELECT * FROM t",
                  "reads:"},
        CheckCase{"a recursive anchor reads the relation",
                  "WITH RECURSIVE items AS (SELECT * FROM items UNION ALL SELECT * FROM items) "
                  "SELECT 1",
                  "reads: items"},
        CheckCase{"ASCII case only", "WITH input_ban\u212A AS (SELECT 1) SELECT * FROM input_bank",
                  "reads: input_bank"},
        CheckCase{"a CTE of another case hides the name",
                  "WITH INPUT_BANK AS (SELECT 1) SELECT * FROM input_bank", "reads:"}),
    pelcro::testing::CaseName{});

// Each text is over four million characters and puts its bulk in a different place: a string
// literal, a comment and open brackets. The outcomes must equal those of short queries, so size
// alone is no ground for refusal.
TEST(CheckQuestion, AFourMebibyteTextIsCheckedWithoutHarm) {
  const std::size_t size = 4 * 1024 * 1024;
  // The literal is one token whatever its length, and the relation after it must still be found.
  EXPECT_EQ(fixture().outcome("SELECT '" + std::string(size, 'x') + "' FROM items"),
            "reads: items");
  // The relation comes before the long comment, and the refusal must quote only main.items, with
  // none of the comment that follows it.
  EXPECT_EQ(fixture().outcome("SELECT 1 FROM main.items /*" + std::string(size, '*') + "*/"),
            "“main.items” names another database or schema; a question reads only its run's "
            "relations");
  // The brackets are never closed, yet the expected detail is the depth limit and not a syntax
  // error. The limit therefore has to act before the nesting is followed to its end, since
  // recursing once per bracket could exhaust the stack.
  EXPECT_EQ(fixture().outcome("SELECT " + std::string(size, '(')),
            unreadable("recursion limit exceeded"));
}

// Calls statement_kind directly, so the kind comes back without the article that the refusal puts
// before it. INTO is dropped but OVERWRITE is kept, and EXPLAIN ANALYZE stays EXPLAIN because the
// first naming word decides. Text made only of skipped words, like empty text, falls back to
// STATEMENT.
TEST(StatementKind, SkipsTheWordsThatDoNotNameIt) {
  struct Case {
    std::string text;
    std::string kind;
  };
  // The WITH RECURSIVE row has a column list, MATERIALIZED and two CTEs, so skipping the clause
  // means passing over bracketed bodies and the comma between them until DELETE is reached at the
  // outer level.
  for (const Case& c : std::vector<Case>{
           {"CREATE OR REPLACE TEMP VIEW v AS SELECT 1", "CREATE VIEW"},
           {"create temporary table if not exists t (a int)", "CREATE TABLE"},
           {"DROP VIEW IF EXISTS v", "DROP VIEW"},
           {"INSERT OVERWRITE t SELECT 1", "INSERT OVERWRITE"},
           {"INSERT INTO t VALUES (1)", "INSERT"},
           {"WITH RECURSIVE a (x) AS MATERIALIZED (SELECT 1), b AS (SELECT 2) DELETE FROM t",
            "DELETE"},
           {"-- a comment\n  explain analyze select 1", "EXPLAIN"},
           {"OR IF NOT", "STATEMENT"},
           {"", "STATEMENT"}}) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed text
    // identifies the row, since these rows have no names.
    EXPECT_EQ(statement_kind(c.text), c.kind) << c.text;
  }
}

// Semicolons, white space and comments after the last token are cut, while white space before the
// first token is kept: "  SELECT 1  " becomes "  SELECT 1". Text without a token other than
// semicolons becomes empty.
TEST(ThroughLastToken, CutsWhatFollowsTheStatement) {
  struct Case {
    std::string text;
    std::string cut;
  };
  for (const Case& c : std::vector<Case>{{"SELECT 1;", "SELECT 1"},
                                         {"SELECT 1;\n;", "SELECT 1"},
                                         {"SELECT 1; -- x", "SELECT 1"},
                                         {"SELECT 1 /* a /* nested */ comment */ ;", "SELECT 1"},
                                         {"SELECT '--;' AS a ;", "SELECT '--;' AS a"},
                                         {"SELECT \"a;--\" FROM t;", "SELECT \"a;--\" FROM t"},
                                         {"SELECT $$;--$$;", "SELECT $$;--$$"},
                                         {"SELECT $tag$ $$ ; $tag$ ;", "SELECT $tag$ $$ ; $tag$"},
                                         {"SELECT E'it\\'s;' ;", "SELECT E'it\\'s;'"},
                                         {"SELECT 'it''s' -- trailing", "SELECT 'it''s'"},
                                         {"  SELECT 1  ", "  SELECT 1"},
                                         {";;", ""}}) {
    EXPECT_EQ(through_last_token(c.text), c.cut) << c.text;
  }
}

}  // namespace
}  // namespace pelcro::ask
