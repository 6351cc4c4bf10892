#pragma once
// One chunk of a DuckDB result (up to a few thousand rows), destroyed when dropped, and the
// view of one of its columns: its type, which rows are null, and each row's stored value.
// Typed cells (CellValue) are built from a column by read_cell (values/duckdb_cell.hpp).
#include <cstdint>
#include <string_view>

#include "common/duckdb_api.hpp"
#include "common/duckdb_owned.hpp"
#include "common/int128.hpp"

namespace pelcro {

// DuckDB's 128-bit integers as ours.
inline Int128 int128_of(duckdb_hugeint value) {
  return static_cast<Int128>(static_cast<UInt128>(static_cast<std::uint64_t>(value.upper)) << 64 |
                             value.lower);
}
inline UInt128 uint128_of(duckdb_uhugeint value) {
  return static_cast<UInt128>(value.upper) << 64 | value.lower;
}

// A column of a chunk; valid while the chunk lives.
class DuckDbColumn {
 public:
  // The column's logical type (DUCKDB_TYPE_DECIMAL for every decimal).
  duckdb_type type() const { return type_; }
  // How the values are stored: for a DECIMAL the integer type holding its units, else type().
  duckdb_type storage() const { return storage_; }
  // The scale of a DECIMAL column; 0 for every other type.
  std::uint8_t decimal_scale() const { return scale_; }

  bool is_null(std::uint64_t row) const {
    return validity_ != nullptr && ((validity_[row / 64] >> (row % 64)) & 1) == 0;
  }
  // The stored value of a row that is not null, as the storage type's C representation
  // (bool, int8_t … int64_t, uint8_t … uint64_t, duckdb_hugeint, duckdb_date, duckdb_timestamp…).
  template <class T>
  T stored(std::uint64_t row) const {
    return static_cast<const T*>(data_)[row];
  }
  // The bytes of a row of a VARCHAR (or BLOB) column that is not null.
  std::string_view text(std::uint64_t row) const;

 private:
  friend class DuckDbChunk;
  DuckDbColumn(duckdb_type type, duckdb_type storage, std::uint8_t scale, const void* data,
               const std::uint64_t* validity)
      : type_(type), storage_(storage), scale_(scale), data_(data), validity_(validity) {}

  duckdb_type type_;
  duckdb_type storage_;
  std::uint8_t scale_;
  const void* data_;
  const std::uint64_t* validity_;
};

class DuckDbChunk {
 public:
  DuckDbChunk(const DuckDbApi* api, duckdb_data_chunk handle) : api_(api), owned_(api, handle) {}

  std::uint64_t size() const;
  std::uint64_t column_count() const;
  DuckDbColumn column(std::uint64_t index) const;

 private:
  const DuckDbApi* api_;
  DuckDbOwned<duckdb_data_chunk, &DuckDbApi::destroy_data_chunk> owned_;
};

}  // namespace pelcro
