// The server on the workspace's own files as a damaged or hostile workspace holds them (beside
// the table of hostile files every reading tool meets): run records and a locations file that
// are endless, of the wrong form or nested past the TOML library's stack; a results file that
// stores a group twice; a writer killed while the server runs; a file-size limit met mid-write.
// Each call gives a clear answer and the server goes on serving.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/close_rows.hpp"
#include "support/killed_writer.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A server still running this long after it was started hangs, and is ended by its alarm.
constexpr auto kAlarmSeconds = static_cast<unsigned>(kHangWait.count());

const std::string kPing = R"({"jsonrpc":"2.0","id":99,"method":"ping"})"
                          "\n";

class WorkspaceRecords : public ::testing::Test {
 protected:
  WorkspaceRecords() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
  }

  // One call then a ping: the call's result, after checking that both were answered and the
  // server ended as asked.
  json call_then_ping(const std::string& call, const ChildLimits& extra = {}) {
    const std::vector<json> results = calls_then_ping({call}, extra);
    return results.empty() ? json() : results[0];
  }
  // The same for calls made one after another in one session: their results in order.
  std::vector<json> calls_then_ping(const std::vector<std::string>& calls,
                                    const ChildLimits& extra = {}) {
    ChildLimits limits = extra;
    limits.seconds = kAlarmSeconds;
    std::string input;
    for (const std::string& call : calls) input += call;
    const auto result =
        run_process(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"},
                    input + kPing, limits);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto lines = replies(result.out);
    EXPECT_EQ(lines.size(), calls.size() + 1) << result.out;
    if (lines.size() != calls.size() + 1) return {};
    // The ping, read while a call ran, may be answered before it; the calls keep their order.
    const auto pong = std::find(lines.begin(), lines.end(),
                                json{{"jsonrpc", "2.0"}, {"id", 99}, {"result", json::object()}});
    EXPECT_NE(pong, lines.end()) << result.out;
    if (pong == lines.end()) return {};
    lines.erase(pong);
    std::vector<json> results;
    for (const json& line : lines) results.push_back(line["result"]);
    return results;
  }

  // The results of query_run over run-1 for each query, asked one after another in one
  // session: the server cancels a question once its input ends, so each is answered before
  // the next is sent, and the input is closed only after a ping.
  std::vector<json> questions(const std::vector<std::string>& queries) {
    LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
    std::vector<json> results;
    int id = 1;
    for (const std::string& query : queries) {
      server.send(tool_call_message(id++, "query_run", {{"run", "run-1"}, {"query", query}}));
      const auto reply = server.receive_within(kHangWait);
      if (!reply) {
        server.kill();
        ADD_FAILURE() << "no answer to " << query;
        return {};
      }
      results.push_back(json::parse(*reply)["result"]);
    }
    server.send(kPing.substr(0, kPing.size() - 1));
    EXPECT_TRUE(server.receive_within(kHangWait));
    EXPECT_EQ(server.finish(), 0);
    return results;
  }

  fs::path run_file(const std::string& name) const { return ws.folder() / "runs" / "run-1" / name; }
  fs::path locations() const { return ws.folder() / "locations.toml"; }

  WorkspaceBuilder ws;
};

// The error text of a tool result, or what was answered instead.
std::string error_text(const json& result) {
  if (!result.is_object() || result.value("isError", false) != true)
    return "not an error: " + result.dump();
  return result["content"][0]["text"].get<std::string>();
}

struct RecordCase {
  std::string name;
  std::function<void(const fs::path& run_folder)> damage;
  std::string expected;  // the error text; "" when served
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class HostileRunRecord : public WorkspaceRecords,
                         public ::testing::WithParamInterface<RecordCase> {};

TEST_P(HostileRunRecord, ReadRunSummaryAnswersAtOnceAndTheServerGoesOn) {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "matched", .count = 5}, {.code = "value_differs", .count = 2}};
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  GetParam().damage(ws.folder() / "runs" / "run-1");
  const json result = call_then_ping(tool_call(1, "read_run_summary", {{"run", "run-1"}}));
  if (GetParam().expected.empty()) {
    EXPECT_EQ(result.value("isError", true), false) << result.dump();
    EXPECT_EQ(result["structuredContent"]["breaks"], 2) << result.dump();
    return;
  }
  EXPECT_EQ(error_text(result), GetParam().expected);
}

