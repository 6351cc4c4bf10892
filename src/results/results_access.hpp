#pragma once
// A done run's results: the file "results.duckdb" in runs/<run id> under the workspace folder,
// only ever read. It is never held open between statements: each statement opens the file
// read-only with one thread, runs, streams its rows and closes it again, so the application
// and query sessions reading the same file never meet a handle of ours.
//
// Errors: the reader's own sentences ("{} does not exist" with the full path, …) are
// WorkspaceError messages and DuckDB's failures WorkspaceError::DuckDb, each carried in a
// CoreError::Workspace; none is a refusal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "common/duckdb_row.hpp"
#include "common/function_ref.hpp"
#include "store/core_error.hpp"

namespace pelcro::results {

template <class T>
using Read = std::expected<T, CoreError>;

// A sentence of the reader's own, and a DuckDB failure, as the errors above.
CoreError results_message(std::string sentence);
CoreError results_duckdb(DuckDbError error);
// A group the results (or the plan they were written under) contradict: "group {} cannot be
// read: {}" with the fault.
CoreError inconsistent_group(std::int64_t group_id, std::string_view fault);

// runs/<run id>/results.duckdb under `folder`. Looks at nothing on disk.
std::filesystem::path results_path(const std::filesystem::path& folder, std::string_view run_id);

// One read-only connection to a results file; closing it (dropping it) closes the database too.
class ResultsConnection {
 public:
  // Prepares and runs `sql` (no parameters), streaming its rows to `visit`.
  Read<void> for_each_row(std::string_view sql, FunctionRef<void(DuckDbRow&)> visit);
  // As for_each_row, for a statement that must give a row: `visit` sees the first one;
  // none is "Query returned no rows".
  Read<void> first_row(std::string_view sql, FunctionRef<void(DuckDbRow&)> visit);
  // For statements with parameters.
  Read<DuckDbPrepared> prepare(std::string_view sql);

 private:
  friend Read<ResultsConnection> open_results(const std::filesystem::path& path);
  ResultsConnection(DuckDbDatabase database, DuckDbConnection connection)
      : database_(std::move(database)), connection_(std::move(connection)) {}

  DuckDbDatabase database_;      // declared first: closed after the connection
  DuckDbConnection connection_;
};

// Opens the file read-only for one statement. "{} does not exist" (the path) when the file
// system cannot give the path's status; DuckDB's error when it cannot open what is there (a
// folder, an empty or damaged file).
Read<ResultsConnection> open_results(const std::filesystem::path& path);

// Opens the file, runs one statement over it streaming every row to `visit`, and closes it.
Read<void> read_rows(const std::filesystem::path& path, std::string_view sql,
                     FunctionRef<void(DuckDbRow&)> visit);

// One more than the largest group id of match_group, 0 when it holds none: every group id of
// the run lies in [0, next_group_id).
Read<std::int64_t> next_group_id(const std::filesystem::path& path);

// The integers in the given order, in decimal, separated by ", " (repeats kept).
std::string join_ids(std::span<const std::int64_t> ids);

// The name between double quotes, each double quote inside doubled. A name holding NUL is
// refused: DuckDB would read the statement only up to it.
Read<std::string> quote_ident(std::string_view name);

// "CAST({} AS VARCHAR)" around each name as quote_ident writes it, in order.
Read<std::vector<std::string>> cast_varchar(std::span<const std::string> names);

}  // namespace pelcro::results
