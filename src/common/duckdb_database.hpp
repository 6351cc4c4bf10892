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

// A database file of the workspace, opened to be read and nothing else: read-only with one
// thread, no file but its own reachable (a view over read_text or an ATTACH fails), no
// extension installed or loaded for it, nothing spilled beside it, and no setting changeable
// by a statement.
inline constexpr DuckDbOption kLockedReadOnly[] = {
    {"access_mode", "READ_ONLY"},           {"threads", "1"},
    {"enable_external_access", "false"},    {"autoinstall_known_extensions", "false"},
    {"autoload_known_extensions", "false"}, {"allow_community_extensions", "false"},
    {"allow_persistent_secrets", "false"},  {"max_temp_directory_size", "0B"},
    {"lock_configuration", "true"},
};

class DuckDbDatabase {
 public:
  // The database in `path` (":memory:" for one held in memory), opened with `options` set on
  // its configuration. Fails with DuckDB's text, or "the DuckDB option {} cannot be set to {}".
  static std::expected<DuckDbDatabase, DuckDbError> open(
      const std::string& path, std::span<const DuckDbOption> options = {});

  const DuckDbApi& api() const { return owned_.api(); }
  duckdb_database handle() const { return owned_.get(); }

 private:
  DuckDbDatabase(const DuckDbApi* api, duckdb_database handle) : owned_(api, handle) {}

  DuckDbOwned<duckdb_database, &DuckDbApi::close> owned_;
};

}  // namespace pelcro