void link_to(const fs::path& path, const fs::path& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileRunRecord,
    ::testing::Values(
        RecordCase{"run.json a link to /dev/zero",
                   [](const fs::path& f) { link_to(f / "run.json", "/dev/zero"); },
                   "run run-1 has not been matched"},
        RecordCase{"run.json as an array",
                   [](const fs::path& f) {
                     write_run_file(f.parent_path().parent_path(), "run-1", "run.json", "[]");
                   },
                   "invalid type: sequence, expected struct RunRecord at line 1 column 0"},
        RecordCase{"phases.json a link to /dev/zero",
                   [](const fs::path& f) { link_to(f / "phases.json", "/dev/zero"); }, ""}),
    CaseName{});

// A group match_group stores twice is its last stored row for every tool: listed or not by
// list_breaks, opened by open_break and judged by propose_match as that row says, and one row
// of query_run's items, in the place that row is stored, whose member line is one line.
struct StoredTwiceCase {
  std::string name;
  std::vector<std::uint8_t> later_codes;  // the rows stored after the described ones
  std::string reason;                     // the last row's code
};
void PrintTo(const StoredTwiceCase& c, std::ostream* os) { *os << c.name; }

class AGroupStoredTwice : public WorkspaceRecords,
                          public ::testing::WithParamInterface<StoredTwiceCase> {};

TEST_P(AGroupStoredTwice, IsTheSameRowInEveryTool) {
  const StoredTwiceCase& c = GetParam();
  ws.add_recon("r1", "r1");
  RunDescription run;
  run.run = "run-1";
  // Groups 0 and 1 matched, 2 no_counterpart (its left line only), 3 value_differs.
  run.groups = {{.code = "matched", .count = 2},
                {.code = "no_counterpart", .left = 1, .right = 0, .kind = "unmatched"},
                {.code = "value_differs"}};
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  ResultsRows later;
  for (const std::uint8_t code : c.later_codes) {
    later.match_group.push_back({.group_id = 2,
                                 .kind = code == 15 ? "exact" : "unmatched",
                                 .cardinality = "one_to_zero",
                                 .items_left = 1,
                                 .items_right = 0,
                                 .primary_priority = code});
  }
  write_run_results(ws.folder(), run, later);

  const std::vector<json> results = calls_then_ping(
      {tool_call(1, "list_breaks", {{"run", "run-1"}}),
       tool_call(2, "open_break", {{"run", "run-1"}, {"item", 2}}),
       tool_call(3, "propose_match",
                 {{"run", "run-1"}, {"items", {2, 3}}, {"reason", "the same payment"}})});
  ASSERT_EQ(results.size(), 3u);
  std::map<std::int64_t, std::string> listed;
  for (const json& entry : results[0]["structuredContent"]["breaks"]) {
    listed[entry["item"]] = entry["reason"]["code"];
  }
  EXPECT_EQ(results[1]["structuredContent"]["reason"]["code"], c.reason) << results[1].dump();
  if (c.reason == "matched") {
    EXPECT_EQ(listed, (std::map<std::int64_t, std::string>{{3, "value_differs"}}));
    EXPECT_EQ(error_text(results[2]), "item 2 of run run-1 is matched, not a break");
  } else {
    EXPECT_EQ(listed, (std::map<std::int64_t, std::string>{{2, c.reason}, {3, "value_differs"}}));
    ASSERT_EQ(results[2].value("isError", true), false) << results[2].dump();
    EXPECT_EQ(results[2]["structuredContent"]["proposal"]["evidence"]["items"][0]["reason"],
              c.reason)
        << results[2].dump();
  }

  const std::vector<json> answers = questions(
      {"SELECT item, reason FROM items", "SELECT item, reason FROM left_lines WHERE item = 2"});
  ASSERT_EQ(answers.size(), 2u);
  const auto row = [](const char* item, const std::string& reason) {
    return json::array({item, reason});
  };
  EXPECT_EQ(answers[0]["structuredContent"]["rows"],
            json::array({row("0", "matched"), row("1", "matched"), row("3", "value_differs"),
                         row("2", c.reason)}))
      << answers[0].dump();
  EXPECT_EQ(answers[1]["structuredContent"]["rows"], json::array({row("2", c.reason)}))
      << answers[1].dump();
}

