#include "common/duckdb_result.hpp"

#include <cstring>

namespace pelcro {

DuckDbResult::DuckDbResult(const DuckDbApi* api) : api_(api), result_(new duckdb_result) {
  // A result that was never filled must still be safe to destroy.
  std::memset(result_.get(), 0, sizeof(duckdb_result));
}

DuckDbResult::~DuckDbResult() {
  if (result_) api_->destroy_result(result_.get());
}

std::uint64_t DuckDbResult::column_count() { return api_->column_count(result_.get()); }

std::string DuckDbResult::column_name(std::uint64_t column) {
  const char* name = api_->column_name(result_.get(), column);
  return name != nullptr ? name : "";
}

duckdb_type DuckDbResult::column_type(std::uint64_t column) {
  return api_->column_type(result_.get(), column);
}

std::expected<std::optional<DuckDbChunk>, DuckDbError> DuckDbResult::next_chunk() {
  duckdb_data_chunk chunk = api_->fetch_chunk(*result_);
  if (chunk != nullptr) return std::optional<DuckDbChunk>(DuckDbChunk(api_, chunk));
  // No chunk is both the end and a failure; the result's error tells them apart.
  if (api_->result_error(result_.get()) != nullptr) return std::unexpected(error_or(""));
  return std::optional<DuckDbChunk>();
}

DuckDbError DuckDbResult::error_or(const char* fallback) {
  const char* error = api_->result_error(result_.get());
  return DuckDbError{error != nullptr ? error : fallback};
}

}  // namespace pelcro
