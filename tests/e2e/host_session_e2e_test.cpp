// A host's session end to end, through the server process:
// - what came before the end of the host's input is answered, questions included, each within
//   its own bounds; a question is stopped at the end of input only when the host has stopped
//   reading too, and the server then exits at once;
// - a call the host cancelled is recorded as a cancelled question is, never as served; an
//   investigation tool the host cancelled changes nothing;
// - a library that cannot be loaded (ICU, DuckDB; hidden from the server by a library preloaded
//   into it) fails the request that needs it with a sentence naming the place looked in first,
//   and the session goes on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "served_run.hpp"
#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/proposal_rows_fixture.hpp"
#include "support/protocol_lines.hpp"

// A namespace of its own: the folder's files are compiled together, and their helpers share
// names (kCancelled, pong) that are this file's too.
namespace pelcro::testing::host_session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "Cancelled while it ran: nothing was answered.";
// Only a hang is caught by these: every answer here comes in well under a second, or at a
// bound of a few seconds, which a loaded machine with a sanitized server stretches.
constexpr auto kHang = std::chrono::milliseconds(60s);
// A server that hangs is ended by an alarm long after every bound here.
const ChildLimits kEndsAHang{.seconds = 600};

json receive_json(LineProcess& server, std::chrono::milliseconds wait = kHang) {
  const auto line = server.receive_within(wait);
  return line ? json::parse(*line) : json("no line within the wait");
}

json pong(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}; }

std::string text_of(const json& reply) {
  const json* text = reply.contains("result") ? &reply["result"]["content"][0]["text"] : nullptr;
  return text != nullptr && text->is_string() ? text->get<std::string>() : reply.dump();
}

std::string cancel_message(int id) {
  return json{{"jsonrpc", "2.0"},
              {"method", "notifications/cancelled"},
              {"params", {{"requestId", id}, {"reason", "the host gave up"}}}}
      .dump();
}

