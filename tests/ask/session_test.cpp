/*
 * These tests check the query session that a group of DuckDB run files is opened into. A test
 * writes small result and snapshot files for one or two runs into its workspace, often alters them
 * with SQL, and opens a session over them. It then compares the session's relations (names,
 * columns, row counts) with expected values and runs queries over its connection to see the rows
 * themselves. Further tests cover sessions that must fail, the wording of their errors, the SQL
 * text helpers, and a session's refusal of file access and setting changes. Many checks pick
 * relations by position, so they depend on the order items, left_lines, right_lines, then the
 * inputs.
 */
#include "ask/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ask/check.hpp"
#include "ask_workspace.hpp"
#include "support/case_name.hpp"
#include "support/file_bytes.hpp"

namespace pelcro::ask {
namespace {

using pelcro::testing::CaseName;
using pelcro::testing::write_duckdb;
using pelcro::testing::write_results;
using Columns = std::vector<std::pair<std::string, std::string>>;

// The order of the pairs matters, since the vectors are compared element by element. The last two
// entries are integer columns of items, not the relations that bear the same names.
const Columns kItemsColumns = {{"run_id", "VARCHAR"},     {"item", "BIGINT"},
                               {"reason", "VARCHAR"},     {"kind", "VARCHAR"},
                               {"left_lines", "INTEGER"}, {"right_lines", "INTEGER"}};

class AskSessionTest : public pelcro::testing::AskWorkspace {
 protected:
  // Opens a session that is expected to succeed, with the same settings for each caller. Tests
  // that expect a failure, or that pass a CatalogChecks, call attach_ask_database themselves so
  // that they can look at the result before using it.
  AskSession open(std::span<const SessionRun> runs,
                  std::vector<UnavailableRelation> unavailable = {}) {
    auto session = attach_ask_database(runs, std::move(unavailable),
                                       AskSettings{default_memory_limit(), 2, std::nullopt});
    EXPECT_TRUE(session) << describe_error(session.error());
    return std::move(*session);
  }

  // Every row of a query on the session, each cell as text ("NULL" for null).
  static std::vector<std::vector<std::string>> rows(AskSession& session, const std::string& sql) {
    // The query is placed in a subquery so that COLUMNS(*) can cast each of its columns to
    // VARCHAR, whatever their number and types. It must therefore be a single SELECT without a
    // closing semicolon. Expected values are DuckDB's text forms, so a DECIMAL(12,2) of two and a
    // half reads as 2.50.
    auto statement = session.connection().prepare("SELECT COLUMNS(*)::VARCHAR FROM (" + sql + ")");
    EXPECT_TRUE(statement) << statement.error().message;
    auto result = statement->execute();
    EXPECT_TRUE(result) << result.error().message;
    std::vector<std::vector<std::string>> out;
    while (true) {
      auto chunk = result->next_chunk();
      if (!chunk || !*chunk) break;
      for (std::uint64_t row = 0; row < (*chunk)->size(); ++row) {
        std::vector<std::string> cells;
        for (std::uint64_t c = 0; c < (*chunk)->column_count(); ++c) {
          DuckDbColumn column = (*chunk)->column(c);
          // A null cell becomes the word NULL, so a string column that really holds that word
          // would look the same here. The text is copied into a string of its own because the
          // chunk is gone before the rows are compared.
          cells.push_back(column.is_null(row) ? "NULL" : std::string(column.text(row)));
        }
        out.push_back(std::move(cells));
      }
    }
    return out;
  }

