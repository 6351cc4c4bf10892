// Hostile files of a workspace, each read through the server process by every tool that reads
// it. Each call gets its answer (an error naming what went wrong, or, for a file its reader may
// go without, the answer served without it) where a file read as it stands would hang the
// call for good or for its 600 s, the server answers a ping
// right after, nothing outside the workspace is read, and $HOME is left as it was (DuckDB keeps
// its extensions and secrets there).
//
// A row of the table is one file of the workspace made hostile one way, with the tools that
// read that file; every row is crossed with each of its tools.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "served_run.hpp"
#include "server_binary.hpp"
#include "support/case_name.hpp"
#include "support/close_rows.hpp"
#include "support/duckdb_files.hpp"
#include "support/file_events.hpp"
#include "support/hostile_files.hpp"
#include "support/process.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A row that replaces the file during the call writes the replacement with this many rows.
constexpr auto kRowsOfTheReplacement = 5;

// Each tool's call on run-1.
const std::map<std::string, json>& tool_calls() {
  static const std::map<std::string, json> calls = {
      {"list_breaks", {{"run", "run-1"}}},
      {"open_break", {{"run", "run-1"}, {"item", 2}}},
      {"propose_match", {{"run", "run-1"}, {"items", {2, 3}}, {"reason", "the same payment"}}},
      {"propose_explanation",
       {{"run", "run-1"},
        {"grouped_on", "reason"},
        {"values", {"value_differs"}},
        {"text", "bank fees"}}},
      {"read_run_summary", {{"run", "run-1"}}},
      {"read_close", json::object()},
      {"list_relations", {{"run", "run-1"}}},
      {"query_run", {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM input_bank"}}},
  };
  return calls;
}

// What a row works on: the workspace with its done run-1 written, the run's folder, the file
// the row makes hostile, and a file outside the workspace that nothing may read.
struct Stage {
  const WorkspaceBuilder& ws;
  fs::path run_folder;
  fs::path target;
  const OutsideFile& outside;
};

struct HostileFile {
  std::string name;
  std::string file;  // relative to the run's folder
  std::function<void(const Stage&)> make;
  std::vector<std::string> tools;
  // A part of each tool's error text; "{}" stands for the target's full path. Empty: the
  // answer is served, the file gone without.
  std::string error;
  // Sends the call and takes its answer itself, to act while the call runs (none for most rows);
  // none when no answer came.
  std::function<std::optional<std::string>(const Stage&, LineProcess&, const json& call)> during{};
};

const std::vector<std::string> kResultsTools = {"list_breaks", "open_break", "propose_match"};
// Every tool that reads the results file, the question's two included.
const std::vector<std::string> kResultsReaders = {"list_breaks", "open_break", "propose_match",
                                                  "list_relations", "query_run"};
const std::vector<std::string> kQuestionTools = {"list_relations", "query_run"};
// Every tool on a done run reads its record first.
const std::vector<std::string> kRecordTools = {"read_run_summary", "list_breaks", "open_break",
                                               "propose_match"};
// ... and each of them refuses another run's.
const std::vector<std::string> kEveryRecordTool = {
    "read_run_summary",    "list_breaks",    "open_break", "propose_match",
    "propose_explanation", "list_relations", "query_run"};
const std::vector<std::string> kSummaryTool = {"read_run_summary"};
const std::vector<std::string> kCloseTool = {"read_close"};
constexpr const char* kLocations = "../../locations.toml";

#ifdef __linux__
// Calls made before the server is seen to open the replacement, at most.
constexpr int kReplaceAttempts = 5;

// The results file replaced by another once the server has opened it for the call's first
// statement. Where the rename lands after the server's last open of the file, it served the one
// file it had read, which shows nothing: the call is made again, on the replacement.
void replaced_later(const Stage&) {}
std::optional<std::string> replace_once_open(const Stage& stage, LineProcess& server,
                                             const json& call) {
  FileEvents events(stage.target.parent_path(), stage.target.filename().string());
  std::optional<std::string> answer;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    const fs::path other = stage.target.string() + ".new";
    RunDescription replacement = run_with_breaks();
    replacement.groups = {{.code = "value_differs", .count = kRowsOfTheReplacement}};
    write_results_file(other, replacement);
    server.send(call.dump());
    std::optional<FileEvents::Event> event;
    do {
      event = events.next_within(kHangWait);
    } while (event && *event != FileEvents::Event::Opened);
    fs::rename(other, stage.target);
    answer = server.receive_within(kHangWait);
    if (!answer || !event) return answer;
    const json reply = json::parse(*answer, nullptr, false);
    if (!reply.is_object() || reply["result"]["isError"] != false) return answer;
    // Served: a fault only if the server opened the file after the rename.
    bool replaced = false;
    while (const auto later = events.next_within(std::chrono::milliseconds(0))) {
      if (*later == FileEvents::Event::Replaced) {
        replaced = true;
      } else if (replaced) {
        return answer;
      }
    }
  }
  return answer;
}
#endif

// Statements run on the row's file, written before.
std::function<void(const Stage&)> results_sql(std::string sql) {
  return [sql = std::move(sql)](const Stage& s) { write_duckdb(s.target, sql); };
}
// The input's file holding its table data as "t", and `sql` run on it.
std::function<void(const Stage&)> input_sql(std::string sql) {
  return [sql = std::move(sql)](const Stage& s) {
    write_duckdb(s.target, "ALTER TABLE data RENAME TO t; " + sql);
  };
}

// `table` kept as kept_<table>, and a view of that name over `select`.
std::string rename_to_view(const std::string& table, const std::string& select) {
  return "ALTER TABLE " + table + " RENAME TO kept_" + table + "; CREATE VIEW " + table + " AS " +
         select;
}
// Planned, a join of 300 takes DuckDB many minutes and gigabytes.
std::string self_join(int count, const std::string& table = "kept_match_group") {
  std::string sql = "SELECT j0.* FROM " + table + " j0";
  for (int n = 1; n < count; ++n) {
    const std::string alias = "j" + std::to_string(n);
    sql += " JOIN " + table + " " + alias + " USING (" + (table == "t" ? "a" : "group_id") + ")";
  }
  return sql;
}
constexpr const char* kEndless =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS a FROM r";
constexpr const char* kEndlessMembers =
    "SELECT m.* FROM kept_match_member m, (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
    "FROM r) "
    "SELECT n FROM r) e WHERE e.n < 0";
constexpr const char* kSettingsView = "CREATE VIEW settings AS SELECT * FROM duckdb_settings()";
const std::string kCoalesceMacro =
    "CREATE MACRO coalesce(a, b) AS (SELECT count(*) FROM (" + self_join(300, "match_group") + "))";

// The run's folder replaced by a link to a copy of it outside the workspace.
void linked_outside(const Stage& s) {
  const fs::path elsewhere = s.outside.path().parent_path() / "results.duckdb";
  fs::copy_file(s.target, elsewhere, fs::copy_options::overwrite_existing);
  fs::remove(s.target);
  make_link(s.target, elsewhere);
}

// A row whose file stands in place of the one written: whatever stood at the path goes first.
std::function<void(const Stage&)> instead(std::function<void(const fs::path&)> make) {
  return [make = std::move(make)](const Stage& s) {
    fs::remove(s.target);
    make(s.target);
  };
}

// The record of run-5, a run of its own folder, copied or linked in place of run-1's.
std::function<void(const Stage&)> another_runs_record(bool linked) {
  return [linked](const Stage& s) {
    RunDescription other = run_with_breaks();
    other.run = "run-5";
    write_run_record(s.ws.folder(), other);
    const fs::path record = s.ws.run_folder(other.run) / "run.json";
    fs::remove(s.target);
    if (linked) {
      make_link(s.target, record);
    } else {
      fs::copy_file(record, s.target);
    }
  };
}

const std::vector<HostileFile>& hostile_files() {
  static const std::vector<HostileFile> rows = {
      {"fifo", "results.duckdb", instead(make_fifo), kResultsTools, "{} is not a regular file"},
      {"fifo_log", "results.duckdb.wal", instead(make_fifo), kResultsTools,
       "{} is not a regular file"},
      {"standard_input", "results.duckdb",
       instead([](const fs::path& p) { make_link(p, "/dev/stdin"); }), kResultsTools,
       "{} is not a regular file"},
      {"sparse_40_gb", "results.duckdb",
       instead([](const fs::path& p) { make_sparse(p, 40ull << 30); }), kResultsTools,
       "{} is not a DuckDB database"},
      {"sqlite", "results.duckdb", instead(make_sqlite), kResultsTools,
       "{} is not a DuckDB database"},
      {"view_reading_outside", "results.duckdb",
       [](const Stage& s) { view_reading_outside(s.target, s.outside.path()); }, kResultsTools,
       "{} is not read: it holds the view prepared_left"},
      // A view is planned past every bound, or shows the settings; a macro stands for DuckDB's
      // function of its name. The file is refused naming it, by every tool that reads it.
      {"view_of_a_300_way_join", "results.duckdb",
       results_sql(rename_to_view("match_group", self_join(300))), kResultsReaders,
       "is not read: it holds the view match_group"},
      {"endless_view", "results.duckdb",
       results_sql(rename_to_view("match_member", kEndlessMembers)), kResultsReaders,
       "is not read: it holds the view match_member"},
      {"view_of_the_settings", "results.duckdb", results_sql(kSettingsView), kResultsReaders,
       "is not read: it holds the view settings"},
      {"macro_in_place_of_coalesce", "results.duckdb", results_sql(kCoalesceMacro), kResultsReaders,
       "is not read: it holds the macro coalesce"},
      {"input_view_of_a_300_way_join", "live/bank.duckdb",
       input_sql("CREATE VIEW data AS " + self_join(300, "t")), kQuestionTools,
       "<input_bank of run run-1> is not read: it holds the view data"},
      {"input_endless_view", "live/bank.duckdb",
       input_sql("CREATE VIEW data AS " + std::string(kEndless)), kQuestionTools,
       "<input_bank of run run-1> is not read: it holds the view data"},
      {"input_view_of_the_settings", "live/bank.duckdb", input_sql(kSettingsView), kQuestionTools,
       "<input_bank of run run-1> is not read: it holds the view settings"},
      // Every reader follows a link to a file outside the workspace, and serves it alike.
      {"linked_outside", "results.duckdb", linked_outside, kResultsReaders, ""},
      // A generated column is evaluated as it is read; over current_setting it would show this
      // machine's folders.
      {"generated_column_reading_the_temp_directory", "results.duckdb",
       results_sql("ALTER TABLE prepared_left RENAME TO kept_prepared_left; CREATE TABLE "
                   "prepared_left (__plc_row BIGINT, reference VARCHAR AS "
                   "(current_setting('temp_directory'))); INSERT INTO prepared_left (__plc_row) "
                   "SELECT __plc_row FROM kept_prepared_left; DROP TABLE kept_prepared_left"),
       kResultsTools, "{} is not read: its table prepared_left declares a generated column"},
      // A column of match_group's own named rowid would stand for the order the file stores
      // its rows in, which tells the last of a group's rows.
      {"column_named_rowid", "results.duckdb",
       results_sql("ALTER TABLE match_group ADD COLUMN rowid BIGINT DEFAULT 0"), kResultsReaders,
       "is not read: its table match_group declares a column named rowid"},
      {"write_ahead_log", "results.duckdb.wal",
       [](const Stage& s) { std::ofstream(s.target) << "log"; }, kResultsTools,
       "cannot be read while its write-ahead log {} exists"},
#ifdef __linux__
      {"replaced_between_opens", "results.duckdb", replaced_later, kResultsTools,
       "{} changed while it was read; nothing was served", replace_once_open},
#endif
      // A run record that is no regular file is no record: the run has not been matched.
      {"run_json_fifo", "run.json", instead(make_fifo), kRecordTools,
       "run run-1 has not been matched"},
      {"run_json_standard_input", "run.json",
       instead([](const fs::path& p) { make_link(p, "/dev/stdin"); }), kRecordTools,
       "run run-1 has not been matched"},
      {"run_json_sparse_40_gb", "run.json",
       instead([](const fs::path& p) { make_sparse(p, 40ull << 30); }), kRecordTools,
       "{} holds more than 16777216 bytes; it was not read"},
      {"run_json_of_another_run", "run.json", another_runs_record(false), kEveryRecordTool,
       "the record of run run-1 names run run-5"},
      {"run_json_linked_to_another_run", "run.json", another_runs_record(true), kEveryRecordTool,
       "the record of run run-1 names run run-5"},
      // The phases are only timings: the summary goes without them, but never reads past a bound.
      {"phases_json_fifo", "phases.json", instead(make_fifo), kSummaryTool, ""},
      {"phases_json_standard_input", "phases.json",
       instead([](const fs::path& p) { make_link(p, "/dev/stdin"); }), kSummaryTool, ""},
      {"phases_json_sparse_40_gb", "phases.json",
       instead([](const fs::path& p) { make_sparse(p, 40ull << 30); }), kSummaryTool,
       "{} holds more than 1048576 bytes; it was not read"},
      // A locations file that cannot be read means no locations: the close is served.
      {"locations_fifo", kLocations, instead(make_fifo), kCloseTool, ""},
      {"locations_standard_input", kLocations,
       instead([](const fs::path& p) { make_link(p, "/dev/stdin"); }), kCloseTool, ""},
      {"locations_sparse_40_gb", kLocations,
       instead([](const fs::path& p) { make_sparse(p, 40ull << 30); }), kCloseTool, ""},
  };
  return rows;
}

struct Crossed {
  std::string name;
  const HostileFile* row;
  std::string tool;
};
void PrintTo(const Crossed& c, std::ostream* os) { *os << c.name; }

std::vector<Crossed> crossed() {
  std::vector<Crossed> out;
  for (const HostileFile& row : hostile_files()) {
    for (const std::string& tool : row.tools) out.push_back({row.name + "_" + tool, &row, tool});
  }
  return out;
}

std::string filled(std::string text, const fs::path& path) {
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, path.string());
  return text;
}

