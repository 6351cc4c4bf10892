// The texts an answer shows, through the server process: a text of the control database (a
// configuration, a comment, a note, a stored document's strings, the workspace's name) is served
// whole however long, within the bound of the whole answer, past which the call is refused
// naming what took the most of it; a stored document with a key past its bound fails with the
// reader's fault, never shown with its keys cut; a results cell is cut with its mark, 64 KiB in
// a break's rows and a share of 1 MiB in a question's, which then says how many it cut. Each
// call is followed by a ping, the application's rows are left byte for byte, and the ledger
// holds what was served.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/duckdb_files.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"
#include "support/stored_rows.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Only a hang fails a call: a question's first call starts its process and loads DuckDB, and the
// largest case reads a text of 128 MiB three times, which a sanitized server on a loaded
// machine stretches to minutes.
constexpr auto kAnsweredWithin = 600s;

// A text of `bytes` bytes in lines of 70 (the last one shorter), ending with a line of its own.
std::string lines_of(std::size_t bytes, std::string_view last) {
  std::string text;
  while (text.size() + 71 + last.size() < bytes) text += std::string(70, 'l') + "\n";
  text += std::string(bytes - text.size() - last.size(), 'l');
  text += last;
  return text;
}

// The workspace every case starts from: connection c1, reconciliation r1 with one version,
// and a done run-1 of r1 with its record and results.
void base_workspace(WorkspaceBuilder& ws, std::string_view workspace_name = "Books") {
  ws.add_workspace("ws1", workspace_name);
  ws.add_connection();
  ws.add_recon("r1", "bank");
  const RunDescription run = review_run("run-1");
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  write_run_results(ws.folder(), run);
}