  static std::vector<std::string> names(const AskSession& session) {
    std::vector<std::string> out;
    for (const Relation& relation : session.relations()) out.push_back(relation.name);
    return out;
  }
};

TEST_F(AskSessionTest, OneRunWithResults) {
  const std::vector<SessionRun> runs = {{"42", write_results(ws, "42", 3), {}}};
  AskSession session = open(runs);
  // This is an ASSERT because the checks below index the relations: with a name missing, they
  // would read past the end or describe the wrong relation.
  ASSERT_EQ(names(session), (std::vector<std::string>{"items", "left_lines", "right_lines"}));
  const Relation& items = session.relations()[0];
  EXPECT_EQ(items.rows, 3u);
  EXPECT_EQ(items.columns, kItemsColumns);
  EXPECT_EQ(session.relations()[1].rows, 3u);
  EXPECT_EQ(session.relations()[1].columns, (Columns{{"run_id", "VARCHAR"},
                                                     {"item", "BIGINT"},
                                                     {"reason", "VARCHAR"},
                                                     {"role", "VARCHAR"},
                                                     {"ref", "VARCHAR"},
                                                     {"amount", "DECIMAL(12,2)"}}));
  EXPECT_EQ(rows(session, "SELECT * FROM items ORDER BY item LIMIT 1"),
            (std::vector<std::vector<std::string>>{
                {"42", "0", "excluded_by_filter", "exact", "1", "1"}}));
  // The prepared values sit on the line of their own item: item 2 of the right side carries R2 and
  // 2.50. A join that matched the wrong prepared row would show the values of another line.
  EXPECT_EQ(
      rows(session, "SELECT * FROM right_lines WHERE item = 2"),
      (std::vector<std::vector<std::string>>{{"42", "2", "missing_key", "member", "R2", "2.50"}}));
}

// Runs whose tables differ must still fit in one view. The view has the columns of both, and a run
// without a given column yields null there: run a has no note, so its line reads NULL while run
// b's reads n. The row count is the sum over the runs, 2 + 3 = 5.
TEST_F(AskSessionTest, TwoRunsAreCombinedByColumnName) {
  write_results(ws, "a", 2);
  write_results(ws, "b", 3);
  // Run b's left side has a column that run a's lacks.
  write_duckdb(ws.folder() / "runs" / "b" / "results.duckdb",
               "ALTER TABLE prepared_left ADD COLUMN note VARCHAR DEFAULT 'n'");
  const std::vector<SessionRun> runs = {{"a", ws.folder() / "runs/a/results.duckdb", {}},
                                        {"b", ws.folder() / "runs/b/results.duckdb", {}}};
  AskSession session = open(runs);
  EXPECT_EQ(session.relations()[0].rows, 5u);
  EXPECT_EQ(rows(session, "SELECT run_id, count(*) FROM items GROUP BY ALL ORDER BY 1"),
            (std::vector<std::vector<std::string>>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(rows(session, "SELECT run_id, note FROM left_lines WHERE item = 0 ORDER BY 1"),
            (std::vector<std::vector<std::string>>{{"a", "NULL"}, {"b", "n"}}));
}

// A run may come without a results file. The session then has only the views of its inputs, each
// with run_id put before the snapshot's own columns, and the list of unavailable relations comes
// back just as it was handed in.
TEST_F(AskSessionTest, UnavailableResultsLeaveOnlyTheInputs) {
  const auto input = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 7 AS amount");
  const std::vector<UnavailableRelation> unavailable = {
      {"items", "gone"}, {"left_lines", "gone"}, {"right_lines", "gone"}};
  const std::vector<SessionRun> runs = {{"42", std::nullopt, {{"input_bank", input}}}};
  AskSession session = open(runs, unavailable);
  EXPECT_EQ(names(session), std::vector<std::string>{"input_bank"});
  EXPECT_EQ(session.relations()[0].columns,
            (Columns{{"run_id", "VARCHAR"}, {"amount", "INTEGER"}}));
  EXPECT_EQ(session.unavailable(), unavailable);
}

// A results file that lacks match_group empties the whole session. The snapshot beside it is
// readable and would give input_bank by itself, yet it is left out too.
TEST_F(AskSessionTest, ResultsWithoutMatchGroupGiveNothingInputsIncluded) {
  const auto results = ws.run_folder("42") / "results.duckdb";
  write_duckdb(results, "CREATE TABLE other AS SELECT 1 AS a");
  const auto input = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 7 AS amount");
  const std::vector<SessionRun> runs = {{"42", results, {{"input_bank", input}}}};
  EXPECT_TRUE(open(runs).relations().empty());
}

// The lines of a side come from the group members, and the prepared table only adds columns to
// them. Without prepared_right the two right lines remain, with just the four columns that do not
// depend on it.
TEST_F(AskSessionTest, ASideWithoutItsPreparedTableHasFourColumns) {
  const auto results = write_results(ws, "42", 2);
  write_duckdb(results, "DROP TABLE prepared_right");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  AskSession session = open(runs);
  EXPECT_EQ(
      session.relations()[2].columns,
      (Columns{
          {"run_id", "VARCHAR"}, {"item", "BIGINT"}, {"reason", "VARCHAR"}, {"role", "VARCHAR"}}));
  EXPECT_EQ(session.relations()[2].rows, 2u);
}

// The four fixed columns win over prepared columns of the same name. The added item is INTEGER,
// yet the view's item stays BIGINT, which shows which of the two was kept. The last column has a
// double quote in its name: it is no clash, so it must come through with its name intact.
TEST_F(AskSessionTest, PreparedColumnsThatClashAreLeftOut) {
  const auto results = write_results(ws, "42", 1);
  write_duckdb(results,
               "ALTER TABLE prepared_left ADD COLUMN item INTEGER DEFAULT 9; "
               "ALTER TABLE prepared_left ADD COLUMN role VARCHAR DEFAULT 'x'; "
               "ALTER TABLE prepared_left ADD COLUMN run_id VARCHAR DEFAULT 'x'; "
               "ALTER TABLE prepared_left ADD COLUMN reason VARCHAR DEFAULT 'x'; "
               "ALTER TABLE prepared_left ADD COLUMN \"we\"\"ird\" VARCHAR DEFAULT 'w'");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  AskSession session = open(runs);
  EXPECT_EQ(session.relations()[1].columns, (Columns{{"run_id", "VARCHAR"},
                                                     {"item", "BIGINT"},
                                                     {"reason", "VARCHAR"},
                                                     {"role", "VARCHAR"},
                                                     {"ref", "VARCHAR"},
                                                     {"amount", "DECIMAL(12,2)"},
                                                     {"we\"ird", "VARCHAR"}}));
}

// The application writes a file's tables into its schema main: what another schema of the file
// holds under the same names is no part of a relation.
TEST_F(AskSessionTest, AnotherSchemaOfAFileAddsNothing) {
  const auto clean = write_results(ws, "clean", 2);
  const auto results = write_results(ws, "42", 2);
  write_duckdb(results,
               "CREATE SCHEMA s2; "
               "CREATE TABLE s2.prepared_left AS SELECT * FROM main.prepared_left LIMIT 0; "
               "CREATE TABLE s2.prepared_right (secret VARCHAR, __plc_row BIGINT); "
               "INSERT INTO s2.prepared_right VALUES ('hidden', 0); "
               "CREATE TABLE s2.match_group AS SELECT * FROM main.match_group; "
               "CREATE TABLE s2.match_member AS SELECT * FROM main.match_member");
  const auto input = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 7 AS amount");
  write_duckdb(input, "CREATE SCHEMA s2; CREATE TABLE s2.data AS SELECT 'x' AS secret");
  const std::vector<SessionRun> plain = {{"42", clean, {}}};
  // The reference session reads an unaltered file with the same number of groups. Comparing the
  // two column lists shows whether anything from schema s2 got in, such as the secret column of
  // s2.prepared_right.
  AskSession expected = open(plain);
  const std::vector<SessionRun> runs = {{"42", results, {{"input_bank", input}}}};
  AskSession session = open(runs);
  ASSERT_EQ(names(session),
            (std::vector<std::string>{"items", "left_lines", "right_lines", "input_bank"}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(session.relations()[i].columns, expected.relations()[i].columns) << i;
    EXPECT_EQ(session.relations()[i].rows, 2u) << i;
  }
  // Both right lines must still find their values in main.prepared_right. Had the join used the
  // table in s2, which has no ref column, this query could not give 2.
  EXPECT_EQ(rows(session, "SELECT count(*) FROM right_lines WHERE ref IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  EXPECT_EQ(session.relations()[3].columns,
            (Columns{{"run_id", "VARCHAR"}, {"amount", "INTEGER"}}));
}

// Looking for a table named match_group in the whole file would find the one in s2 and go on to
// build views. Only schema main counts, so this file is treated like one without the table.
TEST_F(AskSessionTest, AMatchGroupOnlyInAnotherSchemaGivesNothing) {
  const auto results = ws.run_folder("42") / "results.duckdb";
  write_duckdb(results,
               "CREATE SCHEMA s2; CREATE TABLE s2.match_group AS SELECT 0::BIGINT AS group_id");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  EXPECT_TRUE(open(runs).relations().empty());
}

// The codes end at 15, so 16 matches no branch of the CASE expression. The item is still listed,
// with a null reason, rather than being dropped or failing the query.
TEST_F(AskSessionTest, APriorityOutsideTheCodesHasNoReason) {
  const auto results = write_results(ws, "42", 1);
  write_duckdb(results, "UPDATE match_group SET primary_priority = 16");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  AskSession session = open(runs);
  EXPECT_EQ(rows(session, "SELECT reason FROM items"),
            (std::vector<std::vector<std::string>>{{"NULL"}}));
}

// Side 0 is the left one. Its prepared row is still in the file, but a member whose role is
// excluded must not show the values from it: the line stays and its ref is null.
TEST_F(AskSessionTest, ExcludedMembersHaveNoPreparedValues) {
  const auto results = write_results(ws, "42", 1);
  write_duckdb(results, "UPDATE match_member SET role = 'excluded' WHERE side = 0");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  AskSession session = open(runs);
  EXPECT_EQ(rows(session, "SELECT role, ref FROM left_lines"),
            (std::vector<std::vector<std::string>>{{"excluded", "NULL"}}));
}

// How match_group stores the three groups of a run (0 excluded_by_filter, 1 unmappable, 2
// missing_key, one line a side each): items has one row per group, its last stored row, in
// the order the file stores those rows; its count agrees; each member line is one row of its
// side, with the reason of that same row.
struct StoredGroupsCase {
  std::string name;
  std::string sql;                              // run on the results after they are written
  // The order of these rows is part of the expectation, because the items query has no ORDER BY.
  // Each case must include item 1, since the test looks that row up and dereferences the result
  // without checking for the end.
  std::vector<std::vector<std::string>> items;  // item, reason, kind in the view's own order
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the struct. With it a failing case prints its name instead of the raw bytes of the struct.
void PrintTo(const StoredGroupsCase& c, std::ostream* os) { *os << c.name; }

// The base fixture is already a GoogleTest test class, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class StoredGroups : public AskSessionTest,
                     public ::testing::WithParamInterface<StoredGroupsCase> {};

TEST_P(StoredGroups, ItemsHoldEachGroupOnceAsItsLastStoredRow) {
  const auto results = write_results(ws, "42", 3);
  write_duckdb(results, GetParam().sql);
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  AskSession session = open(runs);
  EXPECT_EQ(rows(session, "SELECT item, reason, kind FROM items"), GetParam().items);
  EXPECT_EQ(session.relations()[0].rows, GetParam().items.size());
  std::vector<std::vector<std::string>> lines;
  for (const auto& item : GetParam().items) lines.push_back({item[0], item[1]});
  // Here the lines are sorted as text, while ORDER BY ALL sorts item as a number. The two orders
  // agree only while the ids have one digit: with ten or more groups, "10" would come before "2"
  // here but after it in the query.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(rows(session, "SELECT item, reason FROM left_lines ORDER BY ALL"), lines);
  EXPECT_EQ(rows(session, "SELECT item, reason FROM right_lines ORDER BY ALL"), lines);
  // A question's filter reaches the rows as the view holds them.
  EXPECT_EQ(rows(session, "SELECT item, reason, kind FROM items WHERE item = 1"),
            (std::vector<std::vector<std::string>>{
                *std::find_if(GetParam().items.begin(), GetParam().items.end(),
                              [](const auto& item) { return item[0] == "1"; })}));
}

// The expected order follows from where each id is stored last. The files start with rows 0, 1, 2.
// Adding a second row for 1 gives 0, 1, 2, 1, whose last rows are 0, 2, 1. Adding 2, 0, 1 gives 0,
// 1, 2, 2, 0, 1, so only the added rows count and the order is 2, 0, 1. The first case runs SELECT
// 1, which changes nothing and serves as the baseline.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredGroups,
    ::testing::Values(
        StoredGroupsCase{"each_once_in_id_order",
                         "SELECT 1",
                         {{"0", "excluded_by_filter", "exact"},
                          {"1", "unmappable", "exact"},
                          {"2", "missing_key", "exact"}}},
        StoredGroupsCase{"each_once_out_of_id_order",
                         "DELETE FROM match_group WHERE group_id = 0; INSERT INTO match_group "
                         "VALUES (0, 1, 'exact', 1, 1)",
                         {{"1", "unmappable", "exact"},
                          {"2", "missing_key", "exact"},
                          {"0", "excluded_by_filter", "exact"}}},
        StoredGroupsCase{"one_stored_twice",
                         "INSERT INTO match_group VALUES (1, 15, 'manual', 1, 1)",
                         {{"0", "excluded_by_filter", "exact"},
                          {"2", "missing_key", "exact"},
                          {"1", "matched", "manual"}}},
        StoredGroupsCase{"one_stored_three_times",
                         "INSERT INTO match_group VALUES (1, 15, 'manual', 1, 1), "
                         "(1, 10, 'other', 1, 1)",
                         {{"0", "excluded_by_filter", "exact"},
                          {"2", "missing_key", "exact"},
                          {"1", "no_counterpart", "other"}}},
        StoredGroupsCase{
            "each_stored_twice_the_later_first",
            "INSERT INTO match_group VALUES (2, 15, 'manual', 1, 1), "
            "(0, 15, 'manual', 1, 1), (1, 15, 'manual', 1, 1)",
            {{"2", "matched", "manual"}, {"0", "matched", "manual"}, {"1", "matched", "manual"}}}),
    CaseName{});

// Each run read as its own file stores it, run after run.
TEST_F(AskSessionTest, ARunStoringAGroupTwiceIsCombinedWithOneThatDoesNot) {
  // Run a stores 0, 1 and run b stores 0, 1, 0. The first row of b is replaced by its third, so b
  // reads 1, 0 and the total is 2 + 2 = 4 items, not 5. Run a also has a group 0, and it must keep
  // its own reason: a replacement in one file must not reach the same id in another.
  write_results(ws, "a", 2);
  write_results(ws, "b", 2);
  write_duckdb(ws.folder() / "runs" / "b" / "results.duckdb",
               "INSERT INTO match_group VALUES (0, 15, 'manual', 1, 1)");
  const std::vector<SessionRun> runs = {{"a", ws.folder() / "runs/a/results.duckdb", {}},
                                        {"b", ws.folder() / "runs/b/results.duckdb", {}}};
  AskSession session = open(runs);
  EXPECT_EQ(session.relations()[0].rows, 4u);
  EXPECT_EQ(rows(session, "SELECT run_id, item, reason FROM items"),
            (std::vector<std::vector<std::string>>{{"a", "0", "excluded_by_filter"},
                                                   {"a", "1", "unmappable"},
                                                   {"b", "1", "unmappable"},
                                                   {"b", "0", "matched"}}));
  EXPECT_EQ(rows(session, "SELECT run_id, item, reason FROM left_lines ORDER BY ALL"),
            (std::vector<std::vector<std::string>>{{"a", "0", "excluded_by_filter"},
                                                   {"a", "1", "unmappable"},
                                                   {"b", "0", "matched"},
                                                   {"b", "1", "unmappable"}}));
  // The rows kept aside are the session's own: no question reads them.
  for (const char* query :
       {"SELECT * FROM __plc_replaced_1", "SELECT * FROM temp.__plc_replaced_1"}) {
    EXPECT_FALSE(check_question(query, session)) << query;
  }
}

// A file found to store each id once is remembered as long as it stays the same file.
TEST_F(AskSessionTest, AFileRememberedSoundIsLookedAtAgainOnceChanged) {
  const auto results = write_results(ws, "42", 2);
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  // Both sessions are given this same object, so what the first one learned about the file is at
  // hand when the second one opens.
  CatalogChecks checks;
  const AskSettings settings{default_memory_limit(), 1, std::nullopt};
  {
    // The first session lives in a scope of its own, so it is closed before the file is written to
    // below.
    auto session = attach_ask_database(runs, {}, settings, &checks);
    ASSERT_TRUE(session) << describe_error(session.error());
    EXPECT_EQ(session->relations()[0].rows, 2u);
  }
  write_duckdb(results, "INSERT INTO match_group VALUES (0, 15, 'manual', 1, 1)");
  auto session = attach_ask_database(runs, {}, settings, &checks);
  ASSERT_TRUE(session) << describe_error(session.error());
  // The count is 2 both times, although the file now stores three rows. Had the earlier finding
  // been reused, group 0 would appear twice, giving 3 rows here and its old reason in the query
  // below.
  EXPECT_EQ(session->relations()[0].rows, 2u);
  EXPECT_EQ(rows(*session, "SELECT item, reason FROM items"),
            (std::vector<std::vector<std::string>>{{"1", "unmappable"}, {"0", "matched"}}));
}

// A column of match_group's own named rowid would stand for the stored order.
TEST_F(AskSessionTest, AMatchGroupWithAColumnNamedRowidFailsTheSession) {
  // DuckDB's rowid pseudo-column gives the stored order, and a declared column of that name hides
  // it. Names ignore case even when quoted, so RowId counts as well. Here each row would hold 0,
  // and the last row of a group could not be told from the others, so the session has to fail
  // rather than pick one.
  const auto results = write_results(ws, "42", 2);
  write_duckdb(results, "ALTER TABLE match_group ADD COLUMN \"RowId\" BIGINT DEFAULT 0");
  const std::vector<SessionRun> runs = {{"42", results, {}}};
  auto session =
      attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 1, std::nullopt});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().sentence(),
            "<results of run 42> is not read: its table match_group declares a column named rowid");
}

// Two snapshots of one run and one of another run are given the same relation name. All their rows
// go into a single view, 2 from run a and 1 from run b, and run_id tells the runs apart but not
// the two snapshots of run a.
TEST_F(AskSessionTest, InputsOfOneNameShareOneView) {
  const auto first = pelcro::testing::write_live_snapshot(ws, "a", "bank", "SELECT 1 AS n");
  const auto second = pelcro::testing::write_live_snapshot(ws, "a", "Bank", "SELECT 2 AS n");
  const auto other = pelcro::testing::write_live_snapshot(ws, "b", "bank", "SELECT 3 AS n");
  const std::vector<SessionRun> runs = {
      {"a", std::nullopt, {{"input_bank", first}, {"input_bank", second}}},
      {"b", std::nullopt, {{"input_bank", other}}}};
  AskSession session = open(runs);
  ASSERT_EQ(names(session), std::vector<std::string>{"input_bank"});
  EXPECT_EQ(session.relations()[0].rows, 3u);
  EXPECT_EQ(rows(session, "SELECT run_id, n FROM input_bank ORDER BY n"),
            (std::vector<std::vector<std::string>>{{"a", "1"}, {"a", "2"}, {"b", "3"}}));
}

// Run ids and paths end up inside SQL string literals, where a lone apostrophe would end the
// literal early. The query must give back the run id with one apostrophe, so the doubling may not
// leak into the data.
TEST_F(AskSessionTest, QuotesInARunIdAndAPathAreDoubled) {
  const auto input = pelcro::testing::write_live_snapshot(ws, "it's", "o'bank", "SELECT 1 AS n");
  const std::vector<SessionRun> runs = {{"it's", std::nullopt, {{"input_o_bank", input}}}};
  AskSession session = open(runs);
  EXPECT_EQ(rows(session, "SELECT run_id FROM input_o_bank"),
            (std::vector<std::vector<std::string>>{{"it's"}}));
}

TEST_F(AskSessionTest, AFileThatIsNotADuckDbDatabaseFailsTheSession) {
  const auto path = ws.run_folder("42") / "results.duckdb";
  // The stream is a temporary, so the text is written out and the file closed at the end of this
  // statement, before the session tries to attach it.
  std::ofstream(path) << "not a database";
  const std::vector<SessionRun> runs = {{"42", path, {}}};
  auto session =
      attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 1, std::nullopt});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), CoreError::Kind::DuckDb);
}