// $HOME pointed at an empty folder of the test's own while it lives, for the server it starts.
class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (fs::temp_directory_path() / "pelcro-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("could not create a home folder");
    folder_ = pattern;
    if (const char* home = std::getenv("HOME")) previous_ = home;
    ::setenv("HOME", folder_.c_str(), 1);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  ~TemporaryHome() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  std::optional<std::string> previous_;
};

class HostileFiles : public ::testing::TestWithParam<Crossed> {};

TEST_P(HostileFiles, AnswersAtOnceThenTheServerServesOn) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "this system has no /proc";
  const HostileFile& row = *GetParam().row;
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  ws.add_connection();
  ws.add_recon("r1", "r1");
  const RunDescription run = run_with_breaks();
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  write_run_results(ws.folder(), run);
  ws.add_run_input({.run_id = run.run,
                    .name = "bank",
                    .live = 1,
                    .coordinate = R"({"shape":"snapshot","id":"s1"})"});
  write_live_snapshot(ws, run.run, "bank", "SELECT 1 AS a");
  add_period(ws, {.id = "all", .first_day = "0001-01-01", .last_day = "9999-12-31"});
  OutsideFile outside;
  const Stage stage{ws, ws.run_folder(run.run), ws.run_folder(run.run) / row.file, outside};
  row.make(stage);

  TemporaryHome home;
  const std::string home_before = folder_listing(home.folder());
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  const json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", GetParam().tool}, {"arguments", tool_calls().at(GetParam().tool)}}}};
  std::optional<std::string> answer;
  if (row.during) {
    answer = row.during(stage, server, call);
  } else {
    server.send(call.dump());
    answer = server.receive_within(kHangWait);
  }
  if (!answer) {
    server.kill();
    FAIL() << "no answer within " << kHangWait.count() << " s";
  }
  const json reply = json::parse(*answer);
  ASSERT_TRUE(reply.contains("result")) << *answer;
  if (row.error.empty()) {
    EXPECT_EQ(reply["result"]["isError"], false) << *answer;
  } else {
    EXPECT_EQ(reply["result"]["isError"], true) << *answer;
    const std::string text = reply["result"]["content"][0]["text"];
    EXPECT_NE(text.find(filled(row.error, stage.target)), std::string::npos) << text;
  }

  server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  const auto pong = server.receive_within(kHangWait);
  if (!pong) {
    server.kill();
    FAIL() << "no answer to the ping";
  }
  EXPECT_EQ(json::parse(*pong), (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));
  EXPECT_EQ(server.finish(), 0);

  EXPECT_FALSE(outside.was_read());
  EXPECT_EQ(answer->find(outside.content()), std::string::npos);
  EXPECT_EQ(folder_listing(home.folder()), home_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFiles, ::testing::ValuesIn(crossed()), CaseName{});

