// Queries that would hold the server for hours, each ended at its bound (an investigation's
// seconds, or the connection's max_seconds) with a refusal naming that bound, or at the host's
// notifications/cancelled for it with no reply; the next message answered at once, and the
// refusal in the ledger; a ping the host sends meanwhile answered at once, the rest after it,
// in order; and the server's one thread while a question runs, which is what makes running it
// in a forked process sound. What the end of the host's input does is in host_session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "served_run.hpp"
#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "Cancelled while it ran: nothing was answered.";
constexpr const char* kStoppedBy = "the query was not answered: running it passed the ";
// Long enough that an investigation begun just before still has seconds left when the question
// reaches the gate on a loaded machine.
constexpr auto kBound = 3s;

std::string nested_subqueries(int depth) {
  std::string query = "SELECT ";
  for (int n = 0; n < depth; ++n) query += "(SELECT ";
  query += "1";
  for (int n = 0; n < depth; ++n) query += ")";
  return query;
}

std::string joined_subqueries(int count) {
  std::string query = "SELECT count(*) FROM (SELECT 1 AS x) t0";
  for (int n = 1; n < count; ++n)
    query += " JOIN (SELECT 1 AS x) t" + std::to_string(n) + " USING (x)";
  return query;
}

struct HeavyCase {
  std::string name;
  std::string query;
  bool investigation;  // bounded by an investigation's seconds, else by max_seconds
};

void PrintTo(const HeavyCase& c, std::ostream* os) { *os << c.name; }

std::vector<HeavyCase> heavy_cases() {
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"four-way cross join", "SELECT count(*) FROM items a, items b, items c, items d"},
      {"endless recursive CTE",
       "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) SELECT count(*) FROM t"},
      {"49 nested scalar subqueries", nested_subqueries(49)},
      {"200-way join of subqueries", joined_subqueries(200)},
  };
  std::vector<HeavyCase> cases;
  for (const auto& [name, query] : queries) {
    cases.push_back({name + " in an investigation", query, true});
    cases.push_back({name + " under max_seconds", query, false});
  }
  return cases;
}

class HeavyQuery : public ::testing::TestWithParam<HeavyCase> {};

// The sentence of a question stopped at its bound: the connection's seconds, or what the
// investigation had left of them, rounded up (its first step may take some of them).
void expect_stopped_by(const std::string& text, bool investigation) {
  const auto bound = std::to_string(kBound.count());
  if (!investigation) {
    EXPECT_EQ(text, std::string(kStoppedBy) + bound + " s a call may take on this connection.");
    return;
  }
  bool named = false;
  for (auto left = kBound.count(); left >= 1; --left) {
    named = named ||
            text == std::string(kStoppedBy) + std::to_string(left) + " s investigation 1 had left.";
  }
  EXPECT_TRUE(named) << text;
}

