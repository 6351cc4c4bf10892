// Questions and relation lists done in a child process: the deadline met in planning, a query
// that needs more memory than its process may hold, a session that cannot be built and a
// cancel from the watched descriptor, each answered while the next question still is.
#include "ask/bounded_question.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ask/answer.hpp"
#include "ask/list_relations.hpp"
#include "ask/session.hpp"
#include "ask_workspace.hpp"
#include "common/bounded_worker.hpp"
#include "common/local_file.hpp"
#include "support/process.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"

namespace pelcro::ask {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();
using pelcro::testing::kHangWait;
using pelcro::testing::kPastTheBound;

// Run 42 of r1 with 150 groups.
class BoundedQuestion : public pelcro::testing::AskWorkspace {
 protected:
  BoundedQuestion() {
    ws.add_recon_version("r1", 1);
    add_done_run("42");
    pelcro::testing::write_results(ws, "42", 150);
  }

  std::expected<QuestionAnswer, CoreError> ask(std::string_view query,
                                               const QuestionBounds& bounds) {
    return answer_question(context(), "42", {}, query, agent_provenance(), kNoBound, questions,
                           bounds);
  }

  // The session over run 42 built in this process, as the process for questions builds it;
  // only after that process has started, since its threads would keep it from starting.
  std::expected<AskSession, CoreError> session_here() {
    auto asked = open_run_result(context(), "42");
    if (!asked) return std::unexpected(asked.error());
    const std::vector<AskedRun> runs = {*asked};
    return open_ask_session(runs);
  }

  QuestionProcess questions;
};

// 200 subqueries joined: DuckDB plans it for minutes, and no interrupt reaches the planner.
std::string many_joins() {
  std::string query = "SELECT count(*) FROM (SELECT 1 AS x) t0";
  for (int n = 1; n < 200; ++n)
    query += " JOIN (SELECT 1 AS x) t" + std::to_string(n) + " USING (x)";
  return query;
}

// Stopped by its deadline, not cancelled: the refusal names the bound in the caller's words.
TEST_F(BoundedQuestion, AQuestionStillPlanningAtTheDeadlineIsStoppedAtIt) {
  const auto started = Clock::now();
  auto answer = ask(many_joins(), QuestionBounds{.deadline = started + 1s,
                                                 .past_deadline = "it passed the 1 s it had"});
  const auto took = Clock::now() - started;
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, "refused");
  EXPECT_EQ(answer->object, (json{{"query", many_joins()}, {"why", "it passed the 1 s it had."}}));
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1s + kPastTheBound);
  auto next =
      ask("SELECT count(*) FROM items", QuestionBounds{.deadline = Clock::now() + kHangWait});
  ASSERT_TRUE(next) << describe_error(next.error());
  EXPECT_EQ(next->object["rows"], json::array({json::array({"150"})}));
}

// Built only where the system holds a process to the limit (not under AddressSanitizer).
#if PELCRO_MEMORY_LIMIT_APPLIES
TEST_F(BoundedQuestion, AQueryPastItsProcessMemoryFailsAndTheNextOneAnswers) {
  QuestionBounds bounds{.deadline = Clock::now() + kHangWait};
  bounds.settings.memory_limit = 256 << 20;
  auto answer = ask("SELECT len(range(600000000))", bounds);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  ASSERT_EQ(answer->kind, "refused") << answer->object.dump();
  const std::string why = answer->object["why"];
  EXPECT_TRUE(why.starts_with("the query could not be run: ")) << why;
  EXPECT_TRUE(why.find("Out of Memory") != std::string::npos ||
              why.find("out of memory") != std::string::npos)
      << why;
  EXPECT_GT(questions.peak_bytes(), 0u);
  EXPECT_LE(questions.peak_bytes(), bounds.settings.memory_limit + kMemoryMargin);

  bounds.deadline = Clock::now() + kHangWait;
  auto next = ask("SELECT count(*) FROM items", bounds);
  ASSERT_TRUE(next) << describe_error(next.error());
  EXPECT_EQ(next->kind, "answer");
}
#endif

