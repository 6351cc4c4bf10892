#include "common/duckdb_chunk.hpp"

#include <utility>

namespace pelcro {

std::string_view DuckDbColumn::text(std::uint64_t row) const {
  const auto& value = static_cast<const duckdb_string_t*>(data_)[row];
  // DuckDB keeps a string of at most 12 bytes inside the value itself.
  const std::uint32_t length = value.value.inlined.length;
  if (length <= 12) return {value.value.inlined.inlined, length};
  return {value.value.pointer.ptr, length};
}

DuckDbChunk::DuckDbChunk(DuckDbChunk&& other) noexcept
    : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}

DuckDbChunk& DuckDbChunk::operator=(DuckDbChunk&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) api_->destroy_data_chunk(&handle_);
    api_ = other.api_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DuckDbChunk::~DuckDbChunk() {
  if (handle_ != nullptr) api_->destroy_data_chunk(&handle_);
}

std::uint64_t DuckDbChunk::size() const { return api_->data_chunk_get_size(handle_); }

std::uint64_t DuckDbChunk::column_count() const {
  return api_->data_chunk_get_column_count(handle_);
}

DuckDbColumn DuckDbChunk::column(std::uint64_t index) const {
  duckdb_vector vector = api_->data_chunk_get_vector(handle_, index);
  duckdb_logical_type logical = api_->vector_get_column_type(vector);
  const duckdb_type type = api_->get_type_id(logical);
  duckdb_type storage = type;
  std::uint8_t scale = 0;
  if (type == DUCKDB_TYPE_DECIMAL) {
    storage = api_->decimal_internal_type(logical);
    scale = api_->decimal_scale(logical);
  }
  api_->destroy_logical_type(&logical);
  return DuckDbColumn(type, storage, scale, api_->vector_get_data(vector),
                      api_->vector_get_validity(vector));
}

}  // namespace pelcro
