#pragma once
// A done run's results: the file "results.duckdb" in runs/<run id> under the workspace folder,
// only ever read. It is never held open between statements: each statement opens the file
// read-only with one thread, runs, streams its rows and closes it again, so the application
// and query sessions reading the same file never meet a handle of ours. The file is the
// application's and may be damaged, replaced or hostile: it is opened only when it is a regular
// file, locked (no other file, no extension, no setting reachable from its views), only while
// it is still the file the call first opened, and its statements are bounded in time.
//
// Errors: the reader's own sentences ("{} does not exist" with the full path, …) are
// WorkspaceError messages and DuckDB's failures WorkspaceError::DuckDb, each carried in a
// CoreError::Workspace; none is a refusal.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "common/duckdb_row.hpp"
#include "common/function_ref.hpp"
#include "common/local_file.hpp"
#include "common/open_trial.hpp"
#include "results/statement_watch.hpp"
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

class ResultsConnection;

// How long one open of a results file may run its statements: a statement over the largest
// runs takes well under a second, so only a file built to hang a call reaches it.
inline constexpr std::chrono::milliseconds kStatementTime{10'000};

// When a call's reading of a results file must have ended, on the steady clock; max: never.
using CallDeadline = std::chrono::steady_clock::time_point;
inline constexpr CallDeadline kNoDeadline = CallDeadline::max();

// A results file as one call reads it: the path, and the file found there at the call's first
// open. Every open looks again and refuses a file that is no longer that one (another device or
// inode, another size or modification time), so one call never joins rows of two files. Made
// once per call from results_path and passed to every read of that call; never shared between
// calls. The call's deadline bounds every open and statement of the file, however many the
// call makes: none starts once it has passed, and one running then is interrupted. DuckDB's
// open itself cannot be interrupted, so with a trier the file's first open of the session is
// made where it can be stopped, by the call's deadline, and each open here then starts only
// while what the call has left holds that open's time twice over.
//
//   ResultsFile file(results_path(folder, run), budget.deadline);
//   auto next = next_group_id(file);
//   auto walk = for_each_group(file, record, {.single = item}, keep);
class ResultsFile {
 public:
  // Called before each open of the file: tests count opens with it, or replace the file
  // between two of them.
  using OpenObserver = std::function<void()>;

  explicit ResultsFile(std::filesystem::path path, OpenObserver observer = {},
                       std::chrono::milliseconds statement_time = kStatementTime)
      : path_(std::move(path)), observer_(std::move(observer)), statement_time_(statement_time) {}
  // A file whose view-and-macro check is passed over when `checks` holds it as it is found,
  // and remembered there once it passes (none: checked at every call's first open); the time
  // of its open where it can be stopped, by `trier`, is kept there alike (no trier: opened
  // here only).
  ResultsFile(std::filesystem::path path, CallDeadline deadline, CatalogChecks* checks = nullptr,
              OpenTrier* trier = nullptr)
      : path_(std::move(path)), deadline_(deadline), checks_(checks), trier_(trier) {}
  ResultsFile(std::filesystem::path path, CatalogChecks* checks)
      : ResultsFile(std::move(path), kNoDeadline, checks) {}
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  CallDeadline deadline() const { return deadline_; }
  void set_deadline(CallDeadline deadline) { deadline_ = deadline; }

 private:
  friend Read<ResultsConnection> open_results(ResultsFile& file);

  std::filesystem::path path_;
  OpenObserver observer_;
  std::chrono::milliseconds statement_time_ = kStatementTime;
  CallDeadline deadline_ = kNoDeadline;
  CatalogChecks* checks_ = nullptr;
  OpenTrier* trier_ = nullptr;
  // The file found at the first open, once its open was tried; held open for the call.
  std::optional<FileIdentity> seen_{};
  HeldFile held_{};
  // What the file's open took where it could be stopped, once tried.
  std::optional<std::chrono::nanoseconds> open_took_{};
};

// One read-only connection to a results file; closing it (dropping it) closes the database too.
// Its statements are interrupted once the file's statement time has passed since the open.
class ResultsConnection {
 public:
  // Prepares and runs `sql` (no parameters), streaming its rows to `visit`.
  Read<void> for_each_row(std::string_view sql, FunctionRef<void(DuckDbRow&)> visit);
  // As for_each_row, for a statement that must give a row: `visit` sees the first one;
  // none is "Query returned no rows".
  Read<void> first_row(std::string_view sql, FunctionRef<void(DuckDbRow&)> visit);
  // The same for a statement with one text parameter, bound to `text`.
  Read<void> for_each_row(std::string_view sql, std::string_view text,
                          FunctionRef<void(DuckDbRow&)> visit);
  Read<void> first_row(std::string_view sql, std::string_view text,
                       FunctionRef<void(DuckDbRow&)> visit);
  // A failure of DuckDB's on this connection: its text, or, once the watch has interrupted the
  // statements, "a statement on {} ran for more than {} and was stopped" (the path; the bound,
  // "10 s" or "300 ms"), or, when the call's deadline was the nearer bound, the refusal
  // call_time_passed gives.
  CoreError failure(DuckDbError error) const;
  // The results file's path, as its sentences name it.
  const std::string& path() const { return path_; }

 private:
  friend Read<ResultsConnection> open_results(ResultsFile& file);
  ResultsConnection(std::string path, std::chrono::milliseconds bound, bool call_bound,
                    DuckDbDatabase database, DuckDbConnection connection)
      : path_(std::move(path)),
        bound_(bound),
        call_bound_(call_bound),
        database_(std::move(database)),
        connection_(std::move(connection)),
        watch_(connection_.interrupt_handle(), bound) {}

  // Prepares `sql`, binds `text` to its one parameter when given, and streams its rows to
  // `visit` (only the first, which must be there, when `first` is set).
  Read<void> run(std::string_view sql, std::optional<std::string_view> text,
                 FunctionRef<void(DuckDbRow&)> visit, bool first);

  std::string path_;
  std::chrono::milliseconds bound_;
  bool call_bound_ = false;  // the bound is what the call had left
  DuckDbDatabase database_;  // declared first: closed after the connection
  DuckDbConnection connection_;
  StatementWatch watch_;  // last: ended before the connection closes
};

// Opens the file read-only for one statement, once it has checked what stands at the path: "{}
// does not exist" (the path) when it leads nowhere, "{} is not a regular file" for a folder, a
// named pipe or a device (at the path or at its ".wal"), and "{} changed while it was read;
// nothing was served" when it is no longer the file this call opened first (the call holds
// that file's descriptor from its first open, DuckDB reads the held file, and the path is
// looked at again after), or when the trial was of another file. "{} is damaged ({DuckDB's
// words}), so the results of run {} cannot be read; restore the run's results from a backup
// of the workspace" for a file whose bytes DuckDB finds damaged. DuckDB's error when it cannot open
// what is there (an empty or damaged file). Where the file's open is tried first (ResultsFile's
// trier): the refusal call_time_passed gives once the open would not fit in what the call has left,
// "{} was not read: opening it took more than {}" (the path, the statement bound) when the call has
// no deadline, and "{} could not be opened: {}" when the process trying it ended (why).
Read<ResultsConnection> open_results(ResultsFile& file);

// Opens the file, runs one statement over it streaming every row to `visit`, and closes it.
Read<void> read_rows(ResultsFile& file, std::string_view sql, FunctionRef<void(DuckDbRow&)> visit);

// One more than the largest group id of match_group, 0 when it holds none: every group id of
// the run lies in [0, next_group_id). A group id below 0, which no walk would reach, fails
// naming the group ("group {} cannot be read: its id is below 0").
Read<std::int64_t> next_group_id(ResultsFile& file);

// The integers in the given order, in decimal, separated by ", " (repeats kept).
std::string join_ids(std::span<const std::int64_t> ids);

// The name between double quotes, each double quote inside doubled. A name holding NUL is
// refused: DuckDB would read the statement only up to it.
Read<std::string> quote_ident(std::string_view name);

// "CAST({} AS VARCHAR)" around each name as quote_ident writes it, in order.
Read<std::vector<std::string>> cast_varchar(std::span<const std::string> names);

}  // namespace pelcro::results
