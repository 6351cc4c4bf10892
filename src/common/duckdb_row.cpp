/*
 * Walks a result chunk by chunk and hands each row to a callback, which reads cells through typed
 * getters. A getter does not return its failure: it records the error in the row and gives back an
 * empty or zero value. Once the callback returns, the walk looks for that error and ends with it.
 * The getters go through check or, for integers, integer_in, which both refuse to read once an
 * error is recorded.
 */
#include "common/duckdb_row.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "common/compact_json.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

constexpr Int128 kInt128Max = static_cast<Int128>(~UInt128{0} >> 1);
// Written as -max - 1 because 2^127, the magnitude of the minimum, does not fit in an Int128.
constexpr Int128 kInt128Min = -kInt128Max - 1;

template <class T>
constexpr Int128 lowest() {
  return static_cast<Int128>(std::numeric_limits<T>::min());
}
template <class T>
constexpr Int128 highest() {
  return static_cast<Int128>(std::numeric_limits<T>::max());
}

// The cast is unchecked: the value must already have passed integer_in with the limits of T.
template <class T>
std::optional<T> narrowed(std::optional<Int128> value) {
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace

// These names end up in error messages. Types without a case of their own read as "Any".
std::string_view duckdb_type_name(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_SQLNULL: return "Null";
    case DUCKDB_TYPE_BOOLEAN: return "Boolean";
    case DUCKDB_TYPE_TINYINT: return "TinyInt";
    case DUCKDB_TYPE_SMALLINT: return "SmallInt";
    case DUCKDB_TYPE_INTEGER: return "Int";
    case DUCKDB_TYPE_BIGINT: return "BigInt";
    case DUCKDB_TYPE_HUGEINT: return "HugeInt";
    case DUCKDB_TYPE_UTINYINT: return "UTinyInt";
    case DUCKDB_TYPE_USMALLINT: return "USmallInt";
    case DUCKDB_TYPE_UINTEGER: return "UInt";
    case DUCKDB_TYPE_UBIGINT: return "UBigInt";
    case DUCKDB_TYPE_UHUGEINT: return "UHugeInt";
    case DUCKDB_TYPE_FLOAT: return "Float";
    case DUCKDB_TYPE_DOUBLE: return "Double";
    case DUCKDB_TYPE_DECIMAL: return "Decimal";
    case DUCKDB_TYPE_VARCHAR: return "Text";
    case DUCKDB_TYPE_BLOB: return "Blob";
    case DUCKDB_TYPE_DATE: return "Date";
    case DUCKDB_TYPE_TIME: return "Time";
    case DUCKDB_TYPE_TIME_TZ: return "TimeTz";
    case DUCKDB_TYPE_TIMESTAMP: return "Timestamp";
    case DUCKDB_TYPE_TIMESTAMP_S: return "TimestampS";
    case DUCKDB_TYPE_TIMESTAMP_MS: return "TimestampMs";
    case DUCKDB_TYPE_TIMESTAMP_NS: return "TimestampNs";
    case DUCKDB_TYPE_TIMESTAMP_TZ: return "TimestampTz";
    case DUCKDB_TYPE_INTERVAL: return "Interval";
    case DUCKDB_TYPE_UUID: return "Uuid";
    case DUCKDB_TYPE_ENUM: return "Enum";
    case DUCKDB_TYPE_LIST: return "List";
    case DUCKDB_TYPE_STRUCT: return "Struct";
    case DUCKDB_TYPE_MAP: return "Map";
    case DUCKDB_TYPE_ARRAY: return "Array";
    case DUCKDB_TYPE_UNION: return "Union";
    case DUCKDB_TYPE_BIT: return "Bit";
    default: return "Any";
  }
}

DuckDbError invalid_column_type(duckdb_type found, std::uint64_t index, std::string_view name) {
  return DuckDbError{fmt::format("Invalid column type {} at index: {}, name: {}",
                                 duckdb_type_name(found), index, name)};
}

DuckDbError query_returned_no_rows() { return DuckDbError{"Query returned no rows"}; }

// Keeps the first error, so the message names the read that went wrong first.
void DuckDbRow::fail(DuckDbError error) {
  if (!error_) error_ = std::move(error);
}