// A named pipe renamed over the results file and back, again and again, while list_breaks is
// called: a call may fail, but none waits past the bound of one open (10 s, or the rest of the
// call: here the connection's 2 s), and the loop ends on its own.
TEST(SwappedForAPipe, NoCallBlocksPastItsBound) {
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  ws.add_connection({.limits = ConnectionLimits{.max_seconds = 2}});
  const RunDescription run = run_with_breaks();
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  write_run_results(ws.folder(), run);
  const fs::path results = ws.run_folder(run.run) / "results.duckdb";
  const fs::path pipe = ws.run_folder(run.run) / "pipe";
  const fs::path kept = ws.run_folder(run.run) / "kept";
  make_fifo(pipe);

  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // At most a minute and a half of swapping, whatever the calls do.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done && std::chrono::steady_clock::now() < until) {
      fs::rename(results, kept);
      fs::rename(pipe, results);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      fs::rename(results, pipe);
      fs::rename(kept, results);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  int answered = 0;
  for (int id = 1; id <= 6; ++id) {
    const json call = {{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", {{"name", "list_breaks"}, {"arguments", {{"run", "run-1"}}}}}};
    server.send(call.dump());
    const auto answer = server.receive_within(kHangWait);
    if (!answer) break;
    ++answered;
  }
  done = true;
  swapper.join();
  if (answered < 6) server.kill();
  ASSERT_EQ(answered, 6) << "a call was not answered within " << kHangWait.count() << " s";
  server.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  ASSERT_TRUE(server.receive_within(kHangWait));
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace pelcro::testing
