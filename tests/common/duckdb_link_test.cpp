/*
 * Drives DuckDB's C API directly through open, connect, query and version check, releasing the
 * result, the connection and the database in that order.
 */
#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>

// A broken DuckDB install shows here first.
TEST(DuckDbLink, OpensInMemoryDatabaseAndReportsVersion) {
  duckdb_database db = nullptr;
  // A null path opens a database in memory.
  ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  duckdb_connection con = nullptr;
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result res;
  ASSERT_EQ(duckdb_query(con, "SELECT 40 + 2", &res), DuckDBSuccess);
  EXPECT_EQ(duckdb_value_int64(&res, 0, 0), 42);
  duckdb_destroy_result(&res);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  const std::string version = duckdb_library_version();
  EXPECT_EQ(version.rfind("v1.5", 0), 0u) << version;
}