TEST_P(HeavyQuery, IsStoppedAtItsBoundNamedAndTheServerAnswersAtOnce) {
  const HeavyCase& c = GetParam();
  const auto bound_seconds = static_cast<std::uint32_t>(kBound.count());
  ServedRun run(c.investigation ? 600 : bound_seconds);
  LineProcess server = run.serve();
  if (c.investigation) {
    server.send(tool_call_message(1, "begin_investigation",
                                  {{"question", "how heavy?"}, {"seconds", bound_seconds}}));
    const auto begun = server.receive_within(kHangWait);
    ASSERT_TRUE(begun);
    ASSERT_EQ(json::parse(*begun)["result"]["isError"], false) << *begun;
  }

  const auto started = Clock::now();
  server.send(tool_call_message(2, "query_run", {{"run", "run-1"}, {"query", c.query}}));
  const auto answered = server.receive_within(kBound + kPastTheBound);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(answered) << "no answer within the bound and its margin";
  const json answer = json::parse(*answered);
  EXPECT_EQ(answer["result"]["isError"], true) << *answered;
  expect_stopped_by(answer["result"]["content"][0]["text"], c.investigation);
  EXPECT_LT(took, kBound + kPastTheBound);

  server.send(request_message(3, "ping"));
  const auto pong = server.receive_within(kHangWait);
  ASSERT_TRUE(pong) << "the ping after the cancel was not answered";
  EXPECT_EQ(json::parse(*pong), (json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", json::object()}}));
  EXPECT_EQ(server.finish(), 0);

  const auto rows = served_rows(run.ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "query_run");
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, answer["result"]["content"][0]["text"].get<std::string>());
  if (c.investigation) {
    EXPECT_EQ(rows[0].investigation, 1);
    EXPECT_EQ(rows[0].step, 1);
  } else {
    EXPECT_EQ(rows[0].investigation, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, HeavyQuery, ::testing::ValuesIn(heavy_cases()), CaseName{});

// The server's thread count once a thread it joined has left the system's count too, which
// takes a moment on a loaded machine (what kThreadsSettleWithin allows a fork for).
std::uint64_t settled_thread_count(const LineProcess& server, std::uint64_t at_most) {
  const auto until = Clock::now() + kPastTheBound;
  std::uint64_t threads = server.thread_count();
  while (threads > at_most && Clock::now() < until) {
    std::this_thread::yield();
    threads = server.thread_count();
  }
  return threads;
}

// Between calls the server keeps its own thread and at most the two watches' (the host's
// input, the deadlines), whatever it served; each call that starts the process answering
// questions (the first open of a results file, a question) ends them first, and is answered.
TEST(ServerThreads, TheServerKeepsOnlyItsWatchesThreadsAfterReadingResultsAndAnsweringAQuery) {
  constexpr std::uint64_t kOwnAndWatches = 3;
  ServedRun run(600);
  LineProcess server = run.serve();
  if (server.thread_count() == 0) GTEST_SKIP() << "the system does not show a process's threads";
  server.send(tool_call_message(1, "list_breaks", {{"run", "run-1"}}));
  const auto breaks = server.receive_within(kHangWait);
  ASSERT_TRUE(breaks);
  EXPECT_EQ(json::parse(*breaks)["result"]["isError"], false) << *breaks;
  EXPECT_LE(settled_thread_count(server, kOwnAndWatches), kOwnAndWatches);
  server.send(tool_call_message(
      2, "query_run",
      {{"run", "run-1"}, {"query", "SELECT kind, count(*) FROM items GROUP BY kind"}}));
  const auto answer = server.receive_within(kHangWait);
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["result"]["isError"], false) << *answer;
  EXPECT_LE(settled_thread_count(server, kOwnAndWatches), kOwnAndWatches);
  server.send(tool_call_message(3, "list_relations", {{"run", "run-1"}}));
  ASSERT_TRUE(server.receive_within(kHangWait));
  EXPECT_LE(settled_thread_count(server, kOwnAndWatches), kOwnAndWatches);
  EXPECT_EQ(server.finish(), 0);
}

// The host's SIGCHLD disposition while a server starts, which it inherits across exec; this
// process's own is back once the server has started.
class HostChildSignal {
 public:
  explicit HostChildSignal(void (*handler)(int)) : previous_(std::signal(SIGCHLD, handler)) {}
  ~HostChildSignal() { restore(); }
  void restore() { std::signal(SIGCHLD, previous_); }

 private:
  void (*previous_)(int);
};

std::string cheap_question(LineProcess& server, int id) {
  server.send(tool_call_message(id, "query_run",
                                {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}}));
  const auto answered = server.receive_within(kHangWait);
  return answered ? *answered : "no answer";
}

TEST(QuestionProcess, AProcessKilledWhileItWaitsIsReplacedUnderAHostIgnoringSigchld) {
  ServedRun run(600);
  HostChildSignal ignored(SIG_IGN);
  LineProcess server = run.serve();
  ignored.restore();
  const json first = json::parse(cheap_question(server, 1));
  EXPECT_EQ(first["result"]["isError"], false) << first;
  const std::vector<int> children = child_processes(server.pid());
  if (children.empty()) GTEST_SKIP() << "the system does not list a process's children";
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  // Ended (a zombie, or reaped by the system as an ignored SIGCHLD asks) before the next question.
  ASSERT_TRUE(wait_ended(children[0], kHangWait));
  const json next = json::parse(cheap_question(server, 2));
  ASSERT_EQ(next["result"]["isError"], false) << next;
  EXPECT_EQ(next["result"]["structuredContent"]["rows"], json::array({json::array({"1200"})}))
      << next;
  EXPECT_EQ(server.finish(), 0);
}

TEST(QuestionProcess, AQuestionIsAnsweredUnderAHostStackLimitOfOneGibibyte) {
  ServedRun run(600);
  LineProcess server(kBinary, {"--workspace", run.ws.folder().string(), "--connection", "c1"},
                     ChildLimits{.seconds = static_cast<unsigned>(kHangWait.count()),
                                 .stack = std::uint64_t{1} << 30});
  server.send(tool_call_message(1, "query_run",
                                {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}}));
  const auto line = server.receive_within(kHangWait);
  ASSERT_TRUE(line) << "the question was not answered";
  const json answer = json::parse(*line);
  ASSERT_EQ(answer["result"]["isError"], false) << answer;
  EXPECT_EQ(answer["result"]["structuredContent"]["rows"], json::array({json::array({"1200"})}))
      << answer;
  EXPECT_EQ(server.finish(), 0);
}

// 20,000 items: the self join below returns 8 * 10^12 rows, hours of work.
constexpr std::uint64_t kLargeRun = 20'000;
constexpr const char* kSlowJoin =
    "SELECT count(*) FROM items a JOIN items b ON a.kind = b.kind JOIN items c ON b.kind = c.kind";

std::string cancel_message(const json& id) {
  return json{{"jsonrpc", "2.0"},
              {"method", "notifications/cancelled"},
              {"params", {{"requestId", id}, {"reason", "the host gave up"}}}}
      .dump();
}

