#pragma once
// A cell of a DuckDB result as a typed value: what the results of a run are read into.
#include <cstdint>
#include <expected>

#include "common/duckdb_chunk.hpp"
#include "values/cell_value.hpp"

namespace pelcro {

// A column whose type has no CellValue (a float, a list, a blob …), with that DuckDB type.
struct UnreadableCell {
  duckdb_type type = DUCKDB_TYPE_INVALID;
};

// The row's value: null; a BOOLEAN; an integer type up to 64 bits as a signed 64-bit integer
// (a UBIGINT beyond that range is unreadable); a DECIMAL with its units and scale; a VARCHAR;
// a DATE; a TIMESTAMP or TIMESTAMP WITH TIME ZONE as the instant's microseconds.
std::expected<CellValue, UnreadableCell> read_cell(const DuckDbColumn& column, std::uint64_t row);

}  // namespace pelcro
