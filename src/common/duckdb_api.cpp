#include "common/duckdb_api.hpp"

#include "common/loaded_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string_view>
#include <variant>

namespace pelcro {

namespace {

// The library the build was configured with first, then the system's search by file name.
constexpr const char* kLibraryCandidates[] = {
#ifdef PELCRO_DUCKDB_LIBRARY
    PELCRO_DUCKDB_LIBRARY,
#endif
#ifdef __APPLE__
    "libduckdb.dylib",
#else
    "libduckdb.so",
#endif
};

}  // namespace

std::variant<DuckDbApi, DuckDbError> load_duckdb_api_from(std::span<const char* const> candidates,
                                                          std::string_view release) {
  const auto loaded = load_first_library(candidates);
  if (!loaded)
    return DuckDbError{fmt::format("the DuckDB library could not be loaded: {}", loaded.error())};
  void* library = *loaded;
  DuckDbApi api;
#define PELCRO_DUCKDB_RESOLVE(name)                                                   \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, "duckdb_" #name)); \
  if (api.name == nullptr) {                                                          \
    return DuckDbError{"the DuckDB library has no function duckdb_" #name};           \
  }
  // The release first: another release's functions may differ from the header's without any
  // of them missing.
  PELCRO_DUCKDB_RESOLVE(library_version)
  const char* loaded_release = api.library_version();
  if (loaded_release == nullptr || std::string_view(loaded_release) != release) {
    return DuckDbError{fmt::format(
        "the DuckDB library loaded is release {}, not {}, the release this program was built for",
        loaded_release != nullptr ? loaded_release : "unknown", release)};
  }
  PELCRO_DUCKDB_FUNCTIONS(PELCRO_DUCKDB_RESOLVE)
#undef PELCRO_DUCKDB_RESOLVE
  return api;
}

std::expected<const DuckDbApi*, DuckDbError> load_duckdb_api() {
  // Resolved once per process and never changed afterwards.
  static const std::variant<DuckDbApi, DuckDbError> loaded =
      load_duckdb_api_from(kLibraryCandidates, kDuckDbRelease);
  if (const auto* error = std::get_if<DuckDbError>(&loaded)) return std::unexpected(*error);
  return &std::get<DuckDbApi>(loaded);
}

}  // namespace pelcro
