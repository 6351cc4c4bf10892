// What the host sends while a tools/call runs: read ahead and kept, answered after the call in
// order exactly as if it had come later, and only the host's cancel of the running call asks
// the call to end. A pipe stands for the host's standard input.
#include "mcp/protocol.hpp"

#include "byte_streams.hpp"
#include "fake_service.hpp"

#include "support/case_name.hpp"
#include "support/protocol_lines.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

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
    ::close(ends_[0]);
  }
  HostPipe(const HostPipe&) = delete;
  HostPipe& operator=(const HostPipe&) = delete;

  int reader() const { return ends_[0]; }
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

 private:
  int ends_[2] = {-1, -1};
};

bool readable(int fd, int wait_ms) {
  struct pollfd ready = {fd, POLLIN, 0};
  return ::poll(&ready, 1, wait_ms) > 0;
}

std::string notification(const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string cancel(const json& id) {
  return notification("notifications/cancelled", {{"requestId", id}});
}

// Serves the pipe's bytes, the host writing on from `during_call` while the call runs.
std::string served(HostPipe& host, FakeToolService& service) {
  FdSource source(host.reader());
  RecordingSink sink;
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

TEST_P(WhileACallRuns, OnlyItsOwnCancelEndsItAndTheRestComesAfterIt) {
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
  EXPECT_EQ(out, served_alone(kCall) + served_alone(during));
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

// The host's whole input written before it is served, so that each call's lines are read
// with it: one look at the input in each call, what it said.
std::vector<WatchVerdict> looks_in_calls(const std::string& input) {
  HostPipe host;
  host.write(input);
  host.close_writer();
  FakeToolService service;
  std::vector<WatchVerdict> verdicts;
  service.during_call = [&] { verdicts.push_back(service.on_input()); };
  EXPECT_EQ(served(host, service), served_alone(input));
  return verdicts;
}

// A cancel read with its call is held already when the call starts to wait; one that came
// before the call, or in an earlier one, is not its cancel.
TEST(WhileACallRuns, ACancelReadWithTheCallIsSeenAtTheFirstLook) {
  EXPECT_EQ(looks_in_calls(kCall + cancel(2) + request(8, "ping")),
            std::vector<WatchVerdict>{WatchVerdict::Cancel});
  EXPECT_EQ(looks_in_calls(kCall + cancel(2) + tool_call(3, "describe_workspace")),
            (std::vector<WatchVerdict>{WatchVerdict::Cancel, WatchVerdict::Unwatch}));
  EXPECT_EQ(looks_in_calls(cancel(2) + kCall), std::vector<WatchVerdict>{WatchVerdict::Unwatch});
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
      if (!readable(host.reader(), 10'000)) break;
      verdicts.push_back(service.on_input());
    } while (verdicts.back() == WatchVerdict::Wait);
  };
  const std::string out = served(host, service);
  writer.join();
  ASSERT_FALSE(verdicts.empty());
  EXPECT_EQ(verdicts.back(), WatchVerdict::Unwatch);
  EXPECT_EQ(out, served_alone(kCall) + answered);
}

}  // namespace
}  // namespace pelcro::mcp