struct TextCase {
  const char* name;
  std::function<void(WorkspaceBuilder&)> write;
  std::string tool;
  json arguments;
  // Served: the text at `at` (a JSON pointer into the answer) is `text`, and the answer's
  // notes are `notes` when given. Refused: the sentence.
  std::string at{};
  std::string text{};
  std::string sentence{};
  json notes = nullptr;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string kConfiguration = lines_of(70'051, "\nthe last line\n");
const std::string kComment = std::string(80'000, 'c') + " signed, ann";
const std::string kLongName = std::string(100'000, 'n') + " Books";
const std::string kNote = std::string(100'000, 'o') + " the end";
const std::string kEvidenceText = std::string(100'000, 'e') + "\u00e9 the end";
// Two keys alike for their first 70,000 bytes: cut, they would be one member.
const std::string kLongKeys =
    "{\"" + std::string(70'000, 'x') + "a\":1,\"" + std::string(70'000, 'x') + "b\":2}";
constexpr const char* kKeyFault = "key longer than 65536 bytes at line 1 column 70004";

void add_long_proposal(WorkspaceBuilder& ws, std::string evidence) {
  ws.add_proposal({.request = R"({"kind":"run","recon":"r1","note":")" + kNote + "\"}",
                   .evidence = std::move(evidence)});
}

std::vector<TextCase> text_cases() {
  const auto evidence = json{{"note", kEvidenceText}, {"n", 1}}.dump();
  return {
      {.name = "a configuration of 70,051 bytes",
       .write = [](WorkspaceBuilder& ws) { ws.add_recon_version("r1", 1, {}, kConfiguration); },
       .tool = "read_configuration",
       .arguments = {{"reconciliation", "r1"}},
       .at = "/configuration",
       .text = kConfiguration},
      {.name = "a comment of 80 KB",
       .write =
           [](WorkspaceBuilder& ws) {
             add_comment(ws, {.run = "run-1", .group = 1, .body = kComment});
           },
       .tool = "open_break",
       .arguments = {{"run", "run-1"}, {"item", 1}},
       .at = "/comments/0/body",
       .text = kComment},
      {.name = "a workspace name of 100 KB",
       .write =
           [](WorkspaceBuilder& ws) { ws.exec("UPDATE workspace SET name = '" + kLongName + "'"); },
       .tool = "describe_workspace",
       .arguments = json::object(),
       .at = "/workspace/name",
       .text = kLongName},
      {.name = "a request's note of 100 KB",
       .write = [](WorkspaceBuilder& ws) { add_long_proposal(ws, "{}"); },
       .tool = "read_proposal",
       .arguments = {{"proposal", 1}},
       .at = "/proposal/request/note",
       .text = kNote},
      {.name = "a stored evidence text of 100 KB read",
       .write = [evidence](WorkspaceBuilder& ws) { add_long_proposal(ws, evidence); },
       .tool = "read_proposal",
       .arguments = {{"proposal", 1}},
       .at = "/proposal/evidence/note",
       .text = kEvidenceText},
      {.name = "a stored evidence text of 100 KB listed",
       .write = [evidence](WorkspaceBuilder& ws) { add_long_proposal(ws, evidence); },
       .tool = "list_proposals",
       .arguments = json::object(),
       .at = "/proposals/0/evidence/note",
       .text = kEvidenceText},
      {.name = "stored evidence with two keys alike past the bound read",
       .write = [](WorkspaceBuilder& ws) { add_long_proposal(ws, kLongKeys); },
       .tool = "read_proposal",
       .arguments = {{"proposal", 1}},
       .sentence = kKeyFault},
      {.name = "stored evidence with two keys alike past the bound listed",
       .write = [](WorkspaceBuilder& ws) { add_long_proposal(ws, kLongKeys); },
       .tool = "list_proposals",
       .arguments = json::object(),
       .sentence = kKeyFault},
      // 128 MiB of "0": the answer passes its bound by the configuration's quotes and the rest.
      {.name = "a configuration past the answer's bound",
       .write =
           [](WorkspaceBuilder& ws) {
             ws.add_recon_version("r1", 1);
             ws.exec("UPDATE recon_version SET config = hex(zeroblob(67108864))");
           },
       .tool = "read_configuration",
       .arguments = {{"reconciliation", "r1"}},
       .sentence = "the answer passed the 128 MiB an answer may hold, `configuration` taking "
                   "134,217,730 bytes of it; nothing was served"},
      {.name = "a results cell of 100 KB in a break",
       .write =
           [](WorkspaceBuilder& ws) {
             write_duckdb(ws.run_folder("run-1") / "results.duckdb",
                          "UPDATE prepared_left SET reference = repeat('r', 100000)");
           },
       .tool = "open_break",
       .arguments = {{"run", "run-1"}, {"item", 1}},
       .at = "/members/0/row/0/1",
       .text = std::string(65'533, 'r') + "\u2026"},
      {.name = "a results cell of 100 KB in a question",
       .write = [](WorkspaceBuilder&) {},
       .tool = "query_run",
       .arguments = {{"run", "run-1"}, {"query", "SELECT repeat('q', 100000) AS t"}},
       .at = "/rows/0/0",
       .text = std::string(100'000, 'q'),
       .notes = json::array()},
      {.name = "a results cell past a question's MiB",
       .write = [](WorkspaceBuilder&) {},
       .tool = "query_run",
       .arguments = {{"run", "run-1"}, {"query", "SELECT repeat('q', 2000000) AS t"}},
       .at = "/rows/0/0",
       .text = std::string(1'048'573, 'q') + "\u2026",
       .notes = json::array(
           {"1 cell was longer than this answer can hold and was cut; it ends with “…”."})},
  };
}

class ServedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ServedText, IsWholeOrCutWithItsMarkOrRefusedNamingWhatWasTooLong) {
  const TextCase& c = GetParam();
  WorkspaceBuilder ws;
  base_workspace(ws);
  c.write(ws);
  const StoredRows before(ws);
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  server.send(tool_call_message(1, c.tool, c.arguments));
  const auto reply = server.receive_within(kAnsweredWithin);
  if (!reply) {
    server.kill();
    FAIL() << "no answer";
  }
  const json result = json::parse(*reply)["result"];
  const std::string text = result["content"][0]["text"];
  if (c.sentence.empty()) {
    ASSERT_EQ(result["isError"], false) << text.substr(0, 400);
    const json& answer = result["structuredContent"];
    const json::json_pointer at(c.at);
    ASSERT_TRUE(answer.contains(at)) << text.substr(0, 400);
    const std::string shown = answer[at];
    EXPECT_EQ(shown.size(), c.text.size());
    EXPECT_TRUE(shown == c.text) << shown.substr(shown.size() -
                                                 std::min<std::size_t>(shown.size(), 40));
    if (!c.notes.is_null()) {
      EXPECT_EQ(answer["notes"], c.notes);
    }
  } else {
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(text, c.sentence);
  }
  server.send(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  const auto pong = server.receive_within(kAnsweredWithin);
  ASSERT_TRUE(pong) << "no answer to the ping";
  EXPECT_EQ(json::parse(*pong), (json{{"jsonrpc", "2.0"}, {"id", 99}, {"result", json::object()}}));
  EXPECT_EQ(server.finish(), 0);
  EXPECT_TRUE(before.now(ws) == before.then()) << "the application's rows changed";
  // A text served is stored as it was served; a call refused for its answer stores nothing.
  const auto rows = served_rows(ws);
  if (c.sentence.empty()) {
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(json::parse(rows[0].response) == result["structuredContent"]);
  } else {
    EXPECT_TRUE(rows.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ServedText, ::testing::ValuesIn(text_cases()), CaseName{});

}  // namespace
}  // namespace pelcro::testing
