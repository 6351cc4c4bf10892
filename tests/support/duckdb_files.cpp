/*
 * Writes small DuckDB databases through the C API. The free functions turn a workspace location
 * and a query into a path and a CREATE TABLE statement, and pass both down to one short-lived
 * DuckDbFile. It opens and connects in its constructor, runs the SQL and closes in its destructor,
 * so the file is closed again by the time a helper returns.
 */
#include "support/duckdb_files.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace pelcro::testing {

DuckDbFile::DuckDbFile(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // One thread: a test's files are small, and a pool of a thread per processor, started and
  // ended at every open, cost more than the writing.
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess ||
      duckdb_set_config(config, "threads", "1") != DuckDBSuccess) {
    duckdb_destroy_config(&config);
    throw std::runtime_error("configuring " + path.string());
  }
  char* open_error = nullptr;
  const bool opened = duckdb_open_ext(path.c_str(), &db_, config, &open_error) == DuckDBSuccess;
  // The config stays the caller's after the open, whether that worked or not, so it goes before
  // either path is taken.
  duckdb_destroy_config(&config);
  if (!opened) {
    // Copied first, because the next call frees the buffer the text lives in.
    std::string message = open_error != nullptr ? open_error : "cannot open";
    duckdb_free(open_error);
    duckdb_close(&db_);
    throw std::runtime_error(fmt::format("opening {}: {}", path.string(), message));
  }
  if (duckdb_connect(db_, &connection_) != DuckDBSuccess) {
    // A constructor that throws gets no destructor call, so what was opened so far has to be
    // closed here.
    duckdb_disconnect(&connection_);
    duckdb_close(&db_);
    throw std::runtime_error(fmt::format("connecting to {}", path.string()));
  }
}

DuckDbFile::~DuckDbFile() {
  duckdb_disconnect(&connection_);
  duckdb_close(&db_);
}

void DuckDbFile::run(std::string_view sql) {
  duckdb_result result;
  // duckdb_query takes a C string, and a string_view need not end in a NUL.
  const std::string text(sql);
  const bool ok = duckdb_query(connection_, text.c_str(), &result) == DuckDBSuccess;
  // The error text belongs to the result, so it is copied before the result is destroyed, which is
  // due after a failed query too.
  std::string message = ok ? "" : duckdb_result_error(&result);
  duckdb_destroy_result(&result);
  if (!ok) throw std::runtime_error(fmt::format("{}: {}", message, text.substr(0, 400)));
}

void write_duckdb(const std::filesystem::path& path, std::string_view sql) {
  DuckDbFile(path).run(sql);
}

void write_data_table(const std::filesystem::path& path, std::string_view select_sql) {
  // Plain CREATE TABLE: a second call on the same path throws, as the table data is already there.
  write_duckdb(path, fmt::format("CREATE TABLE data AS {};", select_sql));
}

std::filesystem::path write_staged_data(const WorkspaceBuilder& ws, std::string_view dataset,
                                        std::int64_t version, std::string_view select_sql) {
  auto path =
      ws.folder() / "staged" / std::string(dataset) / fmt::format("v{}", version) / "staged.duckdb";
  write_data_table(path, select_sql);
  return path;
}

std::filesystem::path write_live_snapshot(const WorkspaceBuilder& ws, std::string_view run,
                                          std::string_view file_name, std::string_view select_sql) {
  auto path = ws.run_folder(run) / "live" / fmt::format("{}.duckdb", file_name);
  write_data_table(path, select_sql);
  return path;
}

}  // namespace pelcro::testing
