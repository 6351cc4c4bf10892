/*
 * Reads a DuckDB data chunk through the C API table. A chunk hands out light column views that
 * point into its vectors, so a view, and the text taken from it, must not be used after the chunk
 * is gone.
 */
#include "common/duckdb_chunk.hpp"

namespace pelcro {

std::string_view DuckDbColumn::text(std::uint64_t row) const {
  // Bound by reference on purpose: a short string's bytes sit inside the value, so a view into a
  // local copy would dangle on return.
  const auto& value = static_cast<const duckdb_string_t*>(data_)[row];
  // DuckDB keeps a string of at most 12 bytes inside the value itself.
  const std::uint32_t length = value.value.inlined.length;
  if (length <= 12) return {value.value.inlined.inlined, length};
  return {value.value.pointer.ptr, length};
}

std::uint64_t DuckDbChunk::size() const { return api_->data_chunk_get_size(owned_.get()); }

std::uint64_t DuckDbChunk::column_count() const {
  return api_->data_chunk_get_column_count(owned_.get());
}

// A DECIMAL is stored as a plain integer of units: 12.34 in a DECIMAL(9,2) column is the INTEGER
// 1234 with scale 2, so readers need storage and scale as well as the type.
DuckDbColumn DuckDbChunk::column(std::uint64_t index) const {
  duckdb_vector vector = api_->data_chunk_get_vector(owned_.get(), index);
  duckdb_logical_type logical = api_->vector_get_column_type(vector);
  const duckdb_type type = api_->get_type_id(logical);
  duckdb_type storage = type;
  std::uint8_t scale = 0;
  if (type == DUCKDB_TYPE_DECIMAL) {
    storage = api_->decimal_internal_type(logical);
    scale = api_->decimal_scale(logical);
  }
  // The logical type belongs to the caller and is freed once its id, storage and scale are read;
  // the vector stays the chunk's own.
  api_->destroy_logical_type(&logical);
  return DuckDbColumn(type, storage, scale, api_->vector_get_data(vector),
                      api_->vector_get_validity(vector));
}

}  // namespace pelcro
