/*
 * Exercises the C++ handles over DuckDB: loading the library, opening a database with options,
 * connecting, preparing, binding, executing, streaming and interrupting. Two helpers open a handle
 * or record a test failure, and a third drains a result chunk by chunk into strings that the tests
 * compare. Failures come back as values carrying a message, so the tests check the wording as well
 * as the outcome. Each test with a connection declares its database first, so the connection is
 * destroyed before the database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// handle cannot do. The move hands ownership to the caller.
DuckDbConnection connect(const DuckDbDatabase& db) {
  auto connection = DuckDbConnection::connect(db);
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

DuckDbDatabase memory_database() {
  auto db = DuckDbDatabase::open(":memory:");
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// Every row of the first column, as text (null as "NULL").
std::vector<std::string> first_column(DuckDbResult& result) {
  // The queries read through here cast their column to VARCHAR, since each cell is taken with
  // text(). Nulls are tested first, and each text is copied into its own string, so the values
  // outlive the chunk.
  std::vector<std::string> values;
  while (true) {
    auto chunk = result.next_chunk();
    EXPECT_TRUE(chunk) << chunk.error().message;
    // Two different ends: a failed fetch, already recorded by the EXPECT above, and a successful
    // fetch holding no chunk, which means the rows are used up.
    if (!chunk || !*chunk) break;
    DuckDbColumn column = (*chunk)->column(0);
    for (std::uint64_t row = 0; row < (*chunk)->size(); ++row) {
      values.push_back(column.is_null(row) ? "NULL" : std::string(column.text(row)));
    }
  }
  return values;
}

TEST(DuckDbHandles, LoadsTheLibraryOnce) {
  auto first = load_duckdb_api();
  ASSERT_TRUE(first) << first.error().message;
  auto second = load_duckdb_api();
  ASSERT_TRUE(second);
  // Equality of the two results shows that the second call gives back the same loaded API, not
  // another copy.
  EXPECT_EQ(*first, *second);
  // rfind with position 0 can match only at the start, so this is a prefix test: "v1.5.2" gives 0,
  // "v1.4.0" gives npos.
  EXPECT_EQ(std::string((*first)->library_version()).rfind("v1.5", 0), 0u);
}

TEST(DuckDbHandles, ReadOnlyDatabaseThatIsMissingFailsWithDuckDbsText) {
  pelcro::testing::WorkspaceBuilder ws;
  const std::string path = (ws.folder() / "absent.duckdb").string();
  const DuckDbOption options[] = {{"access_mode", "READ_ONLY"}, {"threads", "1"}};
  auto db = DuckDbDatabase::open(path, options);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message.find("absent.duckdb"), std::string::npos) << db.error().message;
  // A read-only open must not leave a new file behind when it fails.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DuckDbHandles, AnOptionDuckDbRefusesIsNamed) {
  const DuckDbOption options[] = {{"no_such_option", "1"}};
  auto db = DuckDbDatabase::open(":memory:", options);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message.find("no_such_option"), std::string::npos) << db.error().message;
}

TEST(DuckDbHandles, OptionsReachTheDatabase) {
  const DuckDbOption options[] = {{"threads", "1"}};
  auto db = DuckDbDatabase::open(":memory:", options);
  ASSERT_TRUE(db) << db.error().message;
  // The setting is read back through SQL, so the check covers what the database took, not just
  // what open() accepted.
  DuckDbConnection connection = connect(*db);
  auto prepared = connection.prepare("SELECT current_setting('threads')::VARCHAR");
  ASSERT_TRUE(prepared) << prepared.error().message;
  auto result = prepared->execute();
  ASSERT_TRUE(result);
  EXPECT_EQ(first_column(*result), std::vector<std::string>{"1"});
}

TEST(DuckDbHandles, ExecuteRunsAScriptAndReportsItsFailure) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  // Two statements in one call: execute() takes a whole script, while the tests use prepare() for
  // single statements.
  ASSERT_TRUE(connection.execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
  auto failed = connection.execute("SELECT * FROM nowhere");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("nowhere"), std::string::npos);
  // The explicit length keeps the text after the NUL: 9 characters, the NUL and 12 more make 22.
  // Without it the string would end at "SELECT 1;" and the refusal would not be reached.
  auto with_nul = connection.execute(std::string("SELECT 1;\0DROP TABLE t", 22));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().message, "an SQL text cannot hold a NUL character");
}

TEST(DuckDbHandles, PreparedStatementBindsTextWithItsLength) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  auto prepared = connection.prepare("SELECT length(?::VARCHAR)::VARCHAR");
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->parameter_count(), 1u);
  // Parameters are numbered from 1. The three bytes include a NUL in the middle, so a bind that
  // stopped there would give length 1 instead of 3.
  ASSERT_TRUE(prepared->bind_text(1, std::string("a\0b", 3)));
  auto result = prepared->execute();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(first_column(*result), std::vector<std::string>{"3"});
}

TEST(DuckDbHandles, PrepareFailureCarriesDuckDbsText) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  auto prepared = connection.prepare("SELEC 1");
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message.find("syntax error"), std::string::npos);
}

TEST(DuckDbHandles, StreamingResultGivesEveryRowInChunks) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  // With DuckDB's usual vector of 2048 rows, 5000 rows need at least three chunks, so the loop in
  // first_column has to go round more than once.
  auto prepared = connection.prepare("SELECT range::VARCHAR AS n FROM range(5000)");
  ASSERT_TRUE(prepared);
  auto result = prepared->stream();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->column_count(), 1u);
  EXPECT_EQ(result->column_name(0), "n");
  std::vector<std::string> values = first_column(*result);
  ASSERT_EQ(values.size(), 5000u);
  EXPECT_EQ(values.front(), "0");
  EXPECT_EQ(values.back(), "4999");
}

TEST(DuckDbHandles, AFailureWhileStreamingIsAnError) {
  const DuckDbOption options[] = {{"threads", "1"}};
  auto db = DuckDbDatabase::open(":memory:", options);
  ASSERT_TRUE(db);
  DuckDbConnection connection = connect(*db);
  // The failure comes only on a row far into the result, after chunks were already fetched.
  auto prepared = connection.prepare(
      "SELECT CASE WHEN range < 300000 THEN range ELSE error('late') END FROM range(400000)");
  ASSERT_TRUE(prepared);
  auto result = prepared->stream();
  ASSERT_TRUE(result) << result.error().message;
  std::uint64_t rows = 0;
  std::optional<std::string> failure;
  // Ends on the first error or at the end of the rows. In the second case failure stays empty and
  // the assertion below fails, so an error mistaken for the end is caught.
  while (!failure) {
    auto chunk = result->next_chunk();
    if (!chunk) failure = chunk.error().message;
    else if (!*chunk) break;
    else rows += (*chunk)->size();
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("late"), std::string::npos) << *failure;
  // Rows counted before the error prove that it arrived during fetching, not when the stream was
  // started.
  EXPECT_GT(rows, 0u);
}

TEST(DuckDbHandles, CountsStatementsAndReportsParserErrors) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  // Empty statements and comments count as nothing, so "SELECT 1;;" gives 1. A count of 0 is still
  // a success, which is why the result is tested before its value.
  for (const Case& c : std::vector<Case>{{"", 0},
                                         {";;", 0},
                                         {"  -- only a comment", 0},
                                         {"SELECT 1;;", 1},
                                         {"SELECT 1; SELECT 2", 2}}) {
    auto count = connection.count_statements(c.text);
    ASSERT_TRUE(count) << c.text << ": " << count.error().message;
    EXPECT_EQ(*count, c.count) << c.text;
  }
  auto failed = connection.count_statements("SELEC 1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Parser Error: syntax error", 0), 0u)
      << failed.error().message;
}

TEST(DuckDbHandles, InterruptStopsARunningQueryFromAnotherThread) {
  DuckDbDatabase db = memory_database();
  DuckDbConnection connection = connect(db);
  // A range this long keeps the query running until an interrupt arrives.
  auto prepared = connection.prepare("SELECT count(*) FROM range(100000000000) a");
  ASSERT_TRUE(prepared);
  DuckDbInterrupt handle = connection.interrupt_handle();
  std::atomic<bool> done = false;
  // Interrupts are repeated every 10 ms because a single one could come before execute() has begun
  // and find no query to stop.
  std::thread interrupter([&] {
    while (!done.load()) {
      handle.interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto result = prepared->execute();
  // The flag must be set before join(), or the thread would loop forever. The assertions wait
  // until after the join, since returning early with a joinable thread would end the process.
  done = true;
  interrupter.join();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("Interrupted"), std::string::npos)
      << result.error().message;
}

// A handle kept past its connection's close reaches nothing: not the freed connection (the
// address sanitizer would see it), nor a connection opened after it, whose query, running while
// the stale handle is used over and over, ends with its answer.
TEST(DuckDbHandles, InterruptAfterTheConnectionClosedReachesNoOtherConnection) {
  DuckDbDatabase db = memory_database();
  std::optional<DuckDbInterrupt> stale;
  {
    // The inner scope destroys this connection, while the handle taken from it lives on in the
    // optional outside.
    DuckDbConnection closed = connect(db);
    stale = closed.interrupt_handle();
  }
  DuckDbConnection connection = connect(db);
  auto prepared = connection.prepare("SELECT count(*)::VARCHAR FROM range(30000000)");
  ASSERT_TRUE(prepared) << prepared.error().message;
  std::atomic<bool> done = false;
  // Counts the stale interrupts. The main thread waits for the first one before it executes, so
  // the handle is surely in use when the query starts.
  std::atomic<std::uint64_t> tries = 0;
  std::thread interrupter([&] {
    while (!done.load()) {
      stale->interrupt();
      ++tries;
    }
  });
  while (tries.load() == 0) std::this_thread::yield();
  auto result = prepared->execute();
  done = true;
  interrupter.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(first_column(*result), std::vector<std::string>{"30000000"});
}

}  // namespace
}  // namespace pelcro