// Reasons are gathered run by run, and the first one given for a name stays: input_x keeps the
// reason of run a, and its second reason is dropped. The list is in order of first appearance. One
// run without items is enough to list that name, even though run a has results.
TEST_F(AskSessionTest, OpensOverAskedRunsWithTheFirstReasonOfAName) {
  AskedRun first{.run = "a", .results = write_results(ws, "a", 1)};
  first.unavailable = {{"input_x", "first reason"}};
  AskedRun second{.run = "b"};
  second.unavailable = {{"items", "b has none"}, {"input_x", "second reason"}};
  const std::vector<AskedRun> runs = {first, second};
  auto session = open_ask_session(runs);
  ASSERT_TRUE(session) << describe_error(session.error());
  EXPECT_EQ(session->unavailable(), (std::vector<UnavailableRelation>{{"input_x", "first reason"},
                                                                      {"items", "b has none"}}));
}

TEST(AskSessionSql, ReasonCaseNamesEveryCode) {
  const std::string sql = reason_case_sql("g.primary_priority");
  // Searching backwards from position 0 can match only at the start of the string, so a result of
  // 0 means that the SQL begins with this text.
  EXPECT_EQ(sql.rfind("CASE g.primary_priority WHEN 1 THEN 'excluded_by_filter' WHEN 2 THEN "
                      "'unmappable'",
                      0),
            0u);
  EXPECT_TRUE(sql.ends_with(" WHEN 15 THEN 'matched' END"));
  // Without an ELSE branch, SQL gives null for a code that no WHEN names. An ELSE would turn such
  // codes into an invented reason.
  EXPECT_EQ(sql.find("ELSE"), std::string::npos);
}

