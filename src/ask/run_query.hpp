#pragma once
// Running a checked question on its session: its column names, its first 100 rows with every
// cell as text or null, and the count of all its rows, read as a stream so that a large result
// costs one pass and the memory of 100 rows. The rows' cells hold at most 1 MiB of text as it
// is written (ask/shown_cells.hpp), cut as they are read. A watchdog thread beside the query
// interrupts it when the caller raises its cancel flag.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_error.hpp"
#include "ask/distinct_ids.hpp"
#include "ask/session.hpp"

namespace pelcro::ask {

// The most rows an answer shows.
inline constexpr std::size_t kRowsShown = 100;

struct QuestionRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // at most kRowsShown
  std::uint64_t total = 0;
  // How many cells of `rows` were cut short to keep the answer's text within its bound.
  std::uint64_t cut = 0;
};

// What the watchdog and the query share for one run.
struct QueryWatch {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;  // under the mutex
};

// The question as it is run: cut after its last token, so that no semicolon, white space or
// comment after the statement reaches the wrapper around it.
std::string_view question_text(std::string_view question);

// Checks the question again, runs it and reads its rows. Returns only after its watchdog has
// ended. An interrupt or failure after the cancel flag was raised is QueryCancelled; every
// other failure is QueryFailed with DuckDB's text.
std::expected<QuestionRows, AskError> run_question(AskSession& session, std::string_view question,
                                                   const std::atomic<bool>& cancel);

// How often the watchdog looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{20};

// The watchdog: until the query has finished, looks at the cancel flag every `poll` and, while
// it is raised, interrupts the query. The query's end wakes it at once.
void watch_query(QueryWatch& watch, const std::atomic<bool>& cancel,
                 const DuckDbInterrupt& interrupt, std::chrono::milliseconds poll = kCancelPoll);

// How many distinct non-null item ids the question's column named item holds (each cast to
// BIGINT; a value whose cast gives null is none), counted as they stream by while the counter stays
// within `counter_bound` bytes, else by DuckDB. Runs without a watchdog.
std::expected<std::uint64_t, AskError> question_items(
    AskSession& session, std::string_view question, std::size_t counter_bound = kDistinctIdsBound);

}  // namespace pelcro::ask
