#include "ask/run_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ask/check.hpp"
#include "ask/distinct_ids.hpp"
#include "ask/duckdb_failure.hpp"
#include "ask/shown_cells.hpp"
#include "ask/sql_tokens.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "common/test_signal.hpp"
#include "values/time.hpp"

namespace pelcro::ask {

namespace {

// Every column of the question as text; a TIMESTAMP (only that type) with "T" between date and
// time. The line break ends a line comment that closes the question.
constexpr std::string_view kWrapper =
    "SELECT CASE WHEN typeof(COLUMNS(*)) = 'TIMESTAMP' THEN replace(COLUMNS(*)::VARCHAR, ' ', "
    "'T') ELSE COLUMNS(*)::VARCHAR END FROM ({}\n) AS __q";
// The ids as they stream by, counted here; and, when they are too far apart to count that way,
// counted by DuckDB within its memory limit. Neither sorts them. A value whose cast gives null
// (a JSON null) is no id, in either count.
constexpr std::string_view kItemIds =
    "SELECT CAST(item AS BIGINT) FROM ({}\n) AS __q WHERE item IS NOT NULL";
constexpr std::string_view kItemCount =
    "SELECT count(__id) FROM (SELECT DISTINCT CAST(item AS BIGINT) AS __id FROM ({}\n) AS __q "
    "WHERE item IS NOT NULL)";

// The question's text as one of the statements above holds it.
struct Placed {
  std::string sql;
  std::string_view text;
  std::size_t offset = 0;  // of the text in the statement
};

Placed placed(std::string_view form, std::string_view text) {
  return Placed{fmt::format(fmt::runtime(form), text), text, form.find("{}")};
}

// DuckDB's failure as the answer shows it (ask/duckdb_failure.hpp), naming no path of an
// attached file; with the line of the question where it failed, when DuckDB places it there.
QueryFailed failed(const AskSession& session, const DuckDbError& error, const Placed& run) {
  const DuckDbFailure failure = read_duckdb_failure(error.message);
  QueryFailed shown{session.without_paths(question_message(failure.message)), {}};
  if (failure.position && *failure.position >= run.offset &&
      *failure.position - run.offset < run.text.size()) {
    shown.excerpt = question_excerpt(run.text, *failure.position - run.offset);
  }
  return shown;
}

// Prepares the wrapped question; a placeholder in it is refused, since nothing is bound.
std::expected<DuckDbPrepared, AskError> prepare(AskSession& session, const Placed& run) {
  auto prepared = session.connection().prepare(run.sql);
  if (!prepared) return std::unexpected(failed(session, prepared.error(), run));
  if (const std::uint64_t needed = prepared->parameter_count(); needed > 0) {
    prepared->clear_bindings();
    return std::unexpected(QueryFailed{
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, needed)});
  }
  return std::move(*prepared);
}

std::expected<QuestionRows, AskError> read_rows(AskSession& session, std::string_view question,
                                                const std::atomic<bool>& cancel) {
  const std::string_view text = question_text(question);
  if (auto checked = check_question(text, session); !checked) {
    return forward_error(checked);
  }
  const Placed run = placed(kWrapper, text);
  auto prepared = prepare(session, run);
  if (!prepared) return forward_error(prepared);
  auto result = prepared->stream();
  if (!result) return std::unexpected(failed(session, result.error(), run));

  QuestionRows rows;
  const std::uint64_t columns = result->column_count();
  // The names are shown whole, so they are bounded as the cells are, as written: a few stars
  // over a long alias would otherwise give an answer of many megabytes before a single row.
  std::size_t names = 0;
  for (std::uint64_t column = 0; column < columns; ++column) {
    const std::string& name = rows.columns.emplace_back(result->column_name(column));
    const WrittenPrefix written = written_prefix(name, kCellTextBound - names);
    names += written.written;
    if (written.bytes < name.size()) {
      return std::unexpected(QueryFailed{fmt::format(
          "the names of its columns hold more than {} bytes, more than an answer can show",
          format_thousands(kCellTextBound))});
    }
  }
  ShownCells shown;
  // Once a row does not fit the cells' bound, no later row is taken either.
  bool full = false;
  std::vector<std::optional<std::string_view>> cells(columns);
  while (true) {
    if (cancel.load(std::memory_order_acquire)) return std::unexpected(QueryCancelled{});
    auto chunk = result->next_chunk();
    if (!chunk) return std::unexpected(failed(session, chunk.error(), run));
    if (!*chunk) break;
    const DuckDbChunk& data = **chunk;
    const std::uint64_t size = data.size();
    rows.total += size;
    // Past the first hundred rows (or a row that does not fit), rows are only counted.
    for (std::uint64_t row = 0; row < size && shown.rows() < kRowsShown && !full; ++row) {
      for (std::uint64_t column = 0; column < columns; ++column) {
        DuckDbColumn cell = data.column(column);
        if (cell.is_null(row)) {
          cells[column].reset();
        } else if (cell.type() == DUCKDB_TYPE_VARCHAR) {
          cells[column] = cell.text(row);
        } else {
          return std::unexpected(QueryFailed{"a column was not returned as text"});
        }
      }
      full = !shown.fits(cells);
      if (!full) shown.take(cells);
    }
  }
  rows.rows = std::move(shown).finish(rows.cut);
  return rows;
}

// The distinct ids streamed by the item ids query, or none when they would pass the counter's
// bound.
std::expected<std::optional<std::uint64_t>, AskError> streamed_ids(AskSession& session,
                                                                   std::string_view text,
                                                                   std::size_t bound) {
  const Placed run = placed(kItemIds, text);
  auto prepared = prepare(session, run);
  if (!prepared) return forward_error(prepared);
  auto result = prepared->stream();
  if (!result) return std::unexpected(failed(session, result.error(), run));
  DistinctIds ids(bound);
  while (true) {
    auto chunk = result->next_chunk();
    if (!chunk) return std::unexpected(failed(session, chunk.error(), run));
    if (!*chunk) break;
    const DuckDbColumn column = (**chunk).column(0);
    if (column.type() != DUCKDB_TYPE_BIGINT) {
      return std::unexpected(QueryFailed{"the item ids were not returned as BIGINT"});
    }
    const std::uint64_t size = (**chunk).size();
    for (std::uint64_t row = 0; row < size; ++row) {
      // A value whose cast gives null (a JSON null) is no id.
      if (!column.is_null(row) && !ids.add(column.stored<std::int64_t>(row))) return std::nullopt;
    }
  }
  return ids.count();
}

// DuckDB's count of the distinct ids.
std::expected<std::uint64_t, AskError> counted_ids(AskSession& session, std::string_view text) {
  const Placed run = placed(kItemCount, text);
  auto prepared = prepare(session, run);
  if (!prepared) return forward_error(prepared);
  auto result = prepared->stream();
  if (!result) return std::unexpected(failed(session, result.error(), run));
  auto chunk = result->next_chunk();
  if (!chunk) return std::unexpected(failed(session, chunk.error(), run));
  if (!*chunk || (**chunk).size() != 1) {
    return std::unexpected(QueryFailed{"the count of the item ids was not returned"});
  }
  const DuckDbColumn column = (**chunk).column(0);
  if (column.type() != DUCKDB_TYPE_BIGINT || column.is_null(0)) {
    return std::unexpected(QueryFailed{"the count of the item ids was not returned"});
  }
  return static_cast<std::uint64_t>(column.stored<std::int64_t>(0));
}

}  // namespace