bool DuckDbRow::is_null(std::uint64_t column) const { return columns_[column].is_null(row_); }

// A null cell is reported as type Null, whatever its column holds: a required read of a null
// BIGINT says "Invalid column type Null".
void DuckDbRow::fail_type(std::uint64_t column) {
  const DuckDbColumn& c = columns_[column];
  const duckdb_type found = c.is_null(row_) ? DUCKDB_TYPE_SQLNULL : c.type();
  fail(invalid_column_type(found, column, result_.column_name(column)));
}

// True means the cell can be read. False has two meanings: an error was recorded, or an optional
// cell is null and nothing is wrong. Null is tested before the type, so an optional read of a null
// passes in a column of any type.
bool DuckDbRow::check(std::uint64_t column, duckdb_type wanted, bool optional) {
  if (error_) return false;
  const DuckDbColumn& c = columns_[column];
  if (c.is_null(row_)) {
    if (!optional) fail_type(column);
    return false;
  }
  if (c.type() != wanted) {
    fail_type(column);
    return false;
  }
  return true;
}

// Widens any integer type to Int128, then tests it against lo and hi, both inclusive. The column's
// width need not match the getter's: a BIGINT holding 200 reads well as u8, while 300 gives
// "Integer 300 out of range at index 0" for column 0. An empty return without an error means an
// optional null.
std::optional<Int128> DuckDbRow::integer_in(std::uint64_t column, bool optional, Int128 lo,
                                            Int128 hi) {
  if (error_) return std::nullopt;
  const DuckDbColumn& c = columns_[column];
  if (c.is_null(row_)) {
    if (!optional) fail_type(column);
    return std::nullopt;
  }
  Int128 value = 0;
  switch (c.type()) {
    case DUCKDB_TYPE_TINYINT: value = c.stored<std::int8_t>(row_); break;
    case DUCKDB_TYPE_SMALLINT: value = c.stored<std::int16_t>(row_); break;
    case DUCKDB_TYPE_INTEGER: value = c.stored<std::int32_t>(row_); break;
    case DUCKDB_TYPE_BIGINT: value = c.stored<std::int64_t>(row_); break;
    case DUCKDB_TYPE_HUGEINT: value = int128_of(c.stored<duckdb_hugeint>(row_)); break;
    case DUCKDB_TYPE_UTINYINT: value = c.stored<std::uint8_t>(row_); break;
    case DUCKDB_TYPE_USMALLINT: value = c.stored<std::uint16_t>(row_); break;
    case DUCKDB_TYPE_UINTEGER: value = c.stored<std::uint32_t>(row_); break;
    case DUCKDB_TYPE_UBIGINT: value = c.stored<std::uint64_t>(row_); break;
    case DUCKDB_TYPE_UHUGEINT: {
      const UInt128 wide = uint128_of(c.stored<duckdb_uhugeint>(row_));
      // Compared while still unsigned: from 2^127 up, the cast to Int128 would turn the value
      // negative.
      if (wide > static_cast<UInt128>(kInt128Max)) {
        fail(DuckDbError{fmt::format("Integer {} out of range at index {}", wide, column)});
        return std::nullopt;
      }
      value = static_cast<Int128>(wide);
      break;
    }
    // Anything else is a type error, a DECIMAL of scale 0 or a BOOLEAN included; nothing is
    // converted.
    default: fail_type(column); return std::nullopt;
  }
  if (value < lo || value > hi) {
    fail(DuckDbError{fmt::format("Integer {} out of range at index {}", value, column)});
    return std::nullopt;
  }
  return value;
}

// Defines a required and an optional getter for each type. The required one returns 0 after a
// failure, so that 0 means nothing until the row is known to have no error.
#define PELCRO_INTEGER_READS(name, T)                                                       \
  T DuckDbRow::name(std::uint64_t column) {                                                 \
    return narrowed<T>(integer_in(column, false, lowest<T>(), highest<T>())).value_or(T{}); \
  }                                                                                         \
  std::optional<T> DuckDbRow::opt_##name(std::uint64_t column) {                            \
    return narrowed<T>(integer_in(column, true, lowest<T>(), highest<T>()));                \
  }
