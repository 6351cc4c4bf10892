#pragma once
// What the part of a question that touches DuckDB learns: the check's verdict, the scan of the
// relations it reads against the threshold, the rows and the count of its item ids. It is all
// the answer needs from DuckDB, so that the work is done in the process answering questions
// (bounded_question.hpp) and handed back whole; it is done nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ask/run_query.hpp"

namespace pelcro::ask {

// The note of a question cancelled while it ran, which is also the refusal of a call whose
// work in the process answering questions was cancelled.
inline constexpr std::string_view kCancelledNote = "Cancelled while it ran: nothing was answered.";

enum class WorkEnd {
  Refused,    // the check refused it, or running it failed
  Estimated,  // its scan passed the threshold: nothing ran
  Cancelled,  // it was cancelled while it ran
  Answered,
};

struct QuestionWork {
  WorkEnd end = WorkEnd::Refused;
  // Refused: the refusal or failure, without a final period, and the failure's line of the
  // question (QueryFailed's excerpt), shown below it and before that period.
  std::string why;
  std::string excerpt;
  // Estimated, Cancelled, Answered: each relation read with its rows, in the check's order,
  // and their sum (held at 2^64 - 1).
  std::vector<std::pair<std::string, std::uint64_t>> scan;
  std::uint64_t scan_rows = 0;
  // Answered: the rows, and how many distinct item ids they hold when they have an item
  // column, the question is about one run and those ids could be counted.
  QuestionRows rows;
  std::optional<std::uint64_t> items;
};

}  // namespace pelcro::ask
