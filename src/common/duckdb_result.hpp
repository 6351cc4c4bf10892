#pragma once
// The result of an executed DuckDB statement, whole or streaming, read one chunk at a time.
// Destroyed when dropped; it must not outlive its connection.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/duckdb_api.hpp"
#include "common/duckdb_chunk.hpp"

namespace pelcro {

class DuckDbResult {
 public:
  explicit DuckDbResult(const DuckDbApi* api);
  DuckDbResult(DuckDbResult&&) noexcept = default;
  DuckDbResult& operator=(DuckDbResult&&) noexcept = default;
  ~DuckDbResult();

  std::uint64_t column_count();
  std::string column_name(std::uint64_t column);
  duckdb_type column_type(std::uint64_t column);

  // The next chunk, none once the result is exhausted; a failure met while computing it (an
  // interrupt, a cast that fails on a later row) is DuckDB's error.
  std::expected<std::optional<DuckDbChunk>, DuckDbError> next_chunk();

  // For the statement layer: the raw result to fill, and its error text (or `fallback`).
  duckdb_result* raw() { return result_.get(); }
  DuckDbError error_or(const char* fallback);

 private:
  const DuckDbApi* api_;
  std::unique_ptr<duckdb_result> result_;
};

}  // namespace pelcro
