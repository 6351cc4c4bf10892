// What the host sends while a tools/call runs: a ping answered at once, the rest read ahead and
// kept, answered after the call in order exactly as if it had come later; the host's cancel of
// the running call asks the call to end and leaves it unanswered, until the call's answer is
// ready; end of input leaves the call to its end, answered; a host that stops reading ends the
// call and the session. A pipe stands for the host's standard input, another for its output.
#include "mcp/protocol.hpp"

#include "byte_streams.hpp"
#include "fake_service.hpp"

#include "support/case_name.hpp"
#include "support/protocol_lines.hpp"
#include "support/waits.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace pelcro::mcp {
namespace {

using fakes::FakeToolService;
using fakes::PiecewiseSource;
using fakes::RecordingSink;
using nlohmann::json;
using pelcro::testing::request;
using pelcro::testing::tool_call;

class HostPipe {
 public:
  HostPipe() { EXPECT_EQ(::pipe(ends_), 0); }
  ~HostPipe() {
    close_writer();
    close_reader();
  }
  HostPipe(const HostPipe&) = delete;
  HostPipe& operator=(const HostPipe&) = delete;

  int reader() const { return ends_[0]; }
  int writer() const { return ends_[1]; }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(ends_[1], bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_writer() {
    if (ends_[1] >= 0) ::close(std::exchange(ends_[1], -1));
  }
  void close_reader() {
    if (ends_[0] >= 0) ::close(std::exchange(ends_[0], -1));
  }

 private:
  int ends_[2] = {-1, -1};
};

bool readable(int fd, int wait_ms) {
  struct pollfd ready = {fd, POLLIN, 0};
  return ::poll(&ready, 1, wait_ms) > 0;
}

// The wait for what only a hang keeps from being readable, in milliseconds.
constexpr int kHangWaitMs =
    static_cast<int>(std::chrono::milliseconds(pelcro::testing::kHangWait).count());

std::string notification(const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string cancel(const json& id) {
  return notification("notifications/cancelled", {{"requestId", id}});
}

// Serves the pipe's bytes, the host writing on from `during_call` while the call runs.
// A host that reads none of its replies while a call runs: no write would be taken at once.
class StalledSink final : public RecordingSink {
 public:
  bool takes_at_once(std::size_t) const override { return false; }
};

std::string served(HostPipe& host, FakeToolService& service, RecordingSink&& sink = {}) {
  FdSource source(host.reader());
  serve(service, source, sink);
  EXPECT_EQ(service.watched, -1) << "still watched once serving ended";
  return sink.written;
}

std::string served_alone(const std::string& bytes) {
  FakeToolService service;
  PiecewiseSource source(bytes);
  RecordingSink sink;
  serve(service, source, sink);
  return sink.written;
}

const std::string kCall = tool_call(2, "describe_workspace");

struct SentDuring {
  const char* name;
  std::string line;
  bool cancels;
};

void PrintTo(const SentDuring& c, std::ostream* os) { *os << c.name; }

class WhileACallRuns : public ::testing::TestWithParam<SentDuring> {};

TEST_P(WhileACallRuns, APingIsAnsweredAtOnceAndOnlyItsOwnCancelEndsItUnanswered) {
  const std::string during = request(7, "ping") + GetParam().line + request(8, "ping");
  HostPipe host;
  host.write(kCall);
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  service.during_call = [&] {
    EXPECT_EQ(service.watched, host.reader());
    host.write(during);
    do {
      verdicts.push_back(service.on_input());
    } while (verdicts.back() == WatchVerdict::Wait && readable(host.reader(), 0));
    host.close_writer();
  };
  const std::string out = served(host, service);
  ASSERT_FALSE(verdicts.empty());
  EXPECT_EQ(verdicts.back() == WatchVerdict::Cancel, GetParam().cancels);
  EXPECT_EQ(out, served_alone(request(7, "ping") + request(8, "ping")) +
                     (GetParam().cancels ? "" : served_alone(kCall)) +
                     served_alone(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WhileACallRuns,
    ::testing::Values(
        SentDuring{"its_cancel", cancel(2), true},
        SentDuring{
            "its_cancel_with_a_reason",
            notification("notifications/cancelled", {{"requestId", 2}, {"reason", "timed out"}}),
            true},
        SentDuring{
            "its_cancel_escaped",
            R"({"jsonrpc":"2.0","method":"notifications\/cancel\u006ced","params":{"requestId":2}})"
            "\n",
            true},
        SentDuring{"a_cancel_of_another_id", cancel(3), false},
        SentDuring{"a_cancel_naming_its_id_as_text", cancel("2"), false},
        SentDuring{"a_cancel_naming_a_fraction", cancel(2.5), false},
        SentDuring{"a_cancel_without_params",
                   R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"
                   "\n",
                   false},
        SentDuring{"a_cancel_sent_as_a_request",
                   request(9, "notifications/cancelled", {{"requestId", 2}}), false},
        SentDuring{
            "a_cancel_of_another_version",
            R"({"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":2}})"
            "\n",
            false},
        SentDuring{"another_notification",
                   notification("notifications/progress", {{"progressToken", 2}}), false},
        SentDuring{"a_line_that_is_not_json", "{\"requestId\":2\n", false},
        SentDuring{"a_line_that_is_not_utf8",
                   "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
                   "cancelled\",\"params\":{\"requestId\":2},"
                   "\"x\":\"\xFF\"}\n",
                   false}),
    pelcro::testing::CaseName{});

// The host's input written before it is served, so that each call's lines are read with it;
// in each call, one look at the input, then `then` sent and the input ended, and looks on
// while the call waits: what each look said.
std::vector<WatchVerdict> looks_in_calls(const std::string& input, const std::string& out,
                                         const std::string& then = "") {
  HostPipe host;
  host.write(input);
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  service.during_call = [&] {
    verdicts.push_back(service.on_input());
    host.write(then);
    host.close_writer();
    while (verdicts.back() == WatchVerdict::Wait && readable(host.reader(), kHangWaitMs))
      verdicts.push_back(service.on_input());
  };
  EXPECT_EQ(served(host, service), out) << input;
  return verdicts;
}

// A cancel read with its call is held already when the call starts to wait; one that came
// before the call, or in an earlier one, is not its cancel.
TEST(WhileACallRuns, ACancelReadWithTheCallIsSeenAtTheFirstLook) {
  const std::string ping = request(8, "ping");
  EXPECT_EQ(looks_in_calls(kCall + cancel(2) + ping, served_alone(ping)),
            std::vector<WatchVerdict>{WatchVerdict::Cancel});
  EXPECT_EQ(looks_in_calls(cancel(2) + kCall, served_alone(kCall)),
            (std::vector<WatchVerdict>{WatchVerdict::Wait, WatchVerdict::Unwatch}));
}

// A ping whose reply would wait for the host to read is left for its turn, after the call, so
// that the call's wait never waits on the host.
TEST(WhileACallRuns, APingWhoseReplyWouldWaitIsAnsweredInItsTurn) {
  const std::string ping = request(7, "ping");
  HostPipe host;
  host.write(kCall + ping);
  host.close_writer();
  FakeToolService service;
  service.during_call = [&] { (void)service.on_input(); };
  EXPECT_EQ(served(host, service, StalledSink()), served_alone(kCall + ping));
}

// End of input while a call waits leaves it waiting, no longer watching the input; the call,
// which the host did not cancel, is answered, and so is what was sent before the input ended.
// A call that comes after the end is not watched from its first look.
TEST(WhileACallRuns, EndOfInputLeavesTheWaitToItsEnd) {
  const std::string list = request(7, "tools/list");
  const std::vector<WatchVerdict> looks = looks_in_calls(kCall, served_alone(kCall + list), list);
  EXPECT_EQ(looks.front(), WatchVerdict::Wait);
  EXPECT_EQ(looks.back(), WatchVerdict::Unwatch);
  const std::string later_call = tool_call(3, "describe_workspace");
  EXPECT_EQ(looks_in_calls(kCall + cancel(2) + later_call, served_alone(later_call)),
            (std::vector<WatchVerdict>{WatchVerdict::Cancel, WatchVerdict::Unwatch}));
}

// The lines of `out`, in sorted order: what was answered, whichever came first.
std::vector<std::string> sorted_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The host's cancel counts until the call's answer is ready, when the gate asks: one read
// before is the call's and leaves it unanswered; one read after comes too late, and the answer
// that was recorded is sent (a ping beside it is answered while the answer is recorded, or
// after it).
TEST(WhileACallRuns, ACancelCountsUntilTheAnswerIsReady) {
  struct Case {
    const char* name;
    bool before;
  };
  for (const Case c : {Case{"before", true}, Case{"after", false}}) {
    SCOPED_TRACE(c.name);
    HostPipe host;
    host.write(kCall);
    FakeToolService service;
    const std::string ping = request(8, "ping");
    if (c.before) service.during_call = [&] { host.write(cancel(2)); };
    service.after_settle = [&] {
      host.write((c.before ? "" : cancel(2)) + ping);
      host.close_writer();
    };
    const std::string out = served(host, service);
    EXPECT_EQ(service.settled, std::vector<bool>{c.before});
    EXPECT_EQ(sorted_lines(out),
              sorted_lines(c.before ? served_alone(ping) : served_alone(kCall + ping)));
  }
}

// Once the answer is ready the call still records it (its ledger row, which a table's CHECK can
// make slow): a ping sent meanwhile is answered then, before the call's own reply.
TEST(WhileACallRuns, APingIsAnsweredWhileTheAnswerIsRecorded) {
  HostPipe host;
  HostPipe replies;
  host.write(kCall);
  FakeToolService service;
  std::string answered_meanwhile;
  service.after_settle = [&] {
    host.write(request(8, "ping"));
    host.close_writer();
    if (!readable(replies.reader(), kHangWaitMs)) return;
    char bytes[256];
    const ssize_t got = ::read(replies.reader(), bytes, sizeof bytes);
    if (got > 0) answered_meanwhile.assign(bytes, static_cast<std::size_t>(got));
  };
  {
    FdSource source(host.reader());
    FdSink sink(replies.writer());
    serve(service, source, sink);
  }
  EXPECT_EQ(answered_meanwhile, served_alone(request(8, "ping")));
  replies.close_writer();
  std::string after;
  char bytes[4096];
  for (ssize_t got = 0; (got = ::read(replies.reader(), bytes, sizeof bytes)) > 0;)
    after.append(bytes, static_cast<std::size_t>(got));
  EXPECT_EQ(after, served_alone(kCall));
}

// A host that stops reading while a call waits (its end of the output closed, its input still
// open) has gone: the wait ends, the call is settled as cancelled, and the session ends with it,
// the request it had sent after the call never served.
TEST(WhileACallRuns, AHostThatStopsReadingEndsTheCallAndTheSession) {
  HostPipe host;
  HostPipe replies;
  host.write(kCall + tool_call(3, "describe_workspace"));
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  service.during_call = [&] {
    verdicts.push_back(service.on_input());
    EXPECT_GE(service.output, 0);
    // The reader goes; the writer's end stays, as the server's standard output does.
    replies.close_reader();
    verdicts.push_back(service.on_input());
  };
  auto serving = std::async(std::launch::async, [&] {
    FdSource source(host.reader());
    FdSink sink(replies.writer());
    serve(service, source, sink);
  });
  // Only a hang is caught here: serving ends at once.
  if (serving.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    host.close_writer();
    serving.wait();
    FAIL() << "serving went on after the host stopped reading";
  }
  EXPECT_EQ(verdicts, (std::vector<WatchVerdict>{WatchVerdict::Wait, WatchVerdict::Cancel}));
  EXPECT_EQ(service.settled, std::vector<bool>{true});
  EXPECT_EQ(service.calls.size(), 1u);
}

// Past kMaxHeldBytes nothing more is read while the call runs: the cancel behind it waits in
// the pipe, and everything is answered after the call, in order.
TEST(WhileACallRuns, WhatIsReadAheadIsBounded) {
  const std::string ping_padding(64 * 1024, ' ');
  std::string pings;
  std::string answered;
  for (int id = 10; pings.size() <= kMaxHeldBytes + kMaxMessageBytes; ++id) {
    const std::string ping = request(id, "ping");
    pings += ping.substr(0, ping.size() - 1) + ping_padding + "\n";
    answered += served_alone(ping);
  }
  HostPipe host;
  host.write(kCall);
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  std::thread writer;
  service.during_call = [&] {
    writer = std::thread([&] {
      host.write(pings + cancel(2));
      host.close_writer();
    });
    do {
      if (!readable(host.reader(), kHangWaitMs)) break;
      verdicts.push_back(service.on_input());
    } while (verdicts.back() == WatchVerdict::Wait);
  };
  std::string out = served(host, service);
  writer.join();
  ASSERT_FALSE(verdicts.empty());
  EXPECT_EQ(verdicts.back(), WatchVerdict::Unwatch);
  // The pings read while the call ran were answered before it, the rest after it.
  const std::string call_answer = served_alone(kCall);
  const std::size_t at = out.find(call_answer);
  ASSERT_NE(at, std::string::npos) << "the call was not answered";
  EXPECT_GT(at, 0u) << "no ping was answered while the call ran";
  EXPECT_LT(at + call_answer.size(), out.size()) << "every ping was read while the call ran";
  out.erase(at, call_answer.size());
  EXPECT_EQ(out, answered);
}

// The next line of `fd`, waiting at most `wait_ms` for each piece of it; "" when none came.
std::string line_within(int fd, int wait_ms) {
  std::string line;
  char c = 0;
  while (readable(fd, wait_ms) && ::read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// Serves the host's pipe, replying to the replies' pipe: the replies that a call's
// `during_call` left unread there, once serving ended.
std::string served_to(HostPipe& host, HostPipe& replies, FakeToolService& service) {
  FdSource source(host.reader());
  FdSink sink(replies.writer());
  serve(service, source, sink);
  replies.close_writer();
  std::string after;
  for (std::string line; !(line = line_within(replies.reader(), 0)).empty();) after += line;
  return after;
}

// A call that runs in the server itself, never waiting where the input is looked at: a ping
// is answered while it runs all the same, and its host's cancel leaves it unanswered. The
// replies go to a pipe, as to the host.
TEST(WhileACallRunsHere, APingIsAnsweredAtOnce) {
  for (const bool cancelled : {false, true}) {
    HostPipe host;
    HostPipe replies;
    host.write(kCall);
    FakeToolService service;
    std::string answered_during;
    service.during_call = [&] {
      host.write((cancelled ? cancel(2) : std::string()) + request(7, "ping"));
      // Only a hang keeps the ping's answer, which comes at once, from coming within this.
      answered_during = line_within(replies.reader(), kHangWaitMs);
      host.write(request(8, "ping"));
      host.close_writer();
    };
    const std::string after = served_to(host, replies, service);
    EXPECT_EQ(answered_during, served_alone(request(7, "ping"))) << cancelled;
    // The second ping may be read while the call runs or after it: it is answered either way.
    const std::string pong8 = served_alone(request(8, "ping"));
    EXPECT_TRUE(after == pong8 + (cancelled ? "" : served_alone(kCall)) ||
                after == (cancelled ? "" : served_alone(kCall)) + pong8)
        << after;
  }
}

// Once a question's wait is over and hands the input back, the call's own watch answers a ping
// at once again, until the next question's wait takes the input over.
TEST(WhileACallRunsHere, TheWatchGoesOnOnceAQuestionsWaitHandsTheInputBack) {
  HostPipe host;
  HostPipe replies;
  host.write(kCall);
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  std::vector<std::string> answered_during;
  service.during_call = [&] {
    for (const int id : {7, 8}) {
      // A question's wait, as the process answering questions waits: it looks at the input,
      // then hands it back.
      verdicts.push_back(service.on_input());
      if (service.handed_back) service.handed_back();
      host.write(request(id, "ping"));
      // Only a hang keeps the ping's answer, which comes at once, from coming within this.
      answered_during.push_back(line_within(replies.reader(), kHangWaitMs));
      if (answered_during.back().empty()) break;
    }
    host.close_writer();
  };
  const std::string after = served_to(host, replies, service);
  EXPECT_EQ(verdicts, (std::vector<WatchVerdict>{WatchVerdict::Wait, WatchVerdict::Wait}));
  EXPECT_EQ(answered_during, (std::vector<std::string>{served_alone(request(7, "ping")),
                                                       served_alone(request(8, "ping"))}));
  EXPECT_EQ(after, served_alone(kCall));
}

// The watch is the session's: each call of it is watched in turn, one after a question's wait
// as well as one before, and between calls the loop alone reads the input, so every call and
// ping is answered once, in order.
TEST(WhileACallRunsHere, EachCallOfTheSessionIsWatched) {
  HostPipe host;
  HostPipe replies;
  const std::vector<int> calls = {2, 3, 4};
  for (const int id : calls) host.write(tool_call(id, "describe_workspace"));
  FakeToolService service;
  std::vector<std::string> answered_during;
  std::string answered;
  int call = 0;
  service.during_call = [&] {
    const int ping = 7 + call;
    // The call before this one was answered before this one began.
    if (call > 0) answered += line_within(replies.reader(), kHangWaitMs);
    // The second call waits for a question first, which takes the input over and hands it back.
    if (call++ == 1) {
      EXPECT_EQ(service.on_input(), WatchVerdict::Wait);
      if (service.handed_back) service.handed_back();
    }
    host.write(request(ping, "ping"));
    // Only a hang keeps the ping's answer, which comes at once, from coming within this.
    answered_during.push_back(line_within(replies.reader(), kHangWaitMs));
    if (call == static_cast<int>(calls.size())) host.close_writer();
  };
  const std::string after = served_to(host, replies, service);
  std::vector<std::string> pings;
  std::string answers;
  for (std::size_t n = 0; n < calls.size(); ++n) {
    pings.push_back(served_alone(request(7 + static_cast<int>(n), "ping")));
    answers += served_alone(tool_call(calls[n], "describe_workspace"));
  }
  EXPECT_EQ(answered_during, pings);
  EXPECT_EQ(answered + after, answers);
}

// Only a ping whose envelope holds is answered while the call runs, with the reply it gets in
// its turn; any other is left for its turn, after the call, and answered as it would be then. A
// ping sent after it tells that the watch has read past it.
TEST(WhileACallRunsHere, OnlyAPingWhoseEnvelopeHoldsIsAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::string line;
    bool at_once;
  };
  const Case cases[] = {
      {"a text id", R"({"jsonrpc":"2.0","id":"five","method":"ping"})", true},
      {"params", R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":[1]}})", true},
      {"its method escaped", R"({"jsonrpc":"2.0","id":5,"method":"p\u0069ng"})", true},
      {"another version", R"({"jsonrpc":"1.0","id":5,"method":"ping"})", false},
      {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", false},
      {"a fractional id", R"({"jsonrpc":"2.0","id":5.5,"method":"ping"})", false},
      {"no id", R"({"jsonrpc":"2.0","method":"ping"})", false},
  };
  const std::string ping = request(7, "ping");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.line + "\n";
    HostPipe host;
    HostPipe replies;
    host.write(kCall);
    FakeToolService service;
    std::string first;
    service.during_call = [&] {
      host.write(line + ping);
      first = line_within(replies.reader(), kHangWaitMs);
      host.close_writer();
    };
    const std::string after = served_to(host, replies, service);
    if (c.at_once) {
      EXPECT_EQ(first, served_alone(line));
      EXPECT_EQ(after, served_alone(ping + kCall));
    } else {
      EXPECT_EQ(first, served_alone(ping));
      EXPECT_EQ(after, served_alone(kCall + line));
    }
  }
}

}  // namespace
}  // namespace pelcro::mcp
