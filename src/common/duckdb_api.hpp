#pragma once
// DuckDB's C API, loaded at its first use rather than when the process starts: the library is
// large, and most agent sessions never query a run. The functions are looked up once, into one
// table that never changes afterwards; every DuckDB handle keeps a pointer to it.
#include <duckdb.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace pelcro {

// A failure DuckDB reported (or the library could not be loaded), with DuckDB's own text.
struct DuckDbError {
  std::string message;
};

// The C functions this program calls, by their names without the "duckdb_" prefix.
#define PELCRO_DUCKDB_FUNCTIONS(X) \
  X(library_version)               \
  X(free)                          \
  X(create_config)                 \
  X(set_config)                    \
  X(destroy_config)                \
  X(open_ext)                      \
  X(close)                         \
  X(connect)                       \
  X(disconnect)                    \
  X(interrupt)                     \
  X(query)                         \
  X(destroy_result)                \
  X(result_error)                  \
  X(column_count)                  \
  X(column_name)                   \
  X(column_type)                   \
  X(fetch_chunk)                   \
  X(extract_statements)            \
  X(extract_statements_error)      \
  X(destroy_extracted)             \
  X(prepare)                       \
  X(prepare_error)                 \
  X(destroy_prepare)               \
  X(nparams)                       \
  X(clear_bindings)                \
  X(bind_varchar_length)           \
  X(bind_int64)                    \
  X(execute_prepared)              \
  X(pending_prepared_streaming)    \
  X(pending_error)                 \
  X(execute_pending)               \
  X(destroy_pending)               \
  X(destroy_data_chunk)            \
  X(data_chunk_get_size)           \
  X(data_chunk_get_column_count)   \
  X(data_chunk_get_vector)         \
  X(vector_get_data)               \
  X(vector_get_validity)           \
  X(vector_get_column_type)        \
  X(get_type_id)                   \
  X(decimal_scale)                 \
  X(decimal_internal_type)         \
  X(destroy_logical_type)

struct DuckDbApi {
#define PELCRO_DUCKDB_MEMBER(name) decltype(&::duckdb_##name) name = nullptr;
  PELCRO_DUCKDB_FUNCTIONS(PELCRO_DUCKDB_MEMBER)
#undef PELCRO_DUCKDB_MEMBER
};

// The DuckDB release this program is built for, as duckdb_library_version() writes it ("v1.5.6").
// The header it is compiled against is not that release's own (none is published with the
// library), so a library of any other release is refused rather than trusted to match it.
inline constexpr std::string_view kDuckDbRelease = PELCRO_DUCKDB_RELEASE;

// The table, loading the library on the first call (later calls give the same table, or the
// same failure). Safe to call from several threads.
std::expected<const DuckDbApi*, DuckDbError> load_duckdb_api();

// The table of the first of the candidates that loads (a path, or a file name for the system's
// search), when its release is `release`; else why not. `first` says in words where the first
// candidate is ("beside the program, at …"), for the sentence of a library none of them gives.
std::variant<DuckDbApi, DuckDbError> load_duckdb_api_from(std::span<const char* const> candidates,
                                                          std::string_view release,
                                                          std::string_view first);

}  // namespace pelcro
