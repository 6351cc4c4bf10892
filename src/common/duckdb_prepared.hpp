#pragma once
// One prepared DuckDB statement, destroyed when dropped. Parameters are plain "?" placeholders
// numbered from 1. It must not outlive the connection that prepared it.
#include <cstdint>
#include <expected>
#include <string_view>

#include "common/duckdb_api.hpp"
#include "common/duckdb_owned.hpp"
#include "common/duckdb_result.hpp"

namespace pelcro {

class DuckDbPrepared {
 public:
  // How many parameters the statement has.
  std::uint64_t parameter_count() const;
  void clear_bindings();
  // A text (any bytes, NUL included), bound with its length.
  std::expected<void, DuckDbError> bind_text(std::uint64_t index, std::string_view text);
  std::expected<void, DuckDbError> bind_int64(std::uint64_t index, std::int64_t value);

  // Runs the statement to its end and keeps the whole result.
  std::expected<DuckDbResult, DuckDbError> execute();
  // Starts the statement and gives a result whose chunks are computed as they are fetched, so
  // a large result is never held whole.
  std::expected<DuckDbResult, DuckDbError> stream();

 private:
  friend class DuckDbConnection;
  DuckDbPrepared(const DuckDbApi* api, duckdb_prepared_statement handle)
      : api_(api), owned_(api, handle) {}

  const DuckDbApi* api_;
  DuckDbOwned<duckdb_prepared_statement, &DuckDbApi::destroy_prepare> owned_;
};

}  // namespace pelcro