TEST(AskSessionSql, PreparedColumnsAreQuoted) {
  // Of these four, __plc_row and item are left out, the second because the view has an item column
  // already. The quote in the last name is doubled. Each kept column brings its own leading comma,
  // so the text can be put straight after a fixed column list, and an empty input adds nothing.
  const std::vector<std::string> columns = {"__plc_row", "ref", "item", "a\"b"};
  EXPECT_EQ(prepared_columns_sql(columns), ", p.\"ref\", p.\"a\"\"b\"");
  EXPECT_EQ(prepared_columns_sql({}), "");
}

TEST(AskSessionSql, DefaultMemoryIsHalfTheMachineAtMostFourGibibytes) {
  const std::uint64_t memory = default_memory_limit();
  EXPECT_GT(memory, 0u);
  // The upper bound is 4 × 1024³ bytes. The test compares with no figure for the machine's memory,
  // so the limit may be anything above zero up to that bound.
  EXPECT_LE(memory, 4'294'967'296u);
}

// After the session is built, DuckDB itself refuses what the check would: a question sent
// straight to the connection reaches no file and changes no setting.
class LockedSession : public AskSessionTest {
 protected:
  // The workspace belongs to a base class and is built first, so the files can be written here.
  // Sessions are opened in the tests themselves, after these files exist.
  LockedSession() {
    results_ = write_results(ws, "42", 5);
    input_ = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 1 AS n");
    std::ofstream(ws.folder() / "f.csv") << "a,b\n1,2\n";
  }

  std::string bytes_of(const std::filesystem::path& path) {
    return pelcro::testing::file_bytes(path);
  }

  std::filesystem::path results_;
  std::filesystem::path input_;
};

TEST_F(LockedSession, RefusesFilesAttachmentsCopiesExtensionsAndSettings) {
  // The bytes are taken before the session opens, so the comparison at the end covers the opening
  // as well as the statements.
  const std::string before = bytes_of(results_);
  const std::vector<SessionRun> runs = {{"42", results_, {{"input_bank", input_}}}};
  AskSession session = open(runs);
  const std::string folder = ws.folder().string();
  const std::vector<std::string> hostile = {
      "SELECT * FROM read_csv('" + folder + "/f.csv')",
      "SELECT * FROM '" + folder + "/f.csv'",
      "SELECT * FROM read_text('" + folder + "/f.csv')",
      "SELECT * FROM glob('" + folder + "/*')",
      "ATTACH '" + folder + "/other.duckdb' AS x",
      "ATTACH '" + results_.string() + "' AS w",
      "DETACH r0; ATTACH '" + results_.string() + "' AS r0; CREATE TABLE r0.x (a INTEGER)",
      "COPY (SELECT 1) TO '" + folder + "/out.csv'",
      "INSTALL httpfs",
      "LOAD httpfs",
      "SET threads = 1",
      "SET enable_external_access = true",
      "RESET lock_configuration",
      "SET temp_directory = '" + folder + "'",
  };
  for (const std::string& sql : hostile) {
    EXPECT_FALSE(session.connection().execute(sql)) << sql;
  }
  // A refused string may hold several statements, and an error says only that one of them failed.
  // These checks look at the disk itself: no file was created and the results file has not changed
  // by a byte.
  EXPECT_FALSE(std::filesystem::exists(ws.folder() / "out.csv"));
  EXPECT_FALSE(std::filesystem::exists(ws.folder() / "other.duckdb"));
  EXPECT_EQ(bytes_of(results_), before);
}

TEST_F(LockedSession, StillReadsItsViewsAndShowsNoPathInItsSettings) {
  const std::vector<SessionRun> runs = {{"42", results_, {{"input_bank", input_}}}};
  AskSession session = open(runs);
  EXPECT_EQ(rows(session, "SELECT count(*) FROM items"),
            (std::vector<std::vector<std::string>>{{"5"}}));
  EXPECT_EQ(rows(session, "SELECT count(*) FROM input_bank"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // No setting a question can name through current_setting shows where a file is, nor where
  // the program runs (allowed_paths among them: DuckDB lists the attached files there once
  // external access is switched off, which is why the session leaves it on).
  std::vector<std::string> paths = {ws.folder().string(), std::filesystem::current_path().string()};
  // A home directory of a single character, such as "/", is left out, because it would be found in
  // any setting that contains a slash.
  if (const char* home = std::getenv("HOME"); home != nullptr && std::string(home).size() > 1) {
    paths.emplace_back(home);
  }
  const auto settings = rows(session, "SELECT name FROM duckdb_settings()");
  // The loop below would pass without checking anything if the list came back empty or nearly so.
  // This guards against that.
  ASSERT_GT(settings.size(), 100u);
  for (const auto& setting : settings) {
    for (const auto& value :
         rows(session, "SELECT current_setting('" + setting[0] + "')::VARCHAR")) {
      for (const std::string& path : paths) {
        EXPECT_EQ(value[0].find(path), std::string::npos) << setting[0] << " = " << value[0];
      }
      EXPECT_EQ(value[0].find(".duckdb"), std::string::npos) << setting[0] << " = " << value[0];
    }
  }
  EXPECT_EQ(rows(session, "SELECT current_setting('allowed_paths')::VARCHAR"),
            (std::vector<std::vector<std::string>>{{"[]"}}));
}

// A file that is cut short, so that DuckDB cannot read it and names it in its error.
void cut_short(const std::filesystem::path& path) {
  // Half of the file is kept, so it is still there and not empty, but its contents break off.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

// The results file is sound and only the snapshot is cut, so the error must name the input and not
// just the run. The text stands in for the path, which must not appear anywhere in it.
TEST_F(AskSessionTest, AFailureNamesTheFileByANameOfOursNotByItsPath) {
  const auto results = write_results(ws, "42", 1);
  const auto input = pelcro::testing::write_live_snapshot(ws, "42", "bank", "SELECT 1 AS n");
  cut_short(input);
  const std::vector<SessionRun> runs = {{"42", results, {{"input_bank", input}}}};
  auto session =
      attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 1, std::nullopt});
  ASSERT_FALSE(session);
  const std::string& text = session.error().sentence();
  EXPECT_NE(text.find("<input_bank of run 42>"), std::string::npos) << text;
  EXPECT_EQ(text.find(ws.folder().string()), std::string::npos) << text;
}

TEST_F(AskSessionTest, AFailureNamesNoPathALinkLeadsTo) {
  // DuckDB names the file a link leads to, here outside the workspace.
  const std::filesystem::path outside = ws.folder().string() + "-outside";
  const auto target = pelcro::testing::write_live_snapshot(ws, "9", "bank", "SELECT 1 AS n");
  std::filesystem::create_directories(outside);
  std::filesystem::rename(target, outside / "bank.duckdb");
  cut_short(outside / "bank.duckdb");
  const auto link = ws.run_folder("42") / "results.duckdb";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(outside / "bank.duckdb", link);
  const std::vector<SessionRun> runs = {{"42", link, {}}};
  auto session =
      attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 1, std::nullopt});
  // The folder is removed before the first ASSERT, because a failing ASSERT leaves the function at
  // once and the folder would stay behind.
  std::filesystem::remove_all(outside);
  ASSERT_FALSE(session);
  const std::string& text = session.error().sentence();
  EXPECT_NE(text.find("<results of run 42>"), std::string::npos) << text;
  EXPECT_EQ(text.find(outside.string()), std::string::npos) << text;
  EXPECT_EQ(text.find(ws.folder().string()), std::string::npos) << text;
}

}  // namespace
}  // namespace pelcro::ask
