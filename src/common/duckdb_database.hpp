#pragma once
// One DuckDB database, opened with the options its configuration is given first (a results
// database READ_ONLY with one thread; a query's session in memory). Closed when dropped.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/duckdb_api.hpp"
#include "common/duckdb_owned.hpp"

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

  const DuckDbApi& api() const { return owned_.api(); }
  duckdb_database handle() const { return owned_.get(); }

 private:
  DuckDbDatabase(const DuckDbApi* api, duckdb_database handle) : owned_(api, handle) {}

  DuckDbOwned<duckdb_database, &DuckDbApi::close> owned_;
};

}  // namespace pelcro
