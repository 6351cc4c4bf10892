/*
 * Takes a question through a session opened for it alone, in steps that can each end it: the
 * check, the scan against the threshold, the run, then the count of item ids. Only a session that
 * cannot be opened is returned as an error; later endings are told by the work's end.
 */
#include "ask/question_work.hpp"

#include <limits>
#include <variant>

#include "ask/answer.hpp"
#include "ask/check.hpp"
#include "common/expected.hpp"

namespace pelcro::ask {

std::expected<QuestionWork, CoreError> work_question(std::span<const AskedRun> runs,
                                                     std::string_view query,
                                                     std::uint64_t threshold,
                                                     const AskSettings& settings,
                                                     const std::atomic<bool>& cancel) {
  auto session = open_ask_session(runs, settings);
  if (!session) return forward_error(session);

  QuestionWork work;
  auto read = check_question(query, *session);
  if (!read) {
    // The end is left at its initial Refused.
    work.why = refusal_text(read.error());
    return work;
  }
  for (const std::string& name : *read) {
    const Relation* relation = session->relation(name);
    // A name the session does not know adds no rows.
    const std::uint64_t rows = relation != nullptr ? relation->rows : 0;
    work.scan.emplace_back(name, rows);
    // A scan past 2^64 rows is past any threshold.
    if (__builtin_add_overflow(work.scan_rows, rows, &work.scan_rows)) {
      work.scan_rows = std::numeric_limits<std::uint64_t>::max();
    }
  }
  // A scan equal to the threshold still runs.
  if (work.scan_rows > threshold) {
    work.end = WorkEnd::Estimated;
    return work;
  }

  auto rows = run_question(*session, query, cancel);
  if (!rows) {
    if (std::holds_alternative<QueryCancelled>(rows.error())) {
      work.end = WorkEnd::Cancelled;
    } else {
      work.why = ask_error_text(rows.error());
    }
    return work;
  }
  work.end = WorkEnd::Answered;
  if (has_item_column(rows->columns) && runs.size() == 1) {
    // An item column that does not list (its values are not ids) only leaves no item set.
    if (auto count = question_items(*session, query)) work.items = *count;
  }
  // Moved only now, since the item test above still reads the columns.
  work.rows = std::move(*rows);
  return work;
}

}  // namespace pelcro::ask
