#pragma once
// The part of a question that touches DuckDB: the session over its runs, the check, the scan
// of the relations it reads, the threshold, the rows and the count of its item ids. What it
// learns is all the answer needs from DuckDB, so that it can be done in another process and
// handed back whole (bounded_question.hpp).
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/run_query.hpp"
#include "ask/session.hpp"
#include "store/core_error.hpp"

namespace pelcro::ask {

enum class WorkEnd {
  Refused,    // the check refused it, or running it failed
  Estimated,  // its scan passed the threshold: nothing ran
  Cancelled,  // it was cancelled while it ran
  Answered,
};

struct QuestionWork {
  WorkEnd end = WorkEnd::Refused;
  // Refused: the refusal or failure, without a final period.
  std::string why;
  // Estimated, Cancelled, Answered: each relation read with its rows, in the check's order,
  // and their sum (held at 2^64 - 1).
  std::vector<std::pair<std::string, std::uint64_t>> scan;
  std::uint64_t scan_rows = 0;
  // Answered: the rows, and how many distinct item ids they hold when they have an item
  // column, the question is about one run and those ids could be counted.
  QuestionRows rows;
  std::optional<std::uint64_t> items;
};

// The work over the runs (the asked run first) in this process. Fails only when the session
// cannot be built.
std::expected<QuestionWork, CoreError> work_question(std::span<const AskedRun> runs,
                                                     std::string_view query,
                                                     std::uint64_t threshold,
                                                     const AskSettings& settings,
                                                     const std::atomic<bool>& cancel);

}  // namespace pelcro::ask
