/*
 * Opens a DuckDB database in three steps: load the API table, fill a configuration with the
 * caller's options, then open the path with it. The first step that fails ends the attempt with
 * its error, and what was created until then is freed.
 */
#include "common/duckdb_database.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "common/expected.hpp"

namespace pelcro {

std::expected<DuckDbDatabase, DuckDbError> DuckDbDatabase::open(
    const std::string& path, std::span<const DuckDbOption> options) {
  auto loaded = load_duckdb_api();
  if (!loaded) return forward_error(loaded);
  const DuckDbApi& api = **loaded;
  // The path is passed as a C string, which ends at its first NUL: "a\0b" would open "a".
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(DuckDbError{"a database path cannot hold a NUL character"});
  }

  duckdb_config raw_config = nullptr;
  if (api.create_config(&raw_config) != DuckDBSuccess) {
    return std::unexpected(DuckDbError{"the DuckDB configuration could not be created"});
  }
  auto destroy_config = [&api](duckdb_config* config) { api.destroy_config(config); };
  // Frees the configuration on every exit below, success included, since opening does not take it
  // over.
  std::unique_ptr<duckdb_config, decltype(destroy_config)> config(&raw_config, destroy_config);
  for (const DuckDbOption& option : options) {
    const std::string name(option.name);
    const std::string value(option.value);
    if (api.set_config(raw_config, name.c_str(), value.c_str()) != DuckDBSuccess) {
      return std::unexpected(DuckDbError{
          fmt::format("the DuckDB option {} cannot be set to {}", option.name, option.value)});
    }
  }

  duckdb_database handle = nullptr;
  char* error = nullptr;
  if (api.open_ext(path.c_str(), &handle, raw_config, &error) != DuckDBSuccess) {
    DuckDbError failure{error != nullptr ? error : "the DuckDB database could not be opened"};
    // Freed only after the message has been taken from it.
    api.free(error);
    api.close(&handle);
    return std::unexpected(std::move(failure));
  }
  api.free(error);
  return DuckDbDatabase(&api, handle);
}

}  // namespace pelcro
