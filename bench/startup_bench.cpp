// What an agent's host feels: starting the server up to its first tools/list answer, beside the
// sqlite3 command opening the same control database and running one query, both spawned the same
// way; start-up on the demo's sample workspace, its schema check included, beside sqlite3
// reading the same schema; one describe_workspace call beside a ping; and the server's work
// before it answers initialize over 2,000 connections and their changes, beside the same over
// one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "agent/connection.hpp"
#include "mcp/server.hpp"
#include "support/process.hpp"
#include "support/workspace_builder.hpp"

namespace {

using pelcro::testing::LineProcess;
using pelcro::testing::run_process;
using pelcro::testing::WorkspaceBuilder;

const std::string kBinary = PELCRO_MCP_BINARY;
const std::string kSqlite3 = PELCRO_SQLITE3_PROGRAM;

WorkspaceBuilder& workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto w = std::make_unique<WorkspaceBuilder>();
    w->add_workspace("ws1", "Books");
    w->add_connection();
    return w;
  }();
  return *ws;
}

std::vector<std::string> server_args() {
  return {"--workspace", workspace().folder().string(), "--connection", "c1"};
}

void BM_StartToToolsList(benchmark::State& state) {
  for (auto _ : state) {
    LineProcess server(kBinary, server_args());
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    benchmark::DoNotOptimize(server.receive());
    // Its ending is not start-up; on both sides it is left out.
    state.PauseTiming();
    server.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToToolsList)->Unit(benchmark::kMillisecond);

// Started the way the server is (spawned directly, no shell), up to its one line of answer.
void BM_Baseline_Sqlite3OneQuery(benchmark::State& state) {
  const std::vector<std::string> args = {"-readonly", workspace().control_path().string(),
                                         "SELECT name FROM workspace"};
  for (auto _ : state) {
    LineProcess sqlite(kSqlite3, args);
    benchmark::DoNotOptimize(sqlite.receive());
    state.PauseTiming();
    sqlite.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Baseline_Sqlite3OneQuery)->Unit(benchmark::kMillisecond);

// A copy of the sample workspace, so that nothing a start-up might leave touches the demo's;
// removed when the benchmarks end.
const std::filesystem::path& sample_workspace() {
  struct Copy {
    std::filesystem::path folder;
    Copy() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "pelcro-sample-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
      folder = pattern;
      std::filesystem::copy(PELCRO_SAMPLE_WORKSPACE, folder,
                            std::filesystem::copy_options::recursive);
    }
    ~Copy() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  };
  static const Copy copy;
  return copy.folder;
}

// Start-up on the sample workspace (45 tables), the schema check included: the server started
// with its input closed, to its exit, beside sqlite3 opening the same file and counting
// sqlite_master, which reads the whole schema as the check does; both spawned the same way.
// On a shared machine count instructions rather than time, one profile per process:
//   valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=cg.%p
//     build/bench/pelcro_bench --benchmark_filter=OnTheSample --benchmark_min_time=0.01
// and compare the "summary:" line of the server's files with sqlite3's.
void BM_StartUpOnTheSample(benchmark::State& state) {
  const std::vector<std::string> args = {"--workspace", sample_workspace().string(), "--connection",
                                         "conn-claude"};
  for (auto _ : state) {
    const auto ended = run_process(kBinary, args, "");
    if (ended.exit_code != 0) throw std::runtime_error(ended.err);
  }
}
BENCHMARK(BM_StartUpOnTheSample)->Unit(benchmark::kMillisecond);

void BM_Baseline_Sqlite3CountsTheSchemaOnTheSample(benchmark::State& state) {
  const std::vector<std::string> args = {(sample_workspace() / "control.sqlite").string(),
                                         "SELECT count(*) FROM sqlite_master"};
  for (auto _ : state) {
    const auto ended = run_process(kSqlite3, args, "");
    if (ended.exit_code != 0) throw std::runtime_error(ended.err);
  }
}
BENCHMARK(BM_Baseline_Sqlite3CountsTheSchemaOnTheSample)->Unit(benchmark::kMillisecond);

// Round trips of one message to a running server (most of it is the server's own time).
void call_loop(benchmark::State& state, const WorkspaceBuilder& ws,
               const std::string& message_tail) {
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  int id = 0;
  for (auto _ : state) {
    server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + message_tail);
    benchmark::DoNotOptimize(server.receive());
  }
  server.finish();
}

const std::string kDescribe =
    R"(,"method":"tools/call","params":{"name":"describe_workspace","arguments":{}}})";

void BM_DescribeWorkspaceCall(benchmark::State& state) { call_loop(state, workspace(), kDescribe); }
BENCHMARK(BM_DescribeWorkspaceCall)->Unit(benchmark::kMicrosecond);

// The same call on a workspace whose database the application keeps in WAL mode: the ledger's
// commit then waits for one sync of the log instead of the rollback journal's several.
void BM_DescribeWorkspaceCall_Wal(benchmark::State& state) {
  static const std::unique_ptr<WorkspaceBuilder> wal = [] {
    auto w = std::make_unique<WorkspaceBuilder>();
    w->add_workspace("ws1", "Books");
    w->add_connection();
    w->exec("PRAGMA journal_mode = WAL");
    return w;
  }();
  call_loop(state, *wal, kDescribe);
}
BENCHMARK(BM_DescribeWorkspaceCall_Wal)->Unit(benchmark::kMicrosecond);

void BM_Baseline_PingCall(benchmark::State& state) {
  call_loop(state, workspace(), R"(,"method":"ping"})");
}
BENCHMARK(BM_Baseline_PingCall)->Unit(benchmark::kMicrosecond);

// 2,000 connections and 6*10^4 changes, each connection's thirty changes written together, so
// that most connections' latest change lies far from the last.
WorkspaceBuilder& connections_workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto w = std::make_unique<WorkspaceBuilder>();
    w->add_workspace("ws1", "Books");
    w->add_connection();
    w->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
        "INSERT INTO agent_connection (id, name, created_by, created_at) "
        "SELECT printf('other-%04d', i), 'Other', 'ann', i FROM n; "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999) "
        "INSERT INTO agent_connection_change (connection, enabled, by, at) "
        "SELECT CASE WHEN i / 30 = 0 THEN 'c1' ELSE printf('other-%04d', i / 30) END, 1, 'ann', "
        "i FROM n");
    return w;
  }();
  return *ws;
}

// What the server does before it answers initialize, in this process: start-up after its
// command line (the stores opened, the session id drawn, the connection checked) and
// initialize's connection check and description.
void start_and_initialize(benchmark::State& state, const WorkspaceBuilder& ws) {
  for (auto _ : state) {
    auto session = pelcro::mcp::start_session({ws.folder().string(), "c1"});
    if (!session) {
      state.SkipWithError(pelcro::describe_error(session.error()).c_str());
      return;
    }
    auto described = pelcro::describe_for_initialize(*session);
    if (!described) {
      state.SkipWithError(pelcro::describe_error(described.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(described->session_id);
    state.PauseTiming();
    pelcro::drop_session(std::move(*session));
    state.ResumeTiming();
  }
}

void BM_StartAndInitialize_2000Connections(benchmark::State& state) {
  start_and_initialize(state, connections_workspace());
}
BENCHMARK(BM_StartAndInitialize_2000Connections)->Unit(benchmark::kMillisecond);

void BM_Baseline_StartAndInitialize_OneConnection(benchmark::State& state) {
  start_and_initialize(state, workspace());
}
BENCHMARK(BM_Baseline_StartAndInitialize_OneConnection)->Unit(benchmark::kMillisecond);

}  // namespace
