/*
 * Runs one-value SELECTs on an in-memory DuckDB database and checks what read_cell makes of row 0
 * of the first column. One table pairs SQL of a given type with the exact CellValue expected, the
 * other with the column type an UnreadableCell must report. Both go through cell_of, which takes
 * the query from text to cell on the fixture's one connection.
 */
#include "values/duckdb_cell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"

namespace pelcro {
namespace {

// The first row of a one-column query, read as a cell.
class ReadCell : public ::testing::Test {
 protected:
  ReadCell()
      : db_(std::move(*DuckDbDatabase::open(":memory:"))),
        connection_(std::move(*DuckDbConnection::connect(db_))) {}

  // The query must give at least one row, since the cell is read from row 0 of the first chunk.
  // The result and chunk stay alive until read_cell has returned.
  std::expected<CellValue, UnreadableCell> cell_of(const std::string& sql) {
    auto prepared = connection_.prepare(sql);
    EXPECT_TRUE(prepared) << prepared.error().message;
    auto result = prepared->execute();
    EXPECT_TRUE(result) << result.error().message;
    auto chunk = result->next_chunk();
    EXPECT_TRUE(chunk && *chunk);
    return read_cell((*chunk)->column(0), 0);
  }

  // Declared before connection_ because members are built in this order and destroyed in reverse:
  // the connection is made from an open database and goes first.
  DuckDbDatabase db_;
  DuckDbConnection connection_;
};

TEST_F(ReadCell, GivesEachTypeItsValue) {
  struct Case {
    std::string sql;
    CellValue want;
  };
  // A decimal is whole units plus a scale, so -12.34 is {-1234, 2}. DuckDB keeps up to twelve
  // bytes of text inside the string entry and points to longer text, hence the two strings.
  const std::vector<Case> cases = {
      {"SELECT NULL::INTEGER", CellValue{}},
      {"SELECT true", CellValue{true}},
      {"SELECT (-5)::TINYINT", CellValue{std::int64_t{-5}}},
      {"SELECT 300::SMALLINT", CellValue{std::int64_t{300}}},
      {"SELECT 70000::INTEGER", CellValue{std::int64_t{70000}}},
      {"SELECT (-9223372036854775807 - 1)::BIGINT", CellValue{INT64_MIN}},
      {"SELECT 200::UTINYINT", CellValue{std::int64_t{200}}},
      {"SELECT 4000000000::UINTEGER", CellValue{std::int64_t{4000000000}}},
      {"SELECT 9223372036854775807::UBIGINT", CellValue{INT64_MAX}},
      {"SELECT (-12.34)::DECIMAL(4, 2)", CellValue{Decimal{-1234, 2}}},
      {"SELECT 1234567.891::DECIMAL(10, 3)", CellValue{Decimal{1234567891, 3}}},
      {"SELECT 12345678901234.5678::DECIMAL(18, 4)", CellValue{Decimal{123456789012345678, 4}}},
      {"SELECT (-99999999999999999999999999999999999999)::DECIMAL(38, 0)",
       CellValue{Decimal{-kDecimalMaxUnits, 0}}},
      {"SELECT 'short'", CellValue{std::string("short")}},
      {"SELECT 'a text longer than twelve bytes'",
       CellValue{std::string("a text longer than twelve bytes")}},
      {"SELECT DATE '1969-12-31'", CellValue{CellDate{-1}}},
      {"SELECT TIMESTAMP '1970-01-01 00:00:01.5'", CellValue{Instant{1'500'000}}},
      {"SELECT TIMESTAMPTZ '1970-01-01 00:00:02+00'", CellValue{Instant{2'000'000}}},
  };
  for (const Case& c : cases) {
    auto cell = cell_of(c.sql);
    ASSERT_TRUE(cell) << c.sql;
    EXPECT_EQ(*cell, c.want) << c.sql;
  }
}

TEST_F(ReadCell, TypesWithoutACellAreUnreadable) {
  struct Case {
    std::string sql;
    duckdb_type type;
  };
  // UBIGINT is refused by value: 9223372036854775808 is one above INT64_MAX, which the test above
  // reads. HUGEINT is refused even for 1.
  for (const Case& c :
       std::vector<Case>{{"SELECT 1.5::DOUBLE", DUCKDB_TYPE_DOUBLE},
                         {"SELECT [1, 2]", DUCKDB_TYPE_LIST},
                         {"SELECT 9223372036854775808::UBIGINT", DUCKDB_TYPE_UBIGINT},
                         {"SELECT 1::HUGEINT", DUCKDB_TYPE_HUGEINT}}) {
    auto cell = cell_of(c.sql);
    ASSERT_FALSE(cell) << c.sql;
    EXPECT_EQ(cell.error().type, c.type) << c.sql;
  }
}

}  // namespace
}  // namespace pelcro
