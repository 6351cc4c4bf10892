/*
 * Runs small queries on an in-memory DuckDB and checks what DuckDbRow's typed getters give back,
 * either the value or the exact failure message. In the table-driven part each case pairs an SQL
 * expression with one getter, and read_first turns both outcomes into a string, so a single
 * comparison covers success and failure. The remaining tests look at whole results: a query
 * without rows, a row with several failed reads, a stream of many rows, and an error raised by the
 * query while it runs.
 */
#include "common/duckdb_row.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "support/case_name.hpp"

namespace pelcro {
namespace {

// The text a read gives (its value, "none" for an optional's none), or its failure.
using ReadAs = std::function<std::string(DuckDbRow&)>;

// Gives a value as the text a case expects. Two types need care: 128-bit integers, which
// std::to_string does not take, and bool, which it would print as 1 or 0.
template <class T>
std::string shown(const T& value) {
  if constexpr (std::is_same_v<T, Int128>) {
    std::string digits;
    // The magnitude is taken in unsigned arithmetic because -2^127 has no positive counterpart in
    // Int128. For -5 the cast gives 2^128 - 5, and subtracting that from 0 wraps round to 5.
    UInt128 m = value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
    // Digits come out lowest first and are put in front: 42 gives "2", then "42". The body runs
    // once before the test, so 0 gives "0" and not an empty text.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    return value < 0 ? "-" + digits : digits;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else {
    // An 8-bit value is promoted to int here, so 200 becomes "200" and not a single character.
    return std::to_string(value);
  }
}

// More specialised than the overload above, so it is the one picked for optionals; the value
// inside then goes through the plain one. A text reading "none" would look the same as an absent
// value, so no case may use it.
template <class T>
std::string shown(const std::optional<T>& value) {
  return value ? shown(*value) : "none";
}

// The readers all ask for column 0, the single column of a case's query, which is why the expected
// messages say index 0. One whose getter fails still returns a string, made from whatever the
// getter gave; read_first drops it.
const ReadAs i64 = [](DuckDbRow& r) { return shown(r.i64(0)); };
const ReadAs opt_i64 = [](DuckDbRow& r) { return shown(r.opt_i64(0)); };
const ReadAs i32 = [](DuckDbRow& r) { return shown(r.i32(0)); };
const ReadAs opt_i32 = [](DuckDbRow& r) { return shown(r.opt_i32(0)); };
const ReadAs u64 = [](DuckDbRow& r) { return shown(r.u64(0)); };
const ReadAs u32 = [](DuckDbRow& r) { return shown(r.u32(0)); };
const ReadAs u16 = [](DuckDbRow& r) { return shown(r.u16(0)); };
const ReadAs u8 = [](DuckDbRow& r) { return shown(r.u8(0)); };
const ReadAs opt_u8 = [](DuckDbRow& r) { return shown(r.opt_u8(0)); };
const ReadAs i128 = [](DuckDbRow& r) { return shown(r.i128(0)); };
const ReadAs opt_i128 = [](DuckDbRow& r) { return shown(r.opt_i128(0)); };
const ReadAs boolean = [](DuckDbRow& r) { return shown(r.boolean(0)); };
const ReadAs opt_boolean = [](DuckDbRow& r) { return shown(r.opt_boolean(0)); };
const ReadAs as_text = [](DuckDbRow& r) { return r.text(0); };
const ReadAs opt_text = [](DuckDbRow& r) { return shown(r.opt_text(0)); };

// One row of the conversion table. The select text must be a single SQL expression, since the test
// wraps it in a SELECT with an alias.
struct CellCase {
  std::string name;
  std::string select;  // the value, as SQL
  ReadAs read;
  std::string expected;  // the value read, or the failure's text
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class CellConversion : public ::testing::TestWithParam<CellCase> {};

// Runs the query on a fresh database and returns either the first row's text or the message of the
// first step that failed, so a broken setup shows up as a mismatch in the caller's comparison. The
// locals are destroyed in reverse order: result, statement, connection, then database, so each
// outlives what was made from it.
std::string read_first(const std::string& sql, const ReadAs& read) {
  auto db = DuckDbDatabase::open(":memory:");
  if (!db) return db.error().message;
  auto connection = DuckDbConnection::connect(*db);
  if (!connection) return connection.error().message;
  auto prepared = connection->prepare(sql);
  if (!prepared) return prepared.error().message;
  auto result = prepared->stream();
  if (!result) return result.error().message;
  std::string value;
  // The callback stores a string even when the getter failed, so the value counts only if
  // first_row reports success.
  auto visited = first_row(*result, [&](DuckDbRow& row) { value = read(row); });
  return visited ? value : visited.error().message;
}

TEST_P(CellConversion, ReadsOrFailsInTheStoresWords) {
  const CellCase& c = GetParam();
  // The alias fixes the column name that the type failures quote as "name: v".
  EXPECT_EQ(read_first("SELECT " + c.select + " AS v", c.read), c.expected);
}

// The integer cases sit on the edges of the target type: 2147483648 is one past the largest 32-bit
// signed value, 9223372036854775808 is 2^63, and the two quoted extremes are -2^127 and 2^127, the
// lowest Int128 and one past its highest. What counts is whether the value fits, not how wide the
// column is. A NULL of another type still reads as none, while a non-null value of another kind
// fails even if it could be converted, as '12' could.
INSTANTIATE_TEST_SUITE_P(
    ByType, CellConversion,
    ::testing::Values(
        CellCase{"TinyIntIntoI64", "CAST(-5 AS TINYINT)", i64, "-5"},
        CellCase{"UTinyIntIntoU8", "CAST(200 AS UTINYINT)", u8, "200"},
        CellCase{"SmallIntThatFitsU8", "CAST(255 AS SMALLINT)", u8, "255"},
        CellCase{"SmallIntPastU8", "CAST(300 AS SMALLINT)", u8,
                 "Integer 300 out of range at index 0"},
        CellCase{"IntegerIntoU16", "CAST(65535 AS INTEGER)", u16, "65535"},
        CellCase{"BigIntPastI32", "CAST(2147483648 AS BIGINT)", i32,
                 "Integer 2147483648 out of range at index 0"},
        CellCase{"NegativeIntoUnsignedNeverWraps", "CAST(-1 AS BIGINT)", u64,
                 "Integer -1 out of range at index 0"},
        CellCase{"NegativeIntoU32", "CAST(-7 AS INTEGER)", u32,
                 "Integer -7 out of range at index 0"},
        CellCase{"UBigIntTopIntoU64", "CAST(18446744073709551615 AS UBIGINT)", u64,
                 "18446744073709551615"},
        CellCase{"UBigIntTopPastI64", "CAST(18446744073709551615 AS UBIGINT)", i64,
                 "Integer 18446744073709551615 out of range at index 0"},
        CellCase{"HugeIntIntoI64WhenItFits", "CAST(-9223372036854775808 AS HUGEINT)", i64,
                 "-9223372036854775808"},
        CellCase{"HugeIntPastI64", "CAST(9223372036854775808 AS HUGEINT)", i64,
                 "Integer 9223372036854775808 out of range at index 0"},
        CellCase{"HugeIntIntoI128", "CAST('-170141183460469231731687303715884105728' AS HUGEINT)",
                 i128, "-170141183460469231731687303715884105728"},
        CellCase{"UHugeIntIntoU8", "CAST(5 AS UHUGEINT)", u8, "5"},
        CellCase{"UHugeIntPastI128", "CAST('170141183460469231731687303715884105728' AS UHUGEINT)",
                 i128, "Integer 170141183460469231731687303715884105728 out of range at index 0"},
        CellCase{"UIntegerIntoI128", "CAST(4294967295 AS UINTEGER)", opt_i128, "4294967295"},
        CellCase{"NullRequired", "CAST(NULL AS INTEGER)", i32,
                 "Invalid column type Null at index: 0, name: v"},
        CellCase{"NullOptional", "CAST(NULL AS INTEGER)", opt_i32, "none"},
        CellCase{"NullOptionalOfAnotherType", "CAST(NULL AS VARCHAR)", opt_i64, "none"},
        CellCase{"UntypedNullRequired", "NULL", i64,
                 "Invalid column type Null at index: 0, name: v"},
        CellCase{"TextIntoInteger", "'12'", i64, "Invalid column type Text at index: 0, name: v"},
        CellCase{"DoubleIntoInteger", "CAST(1 AS DOUBLE)", i64,
                 "Invalid column type Double at index: 0, name: v"},
        CellCase{"DecimalIntoInteger", "CAST(1 AS DECIMAL(4, 0))", opt_u8,
                 "Invalid column type Decimal at index: 0, name: v"},
        CellCase{"BooleanIntoInteger", "true", i64,
                 "Invalid column type Boolean at index: 0, name: v"},
        CellCase{"Boolean", "false", boolean, "false"},
        CellCase{"BooleanOptionalNull", "CAST(NULL AS BOOLEAN)", opt_boolean, "none"},
        CellCase{"IntegerIntoBoolean", "1", boolean,
                 "Invalid column type Int at index: 0, name: v"},
        CellCase{"Text", "'a ''quoted'' text'", as_text, "a 'quoted' text"},
        CellCase{"LongText", "repeat('x', 40)", as_text, std::string(40, 'x')},
        CellCase{"TextOptionalNull", "CAST(NULL AS VARCHAR)", opt_text, "none"},
        CellCase{"TextRequiredNull", "CAST(NULL AS VARCHAR)", as_text,
                 "Invalid column type Null at index: 0, name: v"},
        CellCase{"IntegerIntoText", "42", as_text, "Invalid column type Int at index: 0, name: v"},
        CellCase{"DateIntoText", "DATE '2024-02-29'", as_text,
                 "Invalid column type Date at index: 0, name: v"}),
    pelcro::testing::CaseName{});

// The statement itself is valid and has a column, so the failure comes from first_row finding
// nothing to visit, and the reader never runs.
TEST(DuckDbRows, NoRowIsQueryReturnedNoRows) {
  EXPECT_EQ(read_first("SELECT 1 AS v WHERE false", i64), "Query returned no rows");
}

// Column a fails as NULL and b as text, while c holds a readable 7. The error must name a, the
// first to fail.
TEST(DuckDbRows, TheFirstFailureOfARowIsKept) {
  auto db = DuckDbDatabase::open(":memory:");
  ASSERT_TRUE(db);
  auto connection = DuckDbConnection::connect(*db);
  ASSERT_TRUE(connection);
  auto prepared = connection->prepare("SELECT NULL::INTEGER AS a, 'x' AS b, 7 AS c");
  ASSERT_TRUE(prepared);
  auto result = prepared->stream();
  ASSERT_TRUE(result);
  // Starts at -1 so that the final 0 can only come from the third read, neither left untouched nor
  // the column's 7.
  std::int64_t later = -1;
  auto read = for_each_row(*result, [&](DuckDbRow& row) {
    row.i64(0);
    row.i64(1);
    later = row.i64(2);
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Invalid column type Null at index: 0, name: a");
  EXPECT_EQ(later, 0) << "reads after a failure give defaults";
}

// DuckDB hands out rows in vectors of 2048 by default, so 10000 rows need at least five chunks.
TEST(DuckDbRows, StreamsEveryRowOfManyChunks) {
  auto db = DuckDbDatabase::open(":memory:");
  ASSERT_TRUE(db);
  auto connection = DuckDbConnection::connect(*db);
  ASSERT_TRUE(connection);
  auto prepared = connection->prepare("SELECT range AS v FROM range(10000)");
  ASSERT_TRUE(prepared);
  auto result = prepared->stream();
  ASSERT_TRUE(result);
  std::int64_t count = 0, sum = 0;
  auto read = for_each_row(*result, [&](DuckDbRow& row) {
    sum += row.i64(0);
    ++count;
  });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(count, 10000);
  // The values run from 0 to 9999 and add up to 49995000. The sum catches a row read twice in
  // place of another, which the count alone would miss.
  EXPECT_EQ(sum, 10000LL * 9999 / 2);
}

TEST(DuckDbRows, AFailureWhileFetchingIsDuckDbs) {
  auto db = DuckDbDatabase::open(":memory:");
  ASSERT_TRUE(db);
  auto connection = DuckDbConnection::connect(*db);
  ASSERT_TRUE(connection);
  // The cast fails only once the stream reaches the row that cannot be cast.
  auto prepared = connection->prepare(
      "SELECT CAST(CASE WHEN range < 5000 THEN '1' ELSE 'x' END AS INTEGER) AS v FROM "
      "range(10000)");
  ASSERT_TRUE(prepared);
  auto result = prepared->stream();
  // The error may surface when the stream is started or while its rows are visited; both are
  // accepted, and the message is taken from whichever failed.
  std::string error;
  if (!result) {
    error = result.error().message;
  } else {
    auto read = for_each_row(*result, [](DuckDbRow& row) { row.i32(0); });
    ASSERT_FALSE(read);
    error = read.error().message;
  }
  // Only a fragment is matched, because the rest of the sentence is DuckDB's own wording.
  EXPECT_NE(error.find("Could not convert"), std::string::npos) << error;
}

}  // namespace
}  // namespace pelcro
