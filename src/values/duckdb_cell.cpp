/*
 * Turns one cell of a DuckDB column into a CellValue, choosing by the column's logical type which
 * C++ type to read from storage. Nulls are settled first, and decimals take a second switch on
 * their storage type. What cannot be represented comes back as an UnreadableCell naming the
 * column's type.
 */
#include "values/duckdb_cell.hpp"

#include <limits>
#include <string>

#include "common/expected.hpp"

namespace pelcro {

namespace {

// The decimal's units as stored, by the integer type holding them.
std::expected<Int128, UnreadableCell> decimal_units(const DuckDbColumn& column, std::uint64_t row) {
  // DuckDB stores a decimal in an integer whose width depends on its declared precision, so the
  // logical type alone does not tell how many bytes to read.
  switch (column.storage()) {
    case DUCKDB_TYPE_SMALLINT: return column.stored<std::int16_t>(row);
    case DUCKDB_TYPE_INTEGER: return column.stored<std::int32_t>(row);
    case DUCKDB_TYPE_BIGINT: return column.stored<std::int64_t>(row);
    case DUCKDB_TYPE_HUGEINT: return int128_of(column.stored<duckdb_hugeint>(row));
    default: return std::unexpected(UnreadableCell{column.type()});
  }
}

}  // namespace

std::expected<CellValue, UnreadableCell> read_cell(const DuckDbColumn& column, std::uint64_t row) {
  // Comes before the type switch, so a null in a column of an unsupported type reads as null and
  // not as an error.
  if (column.is_null(row)) return CellValue{};
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const UnreadableCell unreadable{column.type()};
  switch (column.type()) {
    case DUCKDB_TYPE_BOOLEAN: return CellValue{column.stored<bool>(row)};
    case DUCKDB_TYPE_TINYINT: return CellValue{std::int64_t{column.stored<std::int8_t>(row)}};
    case DUCKDB_TYPE_SMALLINT: return CellValue{std::int64_t{column.stored<std::int16_t>(row)}};
    case DUCKDB_TYPE_INTEGER: return CellValue{std::int64_t{column.stored<std::int32_t>(row)}};
    case DUCKDB_TYPE_BIGINT: return CellValue{column.stored<std::int64_t>(row)};
    case DUCKDB_TYPE_UTINYINT: return CellValue{std::int64_t{column.stored<std::uint8_t>(row)}};
    case DUCKDB_TYPE_USMALLINT: return CellValue{std::int64_t{column.stored<std::uint16_t>(row)}};
    case DUCKDB_TYPE_UINTEGER: return CellValue{std::int64_t{column.stored<std::uint32_t>(row)}};
    case DUCKDB_TYPE_UBIGINT: {
      const std::uint64_t value = column.stored<std::uint64_t>(row);
      // The largest value accepted is 2^63 - 1; one more would turn negative in the cast.
      if (value > kMax) return std::unexpected(unreadable);
      return CellValue{static_cast<std::int64_t>(value)};
    }
    case DUCKDB_TYPE_DECIMAL: {
      auto units = decimal_units(column, row);
      // The error names the logical type, DECIMAL, not the storage type that was not recognised.
      if (!units) return forward_error(units);
      return CellValue{Decimal{*units, column.decimal_scale()}};
    }
    case DUCKDB_TYPE_VARCHAR: return CellValue{std::string(column.text(row))};
    case DUCKDB_TYPE_DATE: return CellValue{CellDate{column.stored<duckdb_date>(row).days}};
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return CellValue{Instant{column.stored<duckdb_timestamp>(row).micros}};
    default: return std::unexpected(unreadable);
  }
}

}  // namespace pelcro
