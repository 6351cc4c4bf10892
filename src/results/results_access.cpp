#include "results/results_access.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>

#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "common/held_duckdb.hpp"
#include "common/open_watch.hpp"
#include "common/text.hpp"

namespace pelcro::results {

namespace {

// The smallest id too: a group below 0 lies outside every walk, and would be hidden.
constexpr std::string_view kNextGroupId =
    "SELECT coalesce(max(group_id), -1) + 1, min(group_id) FROM match_group";

// A table with a generated column: reading it evaluates the column, and one over
// current_setting shows this machine's folders (the file's own temp folder, the secrets
// folder, the paths the locked reader allows), which no setting of an open can clear. The
// application writes plain tables. DuckDB writes each table's statement from its catalog, so
// a generated column always shows there as this phrase.
constexpr std::string_view kGeneratedColumnSql =
    "SELECT table_name FROM duckdb_tables() WHERE NOT internal AND database_name NOT IN "
    "('system', 'temp') AND contains(sql, 'GENERATED ALWAYS AS') ORDER BY table_name LIMIT 1";

// match_group with a column of its own named rowid (rowid_column_refusal); DuckDB matches a
// column's name without regard to case.
constexpr std::string_view kRowidColumnSql =
    "SELECT table_name FROM duckdb_columns() WHERE NOT internal AND database_name NOT IN "
    "('system', 'temp') AND lower(table_name) = 'match_group' AND lower(column_name) = 'rowid' "
    "ORDER BY table_name LIMIT 1";

CoreError changed(const std::filesystem::path& path) {
  return results_message(
      fmt::format("{} changed while it was read; nothing was served", path.string()));
}

Read<void> refuse_views_and_macros(ResultsConnection& connection,
                                   const std::filesystem::path& path) {
  std::optional<std::string> refusal;
  auto read = connection.for_each_row(kViewOrMacroSql, [&](DuckDbRow& row) {
    refusal = view_or_macro_refusal(path.string(), row.text(0), row.text(1));
  });
  if (!read) return forward_error(read);
  if (refusal) return std::unexpected(results_message(std::move(*refusal)));
  std::optional<std::string> generated;
  read = connection.for_each_row(kGeneratedColumnSql,
                                 [&](DuckDbRow& row) { generated = row.text(0); });
  if (!read) return forward_error(read);
  if (generated) {
    return std::unexpected(
        results_message(fmt::format("{} is not read: its table {} declares a generated column",
                                    path.string(), text::visible_text(*generated))));
  }
  std::optional<std::string> shadowed;
  read = connection.for_each_row(kRowidColumnSql, [&](DuckDbRow& row) { shadowed = row.text(0); });
  if (!read) return forward_error(read);
  if (shadowed)
    return std::unexpected(results_message(rowid_column_refusal(path.string(), *shadowed)));
  return {};
}

std::string duration_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{} s", bound.count() / 1000);
  return fmt::format("{} ms", bound.count());
}

// The run whose results the file is, as its sentences name it.
std::string run_of(const std::filesystem::path& path) {
  return text::visible_text(path.parent_path().filename().string());
}

// DuckDB's words for a file whose bytes are not what it wrote (a block's checksum, a block cut
// short): the file was damaged, which no read of it mends.
bool damaged_file(std::string_view text) {
  return text.starts_with("IO Error: Corrupt database file") ||
         text.find("Could not read enough bytes") != std::string_view::npos;
}

CoreError damaged_or_failed(const std::filesystem::path& path, DuckDbError error) {
  if (!damaged_file(error.message)) return results_duckdb(std::move(error));
  return results_message(fmt::format(
      "{} is damaged ({}), so the results of run {} cannot be read; restore the run's results "
      "from a backup of the workspace",
      path.string(), text::visible_text(error.message),
      text::visible_text(path.parent_path().filename().string())));
}

CoreError call_time_passed(const std::filesystem::path& path) {
  return CoreError::refusal(fmt::format(
      "the results of run {} were not read: reading them passed the time this call may take",
      run_of(path)));
}

// The nearer of an open's own bound and what the call has left, and whether it is the call's;
// none once what is left is no more than `needed`.
struct OpenLimit {
  std::chrono::milliseconds bound;
  bool call_bound = false;
};
std::optional<OpenLimit> open_limit(CallDeadline deadline, std::chrono::milliseconds own,
                                    std::chrono::nanoseconds needed = {}) {
  if (deadline == kNoDeadline) return OpenLimit{own};
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= needed) return std::nullopt;
  const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  if (left_ms < own) return OpenLimit{left_ms, true};
  return OpenLimit{own};
}

