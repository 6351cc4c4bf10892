#pragma once
// DuckDB files for tests, written through DuckDB's C API: a staged version's or a live
// snapshot's "data" table (a run's "results.duckdb" is results_writer.hpp's). Setup failures
// throw std::runtime_error with DuckDB's message.
#include <duckdb.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// A DuckDB database opened for writing, created (and its folder) when absent; closed when dropped.
class DuckDbFile {
 public:
  explicit DuckDbFile(const std::filesystem::path& path);
  DuckDbFile(const DuckDbFile&) = delete;
  DuckDbFile& operator=(const DuckDbFile&) = delete;
  ~DuckDbFile();

  // Runs `sql` (several statements allowed).
  void run(std::string_view sql);

 private:
  duckdb_database db_ = nullptr;
  duckdb_connection connection_ = nullptr;
};

// Runs `sql` (several statements allowed) on the DuckDB database in `path`, creating it (and
// its folder) when absent.
void write_duckdb(const std::filesystem::path& path, std::string_view sql);

// A file holding the table data made by `select_sql` ("SELECT 1 AS a, 'x' AS b").
void write_data_table(const std::filesystem::path& path, std::string_view select_sql);

// <workspace>/staged/<dataset>/v<version>/staged.duckdb, its table data made by `select_sql`.
std::filesystem::path write_staged_data(const WorkspaceBuilder& ws, std::string_view dataset,
                                        std::int64_t version, std::string_view select_sql);
// <workspace>/runs/<run>/live/<file name>.duckdb, its table data made by `select_sql`.
std::filesystem::path write_live_snapshot(const WorkspaceBuilder& ws, std::string_view run,
                                          std::string_view file_name, std::string_view select_sql);

}  // namespace pelcro::testing
