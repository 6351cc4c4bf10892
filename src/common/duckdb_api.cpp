#include "common/duckdb_api.hpp"

#include "common/loaded_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <string_view>
#include <variant>
#include <vector>

namespace pelcro {

namespace {

#ifdef __APPLE__
constexpr const char* kLibraryFileName = "libduckdb.dylib";
#else
constexpr const char* kLibraryFileName = "libduckdb.so";
#endif

// The library an install puts beside the program first (found from the program's own path, so
// a moved install keeps it), then the system's search by file name. A program inside the build
// tree (the server as built, the tests) tries the library the build was configured with between
// the two; an installed one never does, so an install checked on the build machine finds what it
// would find anywhere else. A failure names the first place, where an install keeps it, even
// when nothing is there.
std::variant<DuckDbApi, DuckDbError> load_duckdb_api_of_this_program() {
#ifdef PELCRO_DUCKDB_BESIDE_BINARY
  const std::string installed = beside_executable(PELCRO_DUCKDB_BESIDE_BINARY);
#else
  const std::string installed;
#endif
  std::vector<const char*> candidates;
  if (!installed.empty()) candidates.push_back(installed.c_str());
#if defined(PELCRO_DUCKDB_LIBRARY) && defined(PELCRO_BUILD_TREE)
  if (executable_inside(PELCRO_BUILD_TREE)) candidates.push_back(PELCRO_DUCKDB_LIBRARY);
#endif
  candidates.push_back(kLibraryFileName);
  const std::string first =
      installed.empty()
          ? fmt::format("at {}", candidates.front())
          : fmt::format("beside the program, at {}, where an install puts it", installed);
  return load_duckdb_api_from(candidates, kDuckDbRelease, first);
}

}  // namespace

std::variant<DuckDbApi, DuckDbError> load_duckdb_api_from(std::span<const char* const> candidates,
                                                          std::string_view release,
                                                          std::string_view first) {
  const auto loaded = load_first_library(candidates);
  if (!loaded) return DuckDbError{unloaded_library("DuckDB", first, loaded.error())};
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
  static const std::variant<DuckDbApi, DuckDbError> loaded = load_duckdb_api_of_this_program();
  if (const auto* error = std::get_if<DuckDbError>(&loaded)) return std::unexpected(*error);
  return &std::get<DuckDbApi>(loaded);
}

}  // namespace pelcro