TEST_F(BoundedQuestion, DuckDbsOutOfMemoryIsAnsweredWithoutItsAdviceToChangeSettings) {
  QuestionBounds bounds{.deadline = Clock::now() + kHangWait};
  bounds.settings.memory_limit = 64 << 20;
  auto answer =
      ask("SELECT count(DISTINCT (a.item, b.item, c.item)) FROM items a, items b, items c", bounds);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  ASSERT_EQ(answer->kind, "refused") << answer->object.dump();
  EXPECT_THAT(answer->object["why"].get<std::string>(),
              ::testing::MatchesRegex("the query could not be run: Out of Memory Error: failed to "
                                      "allocate data of size [^\\n]+ used\\)\\."));
}

// 32 threads asked for and a limit of 1 GiB: the process may hold that limit, the margin, and
// the stacks of its 32 threads and the watchdog: 1,024 + 512 + 33 x 8 MiB.
TEST_F(BoundedQuestion, AProcessKilledFromOutsideIsSaidToBeSoAndNotToHaveRunOutOfMemory) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) > 32) GTEST_SKIP() << "DuckDB starts a thread per processor";
  QuestionBounds bounds{.deadline = Clock::now() + kHangWait};
  bounds.settings.memory_limit = std::uint64_t{1} << 30;
  bounds.settings.threads = 32;
  auto warm = ask("SELECT 1", bounds);
  ASSERT_TRUE(warm) << describe_error(warm.error());
  const std::vector<int> children = pelcro::testing::child_processes(::getpid());
  if (children.empty()) GTEST_SKIP() << "the system does not list a process's children";
  ASSERT_EQ(children.size(), 1u);
  // An operator's kill once the question is under way in that process. The watch is asked
  // once before the request goes, then as the process is waited for (the byte in the pipe keeps
  // it readable): the kill comes at that second ask, never before the request is sent (the
  // process would then be replaced by a new one, which would plan to its deadline).
  int watched[2] = {-1, -1};
  ASSERT_EQ(::pipe(watched), 0);
  ASSERT_EQ(::write(watched[1], "k", 1), 1);
  int asked = 0;
  questions.watch(watched[0], [&asked, process = children[0]] {
    if (++asked < 2) return WatchVerdict::Wait;
    if (asked == 2) ::kill(process, SIGKILL);
    return WatchVerdict::Unwatch;
  });
  auto answer = ask(many_joins(), bounds);
  questions.watch(-1, nullptr);
  ::close(watched[0]);
  ::close(watched[1]);
  EXPECT_GE(asked, 2);
  ASSERT_TRUE(answer) << describe_error(answer.error());
  ASSERT_EQ(answer->kind, "refused") << answer->object.dump();
  EXPECT_THAT(answer->object["why"].get<std::string>(),
              ::testing::MatchesRegex("the query could not be run: the process running it was "
                                      "killed from outside while it held [0-9,]+ MiB, short of "
                                      "the 1,800 MiB it may hold\\."));
  bounds.deadline = Clock::now() + kHangWait;
  auto next = ask("SELECT count(*) FROM items", bounds);
  ASSERT_TRUE(next) << describe_error(next.error());
  EXPECT_EQ(next->object["rows"], json::array({json::array({"150"})}));
}

TEST_F(BoundedQuestion, ASessionThatCannotBeBuiltFailsAsInThisProcess) {
  std::ofstream(ws.run_folder("42") / "results.duckdb") << "not a database";
  auto child = ask("SELECT 1", QuestionBounds{.deadline = Clock::now() + kHangWait});
  auto here = session_here();
  ASSERT_FALSE(here);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind(), CoreError::Kind::DuckDb);
  EXPECT_EQ(describe_error(child.error()), describe_error(here.error()));
}

