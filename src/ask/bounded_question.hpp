#pragma once
// A question's DuckDB part (question_work.hpp), and the relations list_relations shows, each
// done in a child process that is killed at the call's deadline and may hold no more than its
// session's memory limit and a margin (common/bounded_child.hpp). DuckDB can be interrupted
// while a query executes but not while it plans one (a join of a few hundred subqueries plans
// for minutes, nested scalar subqueries for longer at each level, constant folding of a huge
// list runs inside prepare), and some functions allocate outside its memory limit: only a
// process of its own ends on time and within its memory whatever the query. The reply comes
// back as CBOR, which keeps every byte of a cell as DuckDB gave it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/question_work.hpp"
#include "ask/session.hpp"
#include "store/core_error.hpp"

namespace pelcro::ask {

// What the process running a question may map beyond its session's memory limit: DuckDB's
// own overshoot of that limit, its threads' stacks, and the server's own data the process
// starts with.
inline constexpr std::uint64_t kMemoryMargin = std::uint64_t{512} << 20;
// The longest reply that process may give.
inline constexpr std::size_t kReplyCap = std::size_t{64} << 20;

struct QuestionBounds {
  // When the call must have ended (steady clock).
  std::chrono::steady_clock::time_point deadline;
  AskSettings settings = default_ask_settings();
};

// The work over the runs in a child process. Past the deadline it is Cancelled; a process that
// runs out of memory, crashes, gives too long a reply or none is Refused with a sentence
// saying so. Fails only as work_question does, when the session cannot be built.
std::expected<QuestionWork, CoreError> work_question_bounded(std::span<const AskedRun> runs,
                                                             std::string_view query,
                                                             std::uint64_t threshold,
                                                             const QuestionBounds& bounds);

// relation_lines (list_relations.hpp) of one run in a child process. Past the deadline, a
// refusal; any other end of the process, a failure naming the run.
std::expected<std::vector<std::string>, CoreError> relation_lines_bounded(
    const AskedRun& run, const QuestionBounds& bounds);

}  // namespace pelcro::ask
