#pragma once
// DuckDB files for tests, written through DuckDB's C API: a staged version's or a live
// snapshot's "data" table, and a run's "results.duckdb". Setup failures throw
// std::runtime_error with DuckDB's message.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {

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

// A run's results.duckdb with `groups` match groups: group g has primary priority g % 15 + 1,
// kind 'exact', one line on each side (members with role 'member' and row g), and prepared
// tables with __plc_row, ref ('L{g}' / 'R{g}') and amount DECIMAL(12, 2) (g + 0.5).
std::filesystem::path write_results(const WorkspaceBuilder& ws, std::string_view run,
                                    std::int64_t groups);

// A run's results.duckdb holding what its description counts, as far as the run queries read
// it: each group with its primary reason, kind and number of lines per side; one member per
// line (role "excluded" in a group a filter excluded, else "member"); and per side a prepared
// table whose rows carry the plan's key parts ("REF-" and the group id) and compared columns
// (an amount of the group id; on the right 0.05 more for value_differs and 1.25 more for
// counterpart_outside_tolerance).
std::filesystem::path write_run_results(const WorkspaceBuilder& ws, const RunDescription& run);

}  // namespace pelcro::testing