TEST_F(BoundedQuestion, RelationsAreListedAsInThisProcess) {
  auto child = serve_list_relations(context(), "42", questions,
                                    QuestionBounds{.deadline = Clock::now() + kHangWait});
  // Opened once the process for questions is running: its DuckDB threads are this process's.
  auto here = session_here();
  ASSERT_TRUE(here) << describe_error(here.error());
  ASSERT_TRUE(child) << describe_error(child.error());
  EXPECT_EQ((*child)["lines"], json(relation_lines(*here)));
}

TEST_F(BoundedQuestion, RelationsNotListedByTheDeadlineAreARefusal) {
  auto listed =
      serve_list_relations(context(), "42", questions, QuestionBounds{.deadline = Clock::now()});
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_refusal());
  EXPECT_EQ(describe_error(listed.error()),
            "the relations of run 42 were not listed: reading them passed the time this call may "
            "take");
}

// A results file's open tried in the process: how long it took and which file it opened; a
// named pipe found there instead, which DuckDB's open would wait on for good, is never handed
// to DuckDB, and the trial says it opened no file; the next try is answered.
TEST_F(BoundedQuestion, AFilesOpenIsTimedThereAndNamesTheFileItOpened) {
  auto results = check_duckdb_file(ws.folder() / "runs" / "42" / "results.duckdb");
  ASSERT_TRUE(results) << results.error();
  const OpenTrial opened = questions.try_open(*results, Clock::now() + kHangWait);
  EXPECT_EQ(opened.end, OpenTrial::End::Opened) << opened.why;
  EXPECT_GT(opened.took.count(), 0);
  EXPECT_EQ(opened.opened, results->identity);

  const std::filesystem::path pipe = ws.folder() / "pipe.duckdb";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const OpenTrial piped =
      questions.try_open(DuckDbFile{.resolved = pipe, .identity = {}}, Clock::now() + kHangWait);
  EXPECT_EQ(piped.end, OpenTrial::End::Opened) << piped.why;
  EXPECT_FALSE(piped.opened);

  EXPECT_EQ(questions.try_open(*results, Clock::now() + kHangWait).end, OpenTrial::End::Opened);
}

// The host's output with no reader left: the question ends as the host's cancel ends it, and
// so do the relations; the next question, with a host reading, is answered.
TEST_F(BoundedQuestion, AHostThatStoppedReadingEndsItAsACancel) {
  int output[2] = {-1, -1};
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);
  questions.watch(-1, nullptr, output[1]);
  auto answer = ask(many_joins(), QuestionBounds{.deadline = Clock::now() + 120s});
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, "note");
  EXPECT_EQ(answer->object["text"], "Cancelled while it ran: nothing was answered.");
  auto listed = serve_list_relations(context(), "42", questions,
                                     QuestionBounds{.deadline = Clock::now() + 120s});
  ASSERT_FALSE(listed);
  EXPECT_EQ(describe_error(listed.error()), "Cancelled while it ran: nothing was answered.");
  ::close(output[1]);
  questions.watch(-1, nullptr);
  auto next = ask("SELECT count(*) FROM items", QuestionBounds{.deadline = Clock::now() + 60s});
  ASSERT_TRUE(next) << describe_error(next.error());
  EXPECT_EQ(next->object["rows"], json::array({json::array({"150"})}));
}

