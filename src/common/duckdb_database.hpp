#pragma once
// One DuckDB database, opened with the options its configuration is given first (a results
// database READ_ONLY with one thread; a query's session in memory). Closed when dropped.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/duckdb_api.hpp"

namespace pelcro {

// One configuration option, such as {"access_mode", "READ_ONLY"} or {"threads", "1"}.
struct DuckDbOption {
  std::string_view name;
  std::string_view value;
};

class DuckDbDatabase {
 public:
  // The database in `path` (":memory:" for one held in memory), opened with `options` set on
  // its configuration. Fails with DuckDB's text, or "the DuckDB option {} cannot be set to {}".
  static std::expected<DuckDbDatabase, DuckDbError> open(const std::string& path,
                                                         std::span<const DuckDbOption> options = {});

  DuckDbDatabase(DuckDbDatabase&& other) noexcept;
  DuckDbDatabase& operator=(DuckDbDatabase&& other) noexcept;
  DuckDbDatabase(const DuckDbDatabase&) = delete;
  DuckDbDatabase& operator=(const DuckDbDatabase&) = delete;
  ~DuckDbDatabase();

  const DuckDbApi& api() const { return *api_; }
  duckdb_database handle() const { return handle_; }

 private:
  DuckDbDatabase(const DuckDbApi* api, duckdb_database handle) : api_(api), handle_(handle) {}

  const DuckDbApi* api_;
  duckdb_database handle_;
};

}  // namespace pelcro