INSTANTIATE_TEST_SUITE_P(Orders, AGroupStoredTwice,
                         ::testing::Values(StoredTwiceCase{"then_matched", {15}, "matched"},
                                           StoredTwiceCase{"then_matched_then_again_a_break",
                                                           {15, 10},
                                                           "no_counterpart"}),
                         CaseName{});

struct LocationsCase {
  std::string name;
  std::function<void(const fs::path& file)> write;
};

void PrintTo(const LocationsCase& c, std::ostream* os) { *os << c.name; }

class HostileLocations : public WorkspaceRecords,
                         public ::testing::WithParamInterface<LocationsCase> {};

std::string text_of_parts(const std::string& before, std::size_t parts, const std::string& after) {
  std::string text = before + "a";
  for (std::size_t i = 1; i < parts; ++i) text += ".a";
  return text + after;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The close goes on as if there were no file: the same answer as without one.
TEST_P(HostileLocations, ReadCloseIsServedWithoutLocations) {
  add_period(ws, {.id = "all", .first_day = "0001-01-01", .last_day = "9999-12-31"});
  const json without = call_then_ping(tool_call(1, "read_close"));
  ASSERT_EQ(without.value("isError", true), false) << without.dump();
  GetParam().write(locations());
  const json with = call_then_ping(tool_call(1, "read_close"));
  ASSERT_EQ(with.value("isError", true), false) << with.dump();
  EXPECT_EQ(with["structuredContent"], without["structuredContent"]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileLocations,
    ::testing::Values(
        LocationsCase{"a link to /dev/zero",
                      [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        LocationsCase{
            "a 50,000-part dotted key",
            [](const fs::path& f) { write_text(f, text_of_parts("", 50'000, " = 1\n")); }},
        LocationsCase{"a 50,000-part table header",
                      [](const fs::path& f) { write_text(f, text_of_parts("[", 50'000, "]\n")); }},
        LocationsCase{"a 50,000-part key in an inline table",
                      [](const fs::path& f) {
                        write_text(f, text_of_parts("location = [{", 50'000, " = 1}]\n"));
                      }},
        LocationsCase{"inline arrays 10,000 deep",
                      [](const fs::path& f) {
                        write_text(f, "location = " + std::string(10'000, '[') +
                                          std::string(10'000, ']') + "\n");
                      }}),
    CaseName{});

// A writer killed mid-commit while the server runs leaves a hot journal; the next call is
// served on the committed data, the journal rolled back.
TEST_F(WorkspaceRecords, AHotJournalLeftMidSessionIsRolledBackAndTheNextCallServed) {
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  auto describe = [&](int id) {
    server.send(tool_call_message(id, "describe_workspace"));
    return json::parse(server.receive(), nullptr, false);
  };
  const json first = describe(1);
  ASSERT_EQ(first["result"]["structuredContent"]["workspace"]["name"], "Books") << first.dump();
  kill_writer_mid_transaction(ws.control_path(), JournalMode::Rollback, "",
                              "UPDATE workspace SET name = 'Never committed'");
  ASSERT_TRUE(fs::exists(ws.folder() / "control.sqlite-journal"));
  const json second = describe(2);
  EXPECT_EQ(second["result"]["isError"], false) << second.dump();
  EXPECT_EQ(second["result"]["structuredContent"]["workspace"]["name"], "Books") << second.dump();
  EXPECT_FALSE(fs::exists(ws.folder() / "control.sqlite-journal"));
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(served_rows(ws).size(), 2u);
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'dying_writer_filler'"), 0);
}

// A file-size limit below the journal's first page: the ledger's write fails as SQLite's failed
// write, nothing is recorded, and the server answers the next message.
TEST_F(WorkspaceRecords, AFileSizeLimitMetMidWriteFailsTheCallAndTheServerGoesOn) {
  const json result = call_then_ping(tool_call(1, "describe_workspace"), {.file_size = 1024});
  EXPECT_EQ(error_text(result), "disk I/O error");
  EXPECT_TRUE(served_rows(ws).empty());
}

}  // namespace
}  // namespace pelcro::testing
