// A host's session end to end, through the server process: a library that cannot be loaded
// (ICU, DuckDB; hidden from the server by a library preloaded into it) fails the request that
// needs it with a sentence naming the place looked in first, and the session goes on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "served_run.hpp"
#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"

// A namespace of its own: the folder's files are compiled together, and their helpers share
// names (receive_json, pong) that are this file's too.
namespace pelcro::testing::host_session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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