// How long the file's open took where it could be stopped: kept from an earlier call of the
// session, or tried now, by `deadline`.
Read<std::chrono::nanoseconds> tried_open(CatalogChecks* checks, OpenTrier& trier,
                                          const std::filesystem::path& path,
                                          const DuckDbFile& found, CallDeadline deadline,
                                          bool call_bound, std::chrono::milliseconds bound) {
  if (checks != nullptr) {
    if (auto kept = checks->open_time(found)) return *kept;
  }
  OpenTrial trial = trier.try_open(found, deadline);
  switch (trial.end) {
    case OpenTrial::End::Opened:
      // A trial of another file than the one held says nothing of this one's open.
      if (trial.opened != found.identity) return std::unexpected(changed(path));
      if (checks != nullptr) checks->add_open_time(found, trial.took);
      return trial.took;
    case OpenTrial::End::TimedOut:
      if (call_bound) return std::unexpected(call_time_passed(path));
      return std::unexpected(results_message(fmt::format(
          "{} was not read: opening it took more than {}", path.string(), duration_text(bound))));
    case OpenTrial::End::Cancelled:
      return std::unexpected(CoreError::refusal(fmt::format(
          "the results of run {} were not read: the call was cancelled", run_of(path))));
    case OpenTrial::End::Failed: break;
  }
  return std::unexpected(
      results_message(fmt::format("{} could not be opened: {}", path.string(), trial.why)));
}

}  // namespace

CoreError results_message(std::string sentence) {
  return WorkspaceError::message(std::move(sentence));
}

CoreError results_duckdb(DuckDbError error) {
  return WorkspaceError::duckdb(std::move(error.message));
}

CoreError inconsistent_group(std::int64_t group_id, std::string_view fault) {
  return results_message(fmt::format("group {} cannot be read: {}", group_id, fault));
}

std::filesystem::path results_path(const std::filesystem::path& folder, std::string_view run_id) {
  return folder / "runs" / std::filesystem::path(std::string(run_id)) / "results.duckdb";
}

Read<ResultsConnection> open_results(ResultsFile& file) {
  if (file.observer_) file.observer_();
  const std::filesystem::path& path = file.path_;
  // None starts past the call's deadline, however many opens its walk makes.
  auto limit = open_limit(file.deadline_, file.statement_time_);
  if (!limit) return std::unexpected(call_time_passed(path));
  // A named pipe or a device standing for the file or its log would block the open for good.
  auto found = hold_duckdb_file(path);
  if (!found) return std::unexpected(results_message(std::move(found.error())));
  if (file.seen_ && (*file.seen_ != found->file.identity || !file.held_.held()))
    return std::unexpected(changed(path));
  const bool first = !file.seen_;
  if (first && !begins_as_duckdb(found->file))
    return std::unexpected(
        results_duckdb(DuckDbError{fmt::format("{} is not a DuckDB database", path.string())}));
  // The call reads the file it looked at first, through the descriptor it looked at it by,
  // from its trial to its last statement: DuckDB opens that descriptor's file by its name.
  if (first) file.held_ = std::move(found->held);
  const DuckDbFile& checked = found->file;
  // Nothing interrupts DuckDB's open, which reads the file's whole catalog: it is made here
  // only once an open that could be stopped has shown it fits, twice over (an open's time
  // varies with the machine's load), in what the call has left.
  if (first && file.trier_ != nullptr) {
    const bool deadline_bound = file.deadline_ != kNoDeadline;
    auto took = tried_open(
        file.checks_, *file.trier_, path, checked,
        deadline_bound ? file.deadline_ : std::chrono::steady_clock::now() + file.statement_time_,
        deadline_bound, file.statement_time_);
    if (!took) {
      file.held_ = HeldFile();
      return forward_error(took);
    }
    file.open_took_ = *took;
  }
  // Only a file whose open has been tried is the call's file.
  if (first) file.seen_ = checked.identity;
  if (file.open_took_) {
    limit = open_limit(file.deadline_, file.statement_time_, 2 * *file.open_took_);
    if (!limit) return std::unexpected(call_time_passed(path));
  }
  const auto [bound, call_bound] = *limit;
  // One thread: an open then starts no pool of workers, which makes it a third to a half
  // cheaper, and one statement over a window of groups gains nothing from more. The watch
  // stays for a file system that holds an open of a regular file.
  std::optional<OpenWatch> watch(std::in_place, bound);
  auto database = open_held_duckdb(file.held_);
  const bool stuck = watch->fired();
  watch.reset();
  if (stuck) return std::unexpected(call_bound ? call_time_passed(path) : changed(path));
  if (!database) return std::unexpected(damaged_or_failed(path, std::move(database.error())));
  // The file held is the one looked at, unwritten since; and the path still names it, so the
  // call reads the run's results as they stand.
  const auto now = file.held_.now();
  if (!now || now->first != checked.identity) return std::unexpected(changed(path));
  auto opened = check_duckdb_file(path);
  if (!opened || opened->identity != checked.identity) return std::unexpected(changed(path));
  ResultsConnection results(path.string(), bound, call_bound, std::move(database->database),
                            std::move(database->connection));
  // Once a call, before any statement names a table: every later open is of this same file.
  // A file this session already checked, unchanged since (its change time too), is not
  // checked again.
  const bool unchanged = now->second == checked.changed_ns;
  if (first && !(unchanged && file.checks_ != nullptr && file.checks_->holds(checked))) {
    if (auto sound = refuse_views_and_macros(results, path); !sound) return forward_error(sound);
    if (unchanged && file.checks_ != nullptr) file.checks_->add(checked);
  }
  return results;
}