// Each wait hands the input back once it is over, after its last look, however it ended: a
// question answered, one cancelled before its request was sent, relations listed.
TEST_F(BoundedQuestion, EachWaitHandsTheInputBackOnceItIsOver) {
  int host[2] = {-1, -1};
  ASSERT_EQ(::pipe(host), 0);
  std::string turns;
  questions.watch(
      host[0],
      [&] {
        turns += "look ";
        struct pollfd ready = {host[0], POLLIN, 0};
        char byte = 0;
        if (::poll(&ready, 1, 0) <= 0) return WatchVerdict::Wait;
        return ::read(host[0], &byte, 1) == 1 ? WatchVerdict::Cancel : WatchVerdict::Unwatch;
      },
      -1, [&] { turns += "back "; });
  auto answered = ask("SELECT 1", QuestionBounds{.deadline = Clock::now() + kHangWait});
  ASSERT_TRUE(answered) << describe_error(answered.error());
  EXPECT_EQ(answered->kind, "answer");
  EXPECT_EQ(std::exchange(turns, ""), "look back ");
  ASSERT_EQ(::write(host[1], "c", 1), 1);
  auto cancelled = ask("SELECT 1", QuestionBounds{.deadline = Clock::now() + kHangWait});
  ASSERT_TRUE(cancelled) << describe_error(cancelled.error());
  EXPECT_EQ(cancelled->kind, "note");
  EXPECT_EQ(std::exchange(turns, ""), "look back ");
  auto listed = serve_list_relations(context(), "42", questions,
                                     QuestionBounds{.deadline = Clock::now() + kHangWait});
  ASSERT_TRUE(listed) << describe_error(listed.error());
  EXPECT_EQ(turns, "look back ");
  questions.watch(-1, nullptr);
  ::close(host[0]);
  ::close(host[1]);
}

// A pipe standing for the host's input, each byte of it a cancel of the question running.
class QuestionCancel : public BoundedQuestion {
 protected:
  QuestionCancel() {
    EXPECT_EQ(::pipe(host_), 0);
    questions.watch(host_[0], [this] {
      struct pollfd ready = {host_[0], POLLIN, 0};
      char byte = 0;
      if (::poll(&ready, 1, 0) <= 0) return WatchVerdict::Wait;
      ++asked;
      return ::read(host_[0], &byte, 1) == 1 ? WatchVerdict::Cancel : WatchVerdict::Unwatch;
    });
  }
  ~QuestionCancel() override {
    ::close(host_[0]);
    ::close(host_[1]);
  }

  void cancel() { ASSERT_EQ(::write(host_[1], "c", 1), 1); }
  static QuestionBounds minutes() { return QuestionBounds{.deadline = Clock::now() + kHangWait}; }

  int host_[2] = {-1, -1};
  int asked = 0;
};

TEST_F(QuestionCancel, ACancelWhileItRunsEndsItAtOnce) {
  // Named before the process is forked, which takes the environment as it is then.
  pelcro::testing::TestSignalPipe signal;
  // The process is started before the host's thread is: it is forked only from a process of
  // one thread.
  ASSERT_TRUE(ask("SELECT 1", minutes()));
  ASSERT_TRUE(signal.next("question"));
  // The host cancels once the question is under way in the process: its planning would take
  // minutes, past the deadline.
  Clock::time_point cancelled{};
  std::thread host([&] {
    if (signal.next("question")) {
      cancelled = Clock::now();
      cancel();
    }
  });
  auto answer = ask(many_joins(), minutes());
  const auto answered = Clock::now();
  host.join();
  ASSERT_NE(cancelled, Clock::time_point{}) << "the question did not begin";
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, "note");
  EXPECT_EQ(answer->object["text"], "Cancelled while it ran: nothing was answered.");
  EXPECT_LT(answered - cancelled, kPastTheBound);
  EXPECT_EQ(asked, 1);

  // Killed with its question, the process is replaced.
  auto next = ask("SELECT count(*) FROM items", minutes());
  ASSERT_TRUE(next) << describe_error(next.error());
  EXPECT_EQ(next->object["rows"], json::array({json::array({"150"})}));
}

TEST_F(QuestionCancel, ACancelThereBeforeTheRequestIsSentStopsItUnsent) {
  cancel();
  auto answer = ask("SELECT count(*) FROM items", minutes());
  ASSERT_TRUE(answer) << describe_error(answer.error());
  EXPECT_EQ(answer->kind, "note");
  cancel();
  auto listed = serve_list_relations(context(), "42", questions, minutes());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_refusal());
  EXPECT_EQ(describe_error(listed.error()), "Cancelled while it ran: nothing was answered.");
  EXPECT_EQ(questions.peak_bytes(), 0u) << "a process answered";
}

}  // namespace
}  // namespace pelcro::ask
