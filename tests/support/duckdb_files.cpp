#include "support/duckdb_files.hpp"

#include <duckdb.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "values/reason.hpp"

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

namespace {

std::string prepared_table(const RunDescription& run, std::uint32_t side) {
  std::string sql = fmt::format("CREATE TABLE prepared_{} (__plc_row BIGINT",
                                side == 0 ? "left" : "right");
  for (const KeyDescription& key : run.keys) {
    sql += fmt::format(", \"{}\" VARCHAR", side == 0 ? key.left : key.right);
  }
  for (const ColumnDescription& column : run.compared) {
    sql += fmt::format(", \"{}\" {}", side == 0 ? column.left : column.right,
                       column.scale ? fmt::format("DECIMAL(18, {})", *column.scale) : "VARCHAR");
  }
  return sql + ");";
}

}  // namespace

std::filesystem::path write_run_results(const WorkspaceBuilder& ws, const RunDescription& run) {
  std::string sql =
      "CREATE TABLE match_group (group_id BIGINT, primary_priority INTEGER, kind VARCHAR, "
      "items_left INTEGER, items_right INTEGER);"
      "CREATE TABLE match_member (group_id BIGINT, side INTEGER, role VARCHAR, \"row\" BIGINT);";
  sql += prepared_table(run, 0) + prepared_table(run, 1);
  std::uint64_t next_row[2] = {0, 0};
  for (const auto& [first, groups] : group_ranges(run)) {
    const auto code = static_cast<int>(reason_code_from_name(groups->code));
    sql += fmt::format(
        "INSERT INTO match_group SELECT {} + range, {}, '{}', {}, {} FROM range({});", first, code,
        groups->kind, groups->left, groups->right, groups->count);
    const char* role = groups->code == "excluded_by_filter" ? "excluded" : "member";
    for (std::uint32_t side = 0; side < 2; ++side) {
      const std::uint32_t per_group = side == 0 ? groups->left : groups->right;
      if (per_group == 0) continue;
      const std::uint64_t lines = groups->count * per_group;
      const std::string group = fmt::format("({} + range // {})", first, per_group);
      sql += fmt::format("INSERT INTO match_member SELECT {}, {}, '{}', {} + range FROM range({});",
                         group, side, role, next_row[side], lines);
      double extra = 0;
      if (side == 1 && groups->code == "value_differs") extra = 0.05;
      if (side == 1 && groups->code == "counterpart_outside_tolerance") extra = 1.25;
      std::string values = fmt::format("{} + range", next_row[side]);
      for (std::size_t k = 0; k < run.keys.size(); ++k) {
        values += fmt::format(", 'REF-' || lpad({}::VARCHAR, 6, '0')", group);
      }
      for (const ColumnDescription& column : run.compared) {
        values += column.scale ? fmt::format(", {} * 7919 % 900000 / 100.0 + 10 + {}", group, extra)
                               : fmt::format(", 'v' || {}", group);
      }
      sql += fmt::format("INSERT INTO prepared_{} SELECT {} FROM range({});",
                         side == 0 ? "left" : "right", values, lines);
      next_row[side] += lines;
    }
  }
  auto path = ws.run_folder(run.run) / "results.duckdb";
  write_duckdb(path, sql);
  return path;
}

}  // namespace pelcro::testing
