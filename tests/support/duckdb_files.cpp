#include "support/duckdb_files.hpp"

#include <duckdb.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace pelcro::testing {

void write_duckdb(const std::filesystem::path& path, std::string_view sql) {
  std::filesystem::create_directories(path.parent_path());
  duckdb_database db = nullptr;
  char* open_error = nullptr;
  if (duckdb_open_ext(path.c_str(), &db, nullptr, &open_error) != DuckDBSuccess) {
    std::string message = open_error != nullptr ? open_error : "cannot open";
    duckdb_free(open_error);
    throw std::runtime_error(fmt::format("opening {}: {}", path.string(), message));
  }
  duckdb_connection connection = nullptr;
  duckdb_connect(db, &connection);
  duckdb_result result;
  const std::string text(sql);
  const bool ok = duckdb_query(connection, text.c_str(), &result) == DuckDBSuccess;
  std::string message = ok ? "" : duckdb_result_error(&result);
  duckdb_destroy_result(&result);
  duckdb_disconnect(&connection);
  duckdb_close(&db);
  if (!ok) throw std::runtime_error(fmt::format("{}: {}", message, text));
}

void write_data_table(const std::filesystem::path& path, std::string_view select_sql) {
  write_duckdb(path, fmt::format("CREATE TABLE data AS {};", select_sql));
}

std::filesystem::path write_staged_data(const WorkspaceBuilder& ws, std::string_view dataset,
                                        std::int64_t version, std::string_view select_sql) {
  auto path = ws.folder() / "staged" / std::string(dataset) / fmt::format("v{}", version) /
              "staged.duckdb";
  write_data_table(path, select_sql);
  return path;
}

std::filesystem::path write_live_snapshot(const WorkspaceBuilder& ws, std::string_view run,
                                          std::string_view file_name, std::string_view select_sql) {
  auto path = ws.run_folder(run) / "live" / fmt::format("{}.duckdb", file_name);
  write_data_table(path, select_sql);
  return path;
}

std::filesystem::path write_results(const WorkspaceBuilder& ws, std::string_view run,
                                    std::int64_t groups) {
  auto path = ws.run_folder(run) / "results.duckdb";
  write_duckdb(path, fmt::format(
      "CREATE TABLE match_group AS SELECT range AS group_id, "
      "(range % 15 + 1)::INTEGER AS primary_priority, 'exact' AS kind, 1 AS items_left, "
      "1 AS items_right FROM range({0});"
      "CREATE TABLE match_member AS SELECT g.range AS group_id, s.side, 'member' AS role, "
      "g.range AS \"row\" FROM range({0}) g, (VALUES (0), (1)) s(side);"
      "CREATE TABLE prepared_left AS SELECT range AS __plc_row, 'L' || range AS ref, "
      "(range + 0.5)::DECIMAL(12, 2) AS amount FROM range({0});"
      "CREATE TABLE prepared_right AS SELECT range AS __plc_row, 'R' || range AS ref, "
      "(range + 0.5)::DECIMAL(12, 2) AS amount FROM range({0});",
      groups));
  return path;
}

}  // namespace pelcro::testing