// The end of the input, with what the host does with the output: each case sends a question
// that runs for hours, and a ping, whose answer says the call is under way.
struct EndCase {
  std::string name;
  bool close_input;
  bool close_output;
  // The seconds a call of the connection may take: a few where the question is answered at its
  // bound, minutes where the server must exit long before it.
  std::uint32_t bound;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfInput : public ::testing::TestWithParam<EndCase> {};

// Input ended, output read: the question runs on to its bound and is answered with the
// sentence naming it; the host that stops reading (with its input ended or not) has gone, and
// the server ends the question and exits at once, recording it as cancelled.
TEST_P(EndOfInput, StopsAQuestionOnlyWhenTheHostStoppedReading) {
  const EndCase& c = GetParam();
  const auto bound = std::chrono::seconds(c.bound);
  ServedRun session(c.bound, kLargeRun);
  LineProcess server = session.serve(kEndsAHang);
  const auto sent = Clock::now();
  server.send(tool_call_message(2, "query_run", {{"run", "run-1"}, {"query", kSlowJoin}}));
  server.send(request_message(3, "ping"));
  ASSERT_EQ(receive_json(server), pong(3)) << "the question was not under way";
  const std::vector<int> children = child_processes(server.pid());

  if (c.close_input) server.close_input();
  if (c.close_output) {
    server.close_output();
    const auto closed = Clock::now();
    EXPECT_EQ(server.finish(), 0);
    // At once: long before the call's bound would have ended it.
    EXPECT_LT(Clock::now() - closed, bound / 2)
        << "the server ran on after the host stopped reading";
    for (const int child : children)
      EXPECT_TRUE(process_ended(child)) << "the question's process outlived the server";
  } else {
    const json answer = receive_json(server, bound + kHang);
    EXPECT_GE(Clock::now() - sent, bound) << "answered before its bound";
    EXPECT_EQ(answer["id"], 2) << answer;
    EXPECT_EQ(text_of(answer), "the query was not answered: running it passed the " +
                                   std::to_string(c.bound) +
                                   " s a call may take on this connection.");
    EXPECT_EQ(server.finish(), 0);
  }

  const auto rows = served_rows(session.ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "query_run");
  EXPECT_EQ(rows[0].outcome, "refused");
  if (c.close_output) {
    EXPECT_EQ(rows[0].response, kCancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(Host, EndOfInput,
                         ::testing::Values(EndCase{"input ended, output read", true, false, 3},
                                           EndCase{"input ended, output closed", true, true, 600},
                                           EndCase{"input open, output closed", false, true, 600}),
                         CaseName{});

// Every request sent before the input ended is answered in order, the questions too, and the
// server exits with 0: a host's one-shot script.
TEST(EndOfInputAfterRequests, EveryRequestBeforeItIsAnswered) {
  ServedRun session(600, run_with_breaks());
  LineProcess server = session.serve(kEndsAHang);
  server.send(request_message(1, "initialize",
                              {{"protocolVersion", "2025-06-18"},
                               {"capabilities", json::object()},
                               {"clientInfo", {{"name", "script"}, {"version", "1"}}}}));
  server.send(tool_call_message(2, "query_run",
                                {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}}));
  server.send(tool_call_message(3, "list_relations", {{"run", "run-1"}}));
  server.close_input();
  EXPECT_EQ(receive_json(server)["id"], 1);
  const json question = receive_json(server);
  EXPECT_EQ(question["id"], 2);
  EXPECT_EQ(question["result"]["isError"], false) << question;
  EXPECT_EQ(question["result"]["structuredContent"]["rows"], json::array({json::array({"5"})}))
      << question;
  const json relations = receive_json(server);
  EXPECT_EQ(relations["id"], 3);
  EXPECT_EQ(relations["result"]["isError"], false) << relations;
  EXPECT_EQ(server.finish(), 0);
  const auto rows = served_rows(session.ws);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[1].outcome, "served");
}

// A call cancelled by the host, whose cancel is sent with it (so that it is read before the
// call's answer is ready, however fast that comes): no reply, a ping after answered, and its
// row says what a cancelled question's says, never served; a proposal is not recorded.
struct CancelledCall {
  std::string name;
  std::string tool;
  json arguments;
};

void PrintTo(const CancelledCall& c, std::ostream* os) { *os << c.name; }

class HostCancelledCall : public ::testing::TestWithParam<CancelledCall> {};

TEST_P(HostCancelledCall, IsRecordedAsACancelledQuestionIs) {
  const CancelledCall& c = GetParam();
  ServedRun session(600, run_with_breaks());
  LineProcess server = session.serve(kEndsAHang);
  server.send(tool_call_message(2, c.tool, c.arguments) + "\n" + cancel_message(2));
  server.send(request_message(3, "ping"));
  EXPECT_EQ(receive_json(server), pong(3)) << "the cancelled call was answered";
  EXPECT_EQ(server.finish(), 0);

  const auto rows = served_rows(session.ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, c.tool);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, kCancelled);
  EXPECT_EQ(rows[0].rows, 0);
  EXPECT_EQ(rows[0].scanned, 0);
  EXPECT_EQ(rows[0].proposal, std::nullopt);
  EXPECT_TRUE(proposal_rows(session.ws).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HostCancelledCall,
    ::testing::Values(
        CancelledCall{"open_break", "open_break", {{"run", "run-1"}, {"item", 2}}},
        CancelledCall{"list_breaks", "list_breaks", {{"run", "run-1"}}},
        CancelledCall{"read_run_summary", "read_run_summary", {{"run", "run-1"}}},
        CancelledCall{"describe_workspace", "describe_workspace", json::object()},
        CancelledCall{"a refused call", "open_break", {{"run", "run-9"}, {"item", 2}}},
        CancelledCall{"propose_match",
                      "propose_match",
                      {{"run", "run-1"}, {"items", {2, 3}}, {"reason", "the same payment"}}}),
    CaseName{});

// An investigation tool the host cancelled, its cancel sent with it (so that it is read before
// its rows commit): no reply, and nothing of it stands. A begun investigation is not begun; a
// concluded one is still open, and concluded by the call asked again.
TEST(HostCancelledInvestigation, BeginsNothing) {
  ServedRun session(600, run_with_breaks());
  LineProcess server = session.serve(kEndsAHang);
  server.send(tool_call_message(2, "begin_investigation", {{"question", "why is 2 open?"}}) + "\n" +
              cancel_message(2));
  server.send(request_message(3, "ping"));
  EXPECT_EQ(receive_json(server), pong(3)) << "the cancelled call was answered";
  server.send(tool_call_message(4, "begin_investigation", {{"question", "why is 2 open?"}}));
  const json begun = receive_json(server);
  EXPECT_EQ(begun["id"], 4);
  EXPECT_EQ(begun["result"]["structuredContent"]["investigation"], 1) << begun;
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(investigations(session.ws).size(), 1u);
  EXPECT_EQ(audit_events(session.ws).size(), 1u);
}

TEST(HostCancelledInvestigation, ConcludesNothing) {
  ServedRun session(600, run_with_breaks());
  LineProcess server = session.serve(kEndsAHang);
  server.send(tool_call_message(2, "begin_investigation", {{"question", "why is 2 open?"}}));
  EXPECT_EQ(receive_json(server)["result"]["isError"], false);
  const json conclude = {{"investigation", 1}, {"reached", false}, {"conclusion", "not known"}};
  server.send(tool_call_message(3, "conclude_investigation", conclude) + "\n" + cancel_message(3));
  server.send(request_message(4, "ping"));
  EXPECT_EQ(receive_json(server), pong(4)) << "the cancelled call was answered";
  EXPECT_TRUE(investigation_ends(session.ws).empty());
  server.send(tool_call_message(5, "conclude_investigation", conclude));
  const json concluded = receive_json(server);
  EXPECT_EQ(concluded["id"], 5);
  EXPECT_EQ(concluded["result"]["structuredContent"]["state"], "unconcluded") << concluded;
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(investigation_ends(session.ws).size(), 1u);
  EXPECT_EQ(audit_events(session.ws).size(), 2u);
}

#if defined(PELCRO_HIDDEN_LIBRARY_SHIM)
// A library hidden from the server, as on a machine without it: each request that needs it
// fails with the sentence naming the place it was looked for first (a call's unrecorded), and
// the call before it and the ping after it are answered.
struct HiddenLibrary {
  std::string name;
  std::string library;  // a part of the file names hidden
  std::string line;     // the request that needs it, with id 2
  std::string starts;   // what the sentence starts with
};

void PrintTo(const HiddenLibrary& c, std::ostream* os) { *os << c.name; }

const std::string kIcuFirst =
    "the ICU library could not be loaded: it is looked for first as libicuuc.so.";

// The first place DuckDB is looked for: <prefix>/<libdir>/pelcro-mcp/, beside the program in
// <prefix>/bin (here the build's folder of the program).
std::string duckdb_first() {
  return "the DuckDB library could not be loaded: it is looked for first beside the program, at " +
         std::filesystem::path(kBinary).parent_path().parent_path().string() + "/";
}

std::string sentence_of(const json& reply) {
  if (reply.contains("error")) return reply["error"]["message"];
  EXPECT_EQ(reply["result"]["isError"], true) << reply;
  return text_of(reply);
}

class LibraryHidden : public ::testing::TestWithParam<HiddenLibrary> {};

TEST_P(LibraryHidden, FailsTheRequestThatNeedsItAndTheSessionGoesOn) {
  const HiddenLibrary& c = GetParam();
  ServedRun session(600, run_with_breaks());
  LineProcess server = session.serve(
      kEndsAHang, {"LD_PRELOAD=" PELCRO_HIDDEN_LIBRARY_SHIM, "PELCRO_HIDDEN_LIBRARY=" + c.library});
  server.send(tool_call_message(1, "describe_workspace"));
  EXPECT_EQ(receive_json(server)["result"]["isError"], false);
  server.send(c.line);
  const json failed = receive_json(server);
  const std::string sentence = sentence_of(failed);
  EXPECT_TRUE(sentence.starts_with(c.starts)) << sentence;
  if (c.library == "libduckdb") {
    EXPECT_NE(sentence.find("/pelcro-mcp/libduckdb.so, where an install puts it; "),
              std::string::npos)
        << sentence;
  }
  server.send(request_message(3, "ping"));
  EXPECT_EQ(receive_json(server), pong(3));
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(served_rows(session.ws).size(), 1u) << "the failed call was recorded";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryHidden,
    ::testing::Values(
        HiddenLibrary{
            "ICU, a proposal's reason beyond ASCII", "libicuuc",
            tool_call_message(2, "propose_match",
                              {{"run", "run-1"}, {"items", {2, 3}}, {"reason", "le même café"}}),
            kIcuFirst},
        HiddenLibrary{"ICU, an explanation's text beyond ASCII", "libicuuc",
                      tool_call_message(2, "propose_explanation",
                                        {{"run", "run-1"},
                                         {"grouped_on", "reason"},
                                         {"values", {"value_differs"}},
                                         {"text", "frais bancaires à"}}),
                      kIcuFirst},
        HiddenLibrary{"ICU, a line beyond ASCII", "libicuuc", "é", kIcuFirst},
        HiddenLibrary{"DuckDB, list_breaks", "libduckdb",
                      tool_call_message(2, "list_breaks", {{"run", "run-1"}}), duckdb_first()},
        HiddenLibrary{"DuckDB, open_break", "libduckdb",
                      tool_call_message(2, "open_break", {{"run", "run-1"}, {"item", 2}}),
                      duckdb_first()},
        HiddenLibrary{
            "DuckDB, query_run", "libduckdb",
            tool_call_message(2, "query_run",
                              {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}}),
            duckdb_first()},
        HiddenLibrary{"DuckDB, list_relations", "libduckdb",
                      tool_call_message(2, "list_relations", {{"run", "run-1"}}), duckdb_first()}),
    CaseName{});
#endif

}  // namespace
}  // namespace pelcro::testing::host_session