PELCRO_INTEGER_READS(i64, std::int64_t)
PELCRO_INTEGER_READS(i32, std::int32_t)
PELCRO_INTEGER_READS(u64, std::uint64_t)
PELCRO_INTEGER_READS(u32, std::uint32_t)
PELCRO_INTEGER_READS(u16, std::uint16_t)
PELCRO_INTEGER_READS(u8, std::uint8_t)
#undef PELCRO_INTEGER_READS

Int128 DuckDbRow::i128(std::uint64_t column) {
  // With the full Int128 range as limits, only a UHUGEINT above the maximum can be out of range.
  return integer_in(column, false, kInt128Min, kInt128Max).value_or(0);
}
std::optional<Int128> DuckDbRow::opt_i128(std::uint64_t column) {
  return integer_in(column, true, kInt128Min, kInt128Max);
}

bool DuckDbRow::boolean(std::uint64_t column) {
  // The && keeps the stored value unread when the check fails; the caller then gets false with the
  // error recorded.
  return check(column, DUCKDB_TYPE_BOOLEAN, false) && columns_[column].stored<bool>(row_);
}
std::optional<bool> DuckDbRow::opt_boolean(std::uint64_t column) {
  if (!check(column, DUCKDB_TYPE_BOOLEAN, true)) return std::nullopt;
  return columns_[column].stored<bool>(row_);
}

// Returns an owned copy, since the view points into the chunk and would not outlive it.
std::string DuckDbRow::bounded(std::string_view text) const {
  if (text_bound_ == kWholeText) return std::string(text);
  return cut_text(text, text_bound_);
}

std::string DuckDbRow::text(std::uint64_t column) {
  if (!check(column, DUCKDB_TYPE_VARCHAR, false)) return {};
  return bounded(columns_[column].text(row_));
}
std::optional<std::string> DuckDbRow::opt_text(std::uint64_t column) {
  if (!check(column, DUCKDB_TYPE_VARCHAR, true)) return std::nullopt;
  return bounded(columns_[column].text(row_));
}

// The loop behind for_each_row and first_row. Rows are visited as chunks arrive, so when a later
// row or chunk fails, the callback has already seen the earlier rows.
std::expected<void, DuckDbError> DuckDbRow::visit(DuckDbResult& result,
                                                  FunctionRef<void(DuckDbRow&)> visit,
                                                  bool first_only, std::size_t text_bound) {
  std::vector<DuckDbColumn> columns;
  bool any = false;
  while (true) {
    auto chunk = result.next_chunk();
    if (!chunk) return forward_error(chunk);
    if (!*chunk) break;
    const DuckDbChunk& c = **chunk;
    const std::uint64_t size = c.size();
    // A chunk without rows is not the end of the result; only a missing chunk is.
    if (size == 0) continue;
    const std::uint64_t count = c.column_count();
    // Column views die with their chunk, so they are rebuilt for each one; the vector keeps its
    // capacity.
    columns.clear();
    columns.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) columns.push_back(c.column(i));
    for (std::uint64_t r = 0; r < size; ++r) {
      DuckDbRow row(result, columns, r, text_bound);
      visit(row);
      // Tested before the stop flag, so a callback that fails a read and also stops still yields
      // the error. The callback itself runs to its end after a failed read.
      if (row.error_) return std::unexpected(std::move(*row.error_));
      any = true;
      // Leaves at once, without fetching the chunks that remain.
      if (first_only || row.stopped_) return {};
    }
  }
  // An empty result is an error only when a first row was asked for.
  if (first_only && !any) return std::unexpected(query_returned_no_rows());
  return {};
}

// Visits rows until the end, an error or a stop by the callback; a result with no rows succeeds
// without a call.
std::expected<void, DuckDbError> for_each_row(DuckDbResult& result,
                                              FunctionRef<void(DuckDbRow&)> visit,
                                              std::size_t text_bound) {
  return DuckDbRow::visit(result, visit, false, text_bound);
}

// Visits one row at most and ignores those after it.
std::expected<void, DuckDbError> first_row(DuckDbResult& result,
                                           FunctionRef<void(DuckDbRow&)> visit,
                                           std::size_t text_bound) {
  return DuckDbRow::visit(result, visit, true, text_bound);
}

}  // namespace pelcro