std::string_view question_text(std::string_view question) { return through_last_token(question); }

void watch_query(QueryWatch& watch, const std::atomic<bool>& cancel,
                 const DuckDbInterrupt& interrupt, std::chrono::milliseconds poll) {
  std::unique_lock lock(watch.mutex);
  while (!watch.finished) {
    // Repeated until the work ends: DuckDB clears the flag when a statement begins, so one
    // interrupt that reached it between the check's statements and the question was lost, and
    // the question ran to its end.
    if (cancel.load(std::memory_order_acquire)) interrupt.interrupt();
    watch.ended.wait_for(lock, poll, [&] { return watch.finished; });
  }
}

std::expected<QuestionRows, AskError> run_question(AskSession& session, std::string_view question,
                                                   const std::atomic<bool>& cancel) {
  QueryWatch watch;
  const DuckDbInterrupt interrupt = session.connection().interrupt_handle();
  std::jthread watchdog([&] { watch_query(watch, cancel, interrupt); });
  signal_test("question");
  auto rows = read_rows(session, question, cancel);
  {
    std::lock_guard lock(watch.mutex);
    watch.finished = true;
  }
  watch.ended.notify_all();
  watchdog.join();
  // A failure counts as a cancel only when the caller asked for one (the interrupt may have
  // met the check's own statements): a question's own error('Interrupted') is a failure like
  // any other.
  if (!rows && cancel.load(std::memory_order_acquire)) return std::unexpected(QueryCancelled{});
  return rows;
}

std::expected<std::uint64_t, AskError> question_items(AskSession& session,
                                                      std::string_view question,
                                                      std::size_t counter_bound) {
  const std::string_view text = question_text(question);
  if (auto checked = check_question(text, session); !checked) {
    return forward_error(checked);
  }
  auto streamed = streamed_ids(session, text, counter_bound);
  if (!streamed) return forward_error(streamed);
  if (*streamed) return **streamed;
  return counted_ids(session, text);
}

}  // namespace pelcro::ask