json receive_json(LineProcess& server, std::chrono::milliseconds wait) {
  const auto line = server.receive_within(wait);
  return line ? json::parse(*line) : json("no line within the wait");
}

json pong(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}; }

// The question's bound (900 s) is far past the waits below: an answer within them is the
// cancel's, not the bound's.
TEST(HostCancel, EndsTheRunningQuestionWhichIsLeftUnanswered) {
  ServedRun run(900, kLargeRun);
  TestSignalPipe signal;
  LineProcess server = run.serve();
  server.send(tool_call_message(2, "query_run", {{"run", "run-1"}, {"query", kSlowJoin}}));
  // The question is under way in its process before the host speaks again.
  ASSERT_TRUE(signal.next("question")) << "the question did not begin";
  server.send(request_message(7, "ping"));
  EXPECT_EQ(receive_json(server, kHangWait), pong(7))
      << "the ping was not answered while the question ran";
  server.send(request_message(8, "tools/list"));
  server.send(cancel_message(2));

  // The cancelled call has no reply: the first one after the cancel is the list's.
  const auto listed = server.receive_within(kHangWait);
  if (!listed) server.kill();
  ASSERT_TRUE(listed) << "nothing was answered within " << kHangWait.count() << " s of the cancel";
  const json list = json::parse(*listed);
  EXPECT_EQ(list["id"], 8) << list;
  EXPECT_TRUE(list["result"]["tools"].is_array()) << list;

  server.send(request_message(9, "ping"));
  EXPECT_EQ(receive_json(server, kHangWait), pong(9))
      << "the request after the cancel was not answered";
  // The question's process was killed with its question; the next one is answered by another.
  server.send(tool_call_message(10, "query_run",
                                {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}}));
  const json next = receive_json(server, kHangWait);
  EXPECT_EQ(next["result"]["structuredContent"]["rows"], json::array({json::array({"20000"})}))
      << next;
  EXPECT_EQ(server.finish(), 0);

  const auto rows = served_rows(run.ws);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tool, "query_run");
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, kCancelled);
  EXPECT_EQ(rows[0].rows, 0);
  EXPECT_EQ(rows[0].scanned, 0);
  EXPECT_EQ(rows[1].outcome, "served");
}

// Only a cancel of the running call's id counts: the question runs on to its deadline and is
// answered; a ping sent meanwhile is answered at once, the rest after the question, the
// cancels with nothing.
TEST(HostCancel, ACancelOfAnotherIdChangesNothing) {
  // Long enough for the question to be under way, and the host's lines read, before it ends on
  // a loaded machine: the process is warm, so only the question's session is built first.
  constexpr auto kDeadline = 10s;
  ServedRun run(static_cast<std::uint32_t>(kDeadline.count()), kLargeRun);
  TestSignalPipe signal;
  LineProcess server = run.serve();
  ASSERT_EQ(json::parse(cheap_question(server, 1))["result"]["isError"], false);
  const auto sent = Clock::now();
  server.send(tool_call_message(2, "query_run", {{"run", "run-1"}, {"query", kSlowJoin}}));
  ASSERT_TRUE(signal.next("question")) << "the question did not begin";
  server.send(cancel_message(3));
  server.send(cancel_message("2"));
  server.send(request_message(5, "notifications/cancelled", {{"requestId", 2}}));
  server.send(request_message(6, "ping"));
  EXPECT_EQ(receive_json(server, kDeadline + kHangWait), pong(6));

  const auto answered = server.receive_within(kDeadline + kHangWait);
  if (!answered) server.kill();
  ASSERT_TRUE(answered) << "the question was not answered by its deadline";
  const json answer = json::parse(*answered);
  EXPECT_GE(Clock::now() - sent, kDeadline) << "answered before its deadline";
  EXPECT_EQ(answer["id"], 2) << answer;
  EXPECT_EQ(answer["result"]["content"][0]["text"], std::string(kStoppedBy) +
                                                        std::to_string(kDeadline.count()) +
                                                        " s a call may take on this connection.")
      << answer;
  // A request named notifications/cancelled is a request of an unknown method, not a cancel.
  EXPECT_EQ(receive_json(server, kHangWait)["error"]["code"], -32601);
  server.send(request_message(7, "ping"));
  EXPECT_EQ(receive_json(server, kHangWait), pong(7));
  EXPECT_EQ(server.finish(), 0);
}

// A cancel for a call that has already been answered is ignored, and so is one for a call that
// was never made.
TEST(HostCancel, ACancelOfNoRunningCallIsIgnored) {
  ServedRun run(900);
  LineProcess server = run.serve();
  server.send(request_message(1, "ping"));
  EXPECT_EQ(receive_json(server, kHangWait), pong(1));
  server.send(cancel_message(1));
  server.send(cancel_message(4));
  server.send(tool_call_message(4, "list_relations", {{"run", "run-1"}}));
  const json listed = receive_json(server, kHangWait);
  EXPECT_EQ(listed["result"]["isError"], false) << listed;
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace pelcro::testing
