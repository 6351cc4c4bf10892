/*
 * Exercises a control store opened on a real workspace database: column reads, parameter binding,
 * statement reuse, row helpers, transactions, a statement deadline and the memory bound. Rows are
 * set up through the workspace builder or the writing store, then read back through the stores or
 * the builder. Calls return either a value or an error, and the tests compare error texts word for
 * word, so rewording a message breaks them. The column and binding rules are tables run through
 * one loop. The transaction tests are sequences whose step order is what produces the result.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/control_store.hpp"
#include "support/open_store.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

using testing::WorkspaceBuilder;

// Two connections to one workspace, one read-only and one read-write. They are optionals because
// they can only be opened in SetUp, and the tests then dereference them without checking.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader.emplace(testing::open_store(ws, OpenMode::ReadOnly));
    writer.emplace(testing::open_store(ws, OpenMode::ReadWrite));
  }

  // Walks SQLite's own list of the connection's statements that are not yet finalized, so it sees
  // cached ones and any still held elsewhere. The total depends on what ran earlier on the
  // connection, which is why callers compare two counts instead of expecting a fixed number.
  int statements_prepared(const ControlStore& store) {
    int n = 0;
    for (auto* s = sqlite3_next_stmt(store.native_handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(store.native_handle(), s)) {
      ++n;
    }
    return n;
  }

  // Busy means stepped at least once but neither run to its end nor reset. Such a statement holds
  // its read transaction open, so a single leftover would pin an old snapshot on the connection.
  bool any_statement_busy(const ControlStore& store) {
    for (auto* s = sqlite3_next_stmt(store.native_handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(store.native_handle(), s)) {
      if (sqlite3_stmt_busy(s)) return true;
    }
    return false;
  }

  // Declared before the stores because members are destroyed in reverse order: both connections go
  // before the workspace they were opened on.
  WorkspaceBuilder ws;
  std::optional<ControlStore> reader;
  std::optional<ControlStore> writer;
};

// Picks the Row accessor a table case goes through, so that the accessor can be stored as data
// beside the SQL and the expected text.
enum class Read { I64, U64, U32, U8, Flag, Real, Text, OptI64, OptU32, OptU8, OptText, OptFlag };

// NULL becomes "none" while an empty text stays empty, which lets a table case tell the two apart.
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : "none";
}

// Turns any accessor's result into text so that one loop can compare them all. Nothing is checked
// here: when an accessor refuses a column, the failure arrives as the error of the query_row call
// that ran the mapper.
std::string read_as(Row& row, Read read, int column) {
  switch (read) {
    case Read::I64: return fmt::format("{}", row.i64(column));
    case Read::U64: return fmt::format("{}", row.u64(column));
    case Read::U32: return fmt::format("{}", row.u32(column));
    case Read::U8: return fmt::format("{}", row.u8(column));
    case Read::Flag: return row.flag(column) ? "true" : "false";
    case Read::Real: return fmt::format("{}", row.real(column));
    case Read::Text: return row.text(column);
    case Read::OptI64: return shown(row.opt_i64(column));
    case Read::OptU32: return shown(row.opt_u32(column));
    case Read::OptU8: return shown(row.opt_u8(column));
    case Read::OptText: return shown(row.opt_text(column));
    case Read::OptFlag: return shown(row.opt_flag(column));
  }
  // Each enumerator returns inside the switch; this covers a value outside the enum, which would
  // otherwise run off the end of a non-void function.
  return {};
}

// One read of one column. The column index may lie past the end of the select list, which is a
// case of its own.
struct ColumnCase {
  std::string select;  // the column list of a SELECT without FROM
  Read read;
  int column;
  std::string expected;  // the value read, or the failure's text
};

// The stored type decides, not what the value could be turned into: '7' is refused as an integer
// and 5 is refused as text. The exception shown is an integer read as a real, where 3 gives 3. Any
// non-zero integer is a true flag, as 2 and 7 show. The optional reads turn NULL into an absent
// value but keep the type and range checks of the plain ones.
TEST_F(StatementTest, ColumnReadsFollowTheirRulesWithExactFailureTexts) {
  // Range cases sit on the edges: 4294967295 is the largest 32-bit value and 4294967296 is one
  // past it. UTF-8 failures carry two indexes, first the byte within the text and then the column:
  // X'61FF62' in the second column has its bad byte at 1 and its column at 1. A column without an
  // alias is named by its SQL text, hence "name: 1 = 1".
  const std::vector<ColumnCase> cases = {
      {"42", Read::I64, 0, "42"},
      {"-9223372036854775808", Read::I64, 0, "-9223372036854775808"},
      {"NULL AS started_at", Read::I64, 0,
       "Invalid column type Null at index: 0, name: started_at"},
      {"1, 2, NULL AS started_at", Read::I64, 2,
       "Invalid column type Null at index: 2, name: started_at"},
      {"1.5 AS v", Read::I64, 0, "Invalid column type Real at index: 0, name: v"},
      {"'7' AS v", Read::I64, 0, "Invalid column type Text at index: 0, name: v"},
      {"X'07' AS v", Read::I64, 0, "Invalid column type Blob at index: 0, name: v"},
      {"5 AS name", Read::Text, 0, "Invalid column type Integer at index: 0, name: name"},
      {"NULL AS acknowledged", Read::Text, 0,
       "Invalid column type Null at index: 0, name: acknowledged"},
      {"X'61' AS b", Read::Text, 0, "Invalid column type Blob at index: 0, name: b"},
      {"'caf\xC3\xA9'", Read::Text, 0, "caf\xC3\xA9"},
      {"'', CAST(X'61FF62' AS TEXT)", Read::Text, 1,
       "invalid utf-8 sequence of 1 bytes from index 1 at index 1"},
      {"CAST(X'61E282' AS TEXT)", Read::Text, 0,
       "incomplete utf-8 byte sequence from index 1 at index 0"},
      {"4294967295", Read::U32, 0, "4294967295"},
      {"4294967296", Read::U32, 0, "Integer 4294967296 out of range at index 0"},
      {"0, -1", Read::U32, 1, "Integer -1 out of range at index 1"},
      {"NULL AS step", Read::U32, 0, "Invalid column type Null at index: 0, name: step"},
      {"255", Read::U8, 0, "255"},
      {"256", Read::U8, 0, "Integer 256 out of range at index 0"},
      {"-1", Read::U8, 0, "Integer -1 out of range at index 0"},
      {"-1", Read::U64, 0, "Integer -1 out of range at index 0"},
      {"9223372036854775807", Read::U64, 0, "9223372036854775807"},
      {"0", Read::Flag, 0, "false"},
      {"2", Read::Flag, 0, "true"},
      {"NULL AS cancel_requested", Read::Flag, 0,
       "Invalid column type Null at index: 0, name: cancel_requested"},
      {"2.5", Read::Real, 0, "2.5"},
      {"3", Read::Real, 0, "3"},
      {"NULL", Read::OptI64, 0, "none"},
      {"-4", Read::OptI64, 0, "-4"},
      {"'x' AS v", Read::OptI64, 0, "Invalid column type Text at index: 0, name: v"},
      {"NULL", Read::OptU32, 0, "none"},
      {"4294967296", Read::OptU32, 0, "Integer 4294967296 out of range at index 0"},
      {"NULL", Read::OptU8, 0, "none"},
      {"-1", Read::OptU8, 0, "Integer -1 out of range at index 0"},
      {"NULL", Read::OptText, 0, "none"},
      {"''", Read::OptText, 0, ""},
      {"1.0 AS r", Read::OptText, 0, "Invalid column type Real at index: 0, name: r"},
      {"NULL", Read::OptFlag, 0, "none"},
      {"7", Read::OptFlag, 0, "true"},
      {"1", Read::Text, 3, "Invalid column index: 3"},
      {"1 = 1", Read::Text, 0, "Invalid column type Integer at index: 0, name: 1 = 1"},
  };
  for (const auto& c : cases) {
    const std::string sql = "SELECT " + c.select;
    auto got = reader->query_row(sql, {}, [&](Row& row) { return read_as(row, c.read, c.column); });
    // Value and failure text go through the same comparison, so a case that fails unexpectedly
    // prints the error it got next to its SQL.
    EXPECT_EQ(got ? *got : got.error().text(), c.expected) << sql;
  }
}

// Both columns are wrong for their reads: a is NULL read as text, b is text read as an integer.
TEST_F(StatementTest, TheFirstFailingColumnIsTheOneReported) {
  auto got = reader->query_row("SELECT NULL AS a, 'x' AS b", {}, [](Row& row) {
    // The mapper does not check between reads, so the second failing read must not replace the
    // error kept from the first.
    auto a = row.text(0);
    auto b = row.i64(1);
    return a + std::to_string(b);
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Invalid column type Null at index: 0, name: a");
}

// A mapper can return an expected instead of a plain value, and its error becomes the error of the
// query.
TEST_F(StatementTest, AMapperMayRefuseAValueWithAConversionError) {
  auto got = reader->query_row(
      "SELECT '-42' AS rid", {}, [](Row& row) -> std::expected<std::uint64_t, WorkspaceError> {
        auto rid = row.text(0);
        // The mapper supplies the column and the sentence; the row adds the stored type, so the
        // text reads "from type Text at index: 0" before the sentence.
        return std::unexpected(row.conversion_error(0, "“" + rid + "” is not a row identity"));
      });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Conversion error from type Text at index: 0, “-42” is not a row identity");
}

// One statement with its parameters, the first going to ?1, the second to ?2. The expected text is
// either the value in the first column or the failure.
struct BindCase {
  std::string label;
  std::string sql;
  std::vector<Param> params;
  std::string expected;
};

TEST_F(StatementTest, ParametersBindByPositionAndAreChecked) {
  // The length is given because building from the bare literal would stop at the nul and leave
  // just "a".
  const std::string with_nul("a\0b", 3);
  const std::optional<std::string> none;
  const std::optional<std::int64_t> five = 5;
  // The number needed is that of distinct placeholders, not of their uses: the repeated case
  // mentions ?2 twice and ?1 once and needs two. There ?2 is NULL, so the test in brackets yields
  // 1, and joining it to "x" gives "1x". Plain text with a nul is refused with its zero-based
  // position, while Param::exact lets it through, so hex shows 610062. 9223372036854775808 is one
  // more than a signed 64-bit integer holds, and it is refused instead of wrapping to a negative
  // number.
  const std::vector<BindCase> cases = {
      {"text", "SELECT ?1 || ?2", {"ab", std::string("cd")}, "abcd"},
      {"integers", "SELECT ?1 + ?2", {std::int64_t{40}, 2u}, "42"},
      {"absent optional is NULL", "SELECT coalesce(?1, 'null')", {none}, "null"},
      {"present optional", "SELECT ?1", {five}, "5"},
      {"repeated placeholder counts once",
       "SELECT (?2 IS NULL OR 3 = ?2) || ?1",
       {"x", Param()},
       "1x"},
      {"too few",
       "SELECT ?1, ?2",
       {"x"},
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"too many",
       "SELECT 1",
       {"x"},
       "Wrong number of parameters passed to query. Got 1, needed 0"},
      {"nul in text",
       "SELECT ?1",
       {std::string_view(with_nul)},
       "nul byte found in provided data at position: 1"},
      {"nul in an exact text", "SELECT hex(?1)", {Param::exact(with_nul)}, "610062"},
      {"u64 beyond i64",
       "SELECT ?1",
       {std::uint64_t{9223372036854775808ULL}},
       "out of range integral type conversion attempted"},
  };
  for (const auto& c : cases) {
    auto got = reader->query_row(c.sql, c.params, [](Row& row) {
      // The accessors do not convert between integer and text, so the mapper asks for the stored
      // type first: ?1 + ?2 comes back as an integer, ?1 || ?2 as text.
      return row.type(0) == SqlType::Integer ? std::to_string(row.i64(0)) : row.text(0);
    });
    EXPECT_EQ(got ? *got : got.error().text(), c.expected) << c.label;
  }
}

TEST_F(StatementTest, ParametersBuiltAtRunTimeKeepTheTextsTheyWereGiven) {
  std::vector<Param> built;
  // Each formatted string is a temporary that is gone once push_back returns, and a growing vector
  // may move the earlier parameters. The joined result is right only if a Param keeps its own text
  // and still finds it after being moved.
  for (int i = 1; i <= 3; ++i) built.push_back(fmt::format("state{}", i));
  auto got = reader->query_row("SELECT ?1 || ?2 || ?3", built, [](Row& r) { return r.text(0); });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "state1state2state3");
}

TEST_F(StatementTest, RowHelpersGiveFirstRowOptionalRowAndLists) {
  // Added in reverse, so that the order of the results has to come from the query's ORDER BY.
  ws.add_recon("r2", "Second");
  ws.add_recon("r1", "First");
  // The bound selects how many rows match by text comparison: "" and "r" sort before both ids, "s"
  // and "z" after both.
  constexpr const char* kSql = "SELECT id, name FROM recon WHERE id >= ?1 ORDER BY id";
  auto name = [](Row& row) { return row.text(1); };

  // Two rows match, and query_row takes the first without treating the second as an error.
  auto first = reader->query_row(kSql, {"r"}, name);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "First");

  auto none = reader->query_row(kSql, {"s"}, name);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Query returned no rows");

  // With no matching row, query_row fails but query_optional_row succeeds with an absent value, so
  // there are two layers to check: the call, then the row.
  auto optional = reader->query_optional_row(kSql, {"s"}, name);
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());

  auto list = reader->query_list(kSql, {""}, name);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"First", "Second"}));

  // No rows is a success for a list, with an empty vector.
  auto empty = reader->query_list(kSql, {"z"}, name);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(StatementTest, TheFirstFailingRowFailsTheWholeList) {
  ws.add_recon("r1", "First");
  // Inserted column by column to get a NULL name, which the mapper's text read refuses. It sits
  // between two good rows, so the list has already mapped r1 when it fails, and that partial
  // result is not returned.
  ws.insert("recon", {{"id", "r2"}, {"name", nullptr}, {"created_at", 1}, {"created_by", "ann"}});
  ws.add_recon("r3", "Third");
  auto list = reader->query_list("SELECT id, name FROM recon ORDER BY id", {},
                                 [](Row& row) { return row.text(0) + row.text(1); });
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "Invalid column type Null at index: 1, name: name");
  EXPECT_FALSE(any_statement_busy(*reader)) << "a failed read must not keep its snapshot";
}

TEST_F(StatementTest, StatementsArePreparedOncePerTextAndNestedUseGetsItsOwn) {
  ws.add_recon("r1", "First");
  ws.add_recon("r2", "Second");
  constexpr const char* kSql = "SELECT name FROM recon WHERE id = ?1";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader->query_row(kSql, {"r1"}, [](Row& r) { return r.text(0); }));
  }
  // Taken as a baseline after three runs of the same text, so what is counted later is just what
  // the nested reads add.
  const int after_repeats = statements_prepared(*reader);

  // Reading the same text from inside a mapper of it.
  auto nested = reader->query_list("SELECT id FROM recon ORDER BY id", {}, [&](Row& row) {
    // Each id comes from the same table, so this list holds exactly one row, and front() below has
    // an element unless the read failed.
    auto outer = reader->query_list(kSql, {row.text(0)}, [&](Row& inner) {
      // The statement for this text is in the middle of a step at this point. Rebinding it to "r2"
      // would disturb the read around it, so the inner call needs a statement of its own.
      auto again = reader->query_row(kSql, {"r2"}, [](Row& r) { return r.text(0); });
      return inner.text(0) + "/" + again.value_or("?");
    });
    return outer ? outer->front() : outer.error().text();
  });
  ASSERT_TRUE(nested) << nested.error().text();
  // For r1 the middle read gives "First" and the innermost one reads r2, giving "First/Second";
  // for r2 both give "Second".
  EXPECT_EQ(*nested, (std::vector<std::string>{"First/Second", "Second/Second"}));
  // The extra statement made for the nested read is gone by now; had it been kept as well, the
  // count would have grown by two.
  EXPECT_EQ(statements_prepared(*reader), after_repeats + 1) << "only the outer list is new";
  EXPECT_FALSE(any_statement_busy(*reader));
}

TEST_F(StatementTest, PreparingFailuresUseSqlitesWording) {
  auto bad = reader->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  // The message joins SQLite's own text, the SQL as given and the offset in it where the error
  // begins, here the first character.
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error in SELEC 1 at offset 0");

  // Text after the first statement is refused rather than silently ignored, but a lone closing
  // semicolon, as below, is accepted.
  auto two = reader->prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), "Multiple statements provided");

  EXPECT_TRUE(reader->prepare("SELECT 1;"));
}

TEST_F(StatementTest, ExecuteAndInsert) {
  // Execute is for statements that yield no rows, so a SELECT that returns one is an error even
  // though it is valid SQL.
  auto rows = writer->execute("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "Execute returned results - did you mean to call query?");

  constexpr const char* kInsert = "INSERT INTO cert_person (name) VALUES (?1)";
  auto first = writer->insert(kInsert, {"ann"});
  auto second = writer->insert(kInsert, {"bob"});
  ASSERT_TRUE(first && second);
  // Insert returns the rowid of the new row, and consecutive inserts into this table get
  // consecutive ones.
  EXPECT_EQ(*second, *first + 1);
  EXPECT_EQ(writer->last_insert_rowid(), *second);

  // WHERE 0 makes this a valid statement that adds no row. Insert reports that as a failure, as
  // there is no new rowid to return, and the count below stays at ann and bob.
  auto nothing = writer->insert("INSERT INTO cert_person (name) SELECT ?1 WHERE 0", {"x"});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "Query changed 0 rows");
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM cert_person"), 2);
}

TEST_F(StatementTest, StatementsStepOneRowAtATime) {
  ws.add_recon("a", "A");
  ws.add_recon("b", "B");
  auto statement = reader->prepare_uncached("SELECT id FROM recon ORDER BY id");
  ASSERT_TRUE(statement);
  // Even a statement without placeholders is bound, with an empty list, before its first step.
  ASSERT_TRUE(statement->bind({}));
  auto id = [](Row& r) { return r.text(0); };
  EXPECT_EQ(statement->next(id).value(), std::optional<std::string>("a"));
  EXPECT_EQ(statement->next(id).value(), std::optional<std::string>("b"));
  // The end of the rows is a successful step with an absent value, distinct from a failed one.
  EXPECT_EQ(statement->next(id).value(), std::nullopt);
}

TEST_F(StatementTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
  constexpr const char* kInsert = "INSERT INTO cert_person (name) VALUES (?1)";
  {
    auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(writer->in_transaction());
    ASSERT_TRUE(writer->insert(kInsert, {"kept"}));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->active());
  }
  {
    // Beginning again on the same connection works only because the commit above really ended its
    // transaction.
    auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer->insert(kInsert, {"rolled back"}));
    ASSERT_TRUE(tx->rollback());
  }
  {
    // Neither committed nor rolled back: leaving this block destroys the transaction object, and
    // that has to undo the insert.
    auto tx = Transaction::begin(*writer, TransactionKind::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer->insert(kInsert, {"dropped"}));
  }
  EXPECT_FALSE(writer->in_transaction());
  // Three names were inserted in three transactions. A total of one together with one row named
  // 'kept' shows that the other two were undone.
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM cert_person"), 1);
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM cert_person WHERE name = 'kept'"), 1);
}

TEST_F(StatementTest, ATransactionCannotNestAndAReaderCanTellOneIsOpen) {
  auto tx = Transaction::begin(*reader, TransactionKind::Deferred);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(reader->in_transaction());
  auto inner = Transaction::begin(*reader, TransactionKind::Deferred);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text(), "cannot start a transaction within a transaction");
  // The refused inner begin must leave the outer transaction open, so that its owner can still
  // commit it.
  EXPECT_TRUE(reader->in_transaction());
  ASSERT_TRUE(tx->commit());
  EXPECT_FALSE(reader->in_transaction());
}

TEST_F(StatementTest, ADeferredSnapshotDoesNotSeeLaterWrites) {
  // With a rollback journal the reader's lock would hold the writer off instead.
  ws.exec("PRAGMA journal_mode = WAL");
  auto tx = Transaction::begin(*reader, TransactionKind::Deferred);
  ASSERT_TRUE(tx);
  auto count = [&] {
    return reader->query_row("SELECT count(*) FROM recon", {}, [](Row& r) { return r.i64(0); })
        .value();
  };
  // This first read is a needed step, not just a check: a deferred transaction takes its snapshot
  // at its first read, not at begin. Without it, the count after the insert would already see the
  // new row.
  EXPECT_EQ(count(), 0);
  ws.add_recon("r1", "First");
  EXPECT_EQ(count(), 0);
  // Ending the transaction releases the snapshot, so the next count reads the current state and
  // finds the row.
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count(), 1);
}

TEST_F(StatementTest, AFailedCommitRollsBackAndReportsTheCommitsFailure) {
  ws.exec(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);");
  // SQLite enforces foreign keys per connection and ignores a change of this setting inside a
  // transaction, so it has to come before begin.
  ASSERT_TRUE(writer->enable_foreign_keys());
  auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
  ASSERT_TRUE(tx);
  // The parent table is empty, so 5 refers to nothing. The constraint is deferred, which lets the
  // insert succeed and moves the failure to the commit.
  ASSERT_TRUE(writer->insert("INSERT INTO child (p) VALUES (?1)", {5}));
  auto committed = tx->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().text(), "FOREIGN KEY constraint failed");
  // SQLite leaves the transaction open when a commit fails on a deferred constraint. Commit
  // therefore has to roll back itself while still returning the commit's error, not the outcome of
  // the rollback.
  EXPECT_FALSE(writer->in_transaction());
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM child"), 0);
}

// A statement still running at the deadline a connection is held to is interrupted with its
// sentence; the transaction it ran in rolls back and the connection serves the next call.
TEST_F(StatementTest, AStatementPastTheDeadlineIsStoppedAndTheConnectionGoesOn) {
  // The recursion has no end condition and count(*) yields nothing until it ends, so the statement
  // can stop only by being interrupted.
  constexpr std::string_view kEndless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r";
  for (ControlStore* store : {&*reader, &*writer}) {
    // An immediate transaction takes the write lock at the start, so it is used for the writer;
    // the read-only store begins a deferred one.
    const auto kind = store == &*writer ? TransactionKind::Immediate : TransactionKind::Deferred;
    auto transaction = Transaction::begin(*store, kind);
    ASSERT_TRUE(transaction) << transaction.error().text();
    // Set once the transaction has begun, which on a loaded machine may take longer than this.
    store->hold_statements_to(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    auto endless = store->query_row(kEndless, {}, [](Row& row) { return row.i64(0); });
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().text(), kPastDeadlineSentence);
    // Past the deadline the rollback still ends the transaction.
    EXPECT_TRUE(transaction->rollback());
    EXPECT_FALSE(store->in_transaction());
    // The deadline is a fixed point in time that has already passed, so it is moved out of reach
    // before the connection is used again.
    store->hold_statements_to(std::chrono::steady_clock::time_point::max());
    auto one = store->query_row("SELECT 1", {}, [](Row& row) { return row.i64(0); });
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(*one, 1);
  }
}

// SQLite's heap is held to its bound: a statement asking for more fails with its sentence, one
// of a served answer's largest size is written.
TEST_F(StatementTest, TheHeapBoundFailsAStatementAndAdmitsTheLargestAnswer) {
  // 600,000,000 bytes is more than the 536,870,912 of 512 MiB, yet below SQLite's default limit of
  // 1,000,000,000 on a single value, so it is the heap bound that stops it.
  auto huge = writer->query_row("SELECT length(randomblob(600000000))", {},
                                [](Row& row) { return row.i64(0); });
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(),
            "a statement on the control store needed more than the 512 MiB of memory SQLite may "
            "hold, so it was stopped and this call has no answer");
  // 128 << 20 is 134,217,728 bytes, or 128 MiB, a quarter of the heap bound. The insert uses the
  // connection that has just failed, so it also shows that the failure left it usable.
  const std::string answer(std::size_t{128} << 20, 'a');
  auto written =
      writer->insert("INSERT INTO agent_served (connection, response) VALUES ('c1', ?1)", {answer});
  EXPECT_TRUE(written) << written.error().text();
}

}  // namespace
}  // namespace pelcro
