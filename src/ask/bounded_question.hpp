#pragma once
// A question's DuckDB part (question_work.hpp), the relations list_relations shows, and the
// results reader's first open of a file, each done in a process of their own that is killed at
// the call's deadline and may hold no more than its session's memory limit and a margin
// (common/bounded_worker.hpp). DuckDB can be
// interrupted while a query executes but not while it plans one (a join of a few hundred
// subqueries plans for minutes, nested scalar subqueries for longer at each level, constant
// folding of a huge list runs inside prepare), and some functions allocate outside its memory
// limit: only another process ends on time and within its memory whatever the query.
//
// The process is forked from this one at the first question and kept for the next, warm, so
// that a cheap question costs a round trip rather than a new process; one that is killed or
// dies is replaced at the next question. Requests and replies are CBOR, which keeps every
// byte of a path or a cell as it was.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/question_work.hpp"
#include "ask/session.hpp"
#include "common/bounded_worker.hpp"
#include "common/compact_json.hpp"
#include "common/open_trial.hpp"
#include "store/core_error.hpp"

namespace pelcro::ask {

// What the process answering questions may map beyond its session's memory limit (and beyond
// the server's own data, which it starts with and shares): DuckDB's own overshoot of that
// limit, and its threads' stacks.
inline constexpr std::uint64_t kMemoryMargin = std::uint64_t{512} << 20;
// The longest reply that process may give: the bound of an answer.
inline constexpr std::size_t kReplyCap = kAnswerTextBound;
// How much the process's resident memory may have grown since it started before it is
// replaced, once it has answered, so that what one question left allocated never counts
// against the next one's margin.
inline constexpr std::uint64_t kRetireAbove = kMemoryMargin / 2;

struct QuestionBounds {
  // When the call must have ended (steady clock).
  std::chrono::steady_clock::time_point deadline{};
  // The refusal, without its final period, of a question still running at the deadline: which
  // bound the deadline keeps, in the caller's words.
  std::string past_deadline{
      "the query was not answered: running it passed the time this call "
      "may take"};
  AskSettings settings = default_ask_settings();
};

class QuestionProcess : public OpenTrier {
 public:
  QuestionProcess();

  // The work over the runs in the process. Cancelled by the watch (below), it is Cancelled;
  // past the deadline it is Refused with the bounds' past_deadline; a process that runs out of
  // memory, crashes, gives too long a reply or none is Refused with a sentence saying so. Fails
  // only as work_question does, when the session cannot be built.
  std::expected<QuestionWork, CoreError> work(std::span<const AskedRun> runs,
                                              std::string_view query, std::uint64_t threshold,
                                              const QuestionBounds& bounds);

  // relation_lines (list_relations.hpp) of one run in the process. Past the deadline, a
  // refusal; any other end of the process, a failure naming the run.
  std::expected<std::vector<std::string>, CoreError> relation_lines(const AskedRun& run,
                                                                    const QuestionBounds& bounds);

  // Opens the file in the process as the results reader does, and closes it: a catalog built
  // to be slow is stopped there at the deadline.
  OpenTrial try_open(const DuckDbFile& file,
                     std::chrono::steady_clock::time_point deadline) override;

  // The most memory the process has held resident, as it last said, in bytes.
  std::uint64_t peak_bytes() const { return peak_bytes_; }

  // A descriptor watched while the process works, and what is asked each time it is readable
  // (ChildBounds): it is asked once before a request is sent too, so it must read only what is
  // there; and one whose hang-up ends the work (ChildBounds::hangup). When either cancels, the
  // question is Cancelled and the relations are refused; -1: none. `handed_back` is asked once
  // each wait that asked `on_watch` is over, however it ended.
  void watch(int fd, std::function<WatchVerdict()> on_watch, int hangup = -1,
             std::function<void()> handed_back = {});

 private:
  std::expected<ChildReply, ChildFailure> call(const std::string& request,
                                               const QuestionBounds& bounds);

  BoundedWorker worker_;
  std::uint64_t peak_bytes_ = 0;
  int watch_ = -1;
  std::function<WatchVerdict()> on_watch_;
  int hangup_ = -1;
  std::function<void()> handed_back_;
};

}  // namespace pelcro::ask