CoreError ResultsConnection::failure(DuckDbError error) const {
  if (watch_.fired()) {
    if (call_bound_) return call_time_passed(std::filesystem::path(path_));
    return results_message(fmt::format("a statement on {} ran for more than {} and was stopped",
                                       path_, duration_text(bound_)));
  }
  return damaged_or_failed(std::filesystem::path(path_), std::move(error));
}

Read<void> ResultsConnection::run(std::string_view sql, std::optional<std::string_view> text,
                                  FunctionRef<void(DuckDbRow&)> visit, bool first) {
  auto prepared = connection_.prepare(sql);
  if (!prepared) return std::unexpected(failure(std::move(prepared.error())));
  if (text) {
    auto bound = prepared->bind_text(1, *text);
    if (!bound) return std::unexpected(failure(std::move(bound.error())));
  }
  auto result = prepared->stream();
  if (!result) return std::unexpected(failure(std::move(result.error())));
  // No cell of a results file reaches an answer longer than a value may be.
  auto read = first ? pelcro::first_row(*result, visit, kValueTextBound)
                    : pelcro::for_each_row(*result, visit, kValueTextBound);
  if (!read) return std::unexpected(failure(std::move(read.error())));
  return {};
}

Read<void> ResultsConnection::for_each_row(std::string_view sql,
                                           FunctionRef<void(DuckDbRow&)> visit) {
  return run(sql, std::nullopt, visit, false);
}

Read<void> ResultsConnection::for_each_row(std::string_view sql, std::string_view text,
                                           FunctionRef<void(DuckDbRow&)> visit) {
  return run(sql, text, visit, false);
}

Read<void> ResultsConnection::first_row(std::string_view sql, FunctionRef<void(DuckDbRow&)> visit) {
  return run(sql, std::nullopt, visit, true);
}

Read<void> ResultsConnection::first_row(std::string_view sql, std::string_view text,
                                        FunctionRef<void(DuckDbRow&)> visit) {
  return run(sql, text, visit, true);
}

Read<void> read_rows(ResultsFile& file, std::string_view sql, FunctionRef<void(DuckDbRow&)> visit) {
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  return connection->for_each_row(sql, visit);
}

Read<std::int64_t> next_group_id(ResultsFile& file) {
  auto connection = open_results(file);
  if (!connection) return forward_error(connection);
  std::int64_t next = 0;
  std::optional<std::int64_t> lowest;
  auto read = connection->first_row(kNextGroupId, [&](DuckDbRow& row) {
    next = row.i64(0);
    lowest = row.opt_i64(1);
  });
  if (!read) return forward_error(read);
  if (lowest && *lowest < 0)
    return std::unexpected(inconsistent_group(*lowest, "its id is below 0"));
  return next;
}

std::string join_ids(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "{}", ids[i]);
  }
  return out;
}

Read<std::string> quote_ident(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(
        results_message("a name quoted into a results statement cannot hold a NUL character"));
  }
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Read<std::vector<std::string>> cast_varchar(std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    auto quoted = quote_ident(name);
    if (!quoted) return forward_error(quoted);
    out.push_back(fmt::format("CAST({} AS VARCHAR)", *quoted));
  }
  return out;
}

}  // namespace pelcro::results
