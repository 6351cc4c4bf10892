// What the control store's statement bounds cost and leave room for: a cheap call through the
// gate (describe_workspace, its connection check, investigation, read transaction and ledger
// write) with the deadline's progress handler and SQLite's heap bound, beside the same call with
// neither; and the most heap SQLite holds (sqlite3_memory_highwater) while a sound workspace of
// 10^6 runs and 10^6 served rows is served, and while a 128 MiB answer's row is written.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "agent/gate.hpp"
#include "agent/session.hpp"
#include "bench_session.hpp"
#include "store/control_store.hpp"
#include "store/ledger.hpp"
#include "store/transaction_scope.hpp"
#include "support/workspace_builder.hpp"

namespace {

using nlohmann::json;
using pelcro::testing::WorkspaceBuilder;

constexpr int kRows = 1'000'000;

WorkspaceBuilder& small_workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto built = std::make_unique<WorkspaceBuilder>();
    built->add_workspace("ws1", "Books");
    built->add_connection();
    built->add_recon("bank", "bank");
    return built;
  }();
  return *ws;
}

// 10^6 runs of one reconciliation and 10^6 served rows of the connection, as the application and
// the server write them, with the index a workspace of that size would have on runs.
WorkspaceBuilder& large_workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto built = std::make_unique<WorkspaceBuilder>();
    WorkspaceBuilder& w = *built;
    w.add_workspace("ws1", "Books");
    w.add_connection();
    w.add_recon("bank", "bank");
    w.add_recon_version("bank", 1);
    w.exec("CREATE INDEX run_recon_queued ON run (recon, queued_at, id)");
    w.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO run (id, state, config_hash, recon, origin, requested_by, queued_at, "
        "started_at, finished_at, cancel_requested, groups, matched, breaks) "
        "SELECT printf('run-%07d', i), 'done', 'cfg1', 'bank', 'app', 'ann', i * 1000000, "
        "i * 1000000 + 1, i * 1000000 + 2, 0, 1000, 990, 10 FROM n",
        kRows));
    w.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO agent_served (connection, session, investigation, step, tool, arguments, "
        "outcome, response, rows, scanned, narrative, at) "
        "SELECT 'c1', printf('%016x', i / 100), NULL, NULL, 'list_runs', "
        "'{{\"reconciliation\":\"bank\"}}', 'served', printf('{{\"runs\":[\"run-%07d\"]}}', i), "
        "1, 1, 0, i FROM n",
        kRows));
    return built;
  }();
  return *ws;
}

// Both connections as start-up leaves them, or with the progress handler and the heap bound
// taken away.
enum class Bounds { Held, None };

pelcro::AgentSession open_session(WorkspaceBuilder& ws, Bounds bounds) {
  pelcro::AgentSession s = pelcro::bench::bench_session(ws);
  if (!s.write_store.enable_foreign_keys()) throw std::runtime_error("foreign keys");
  if (bounds == Bounds::None) {
    sqlite3_progress_handler(s.read_store.native_handle(), 0, nullptr, nullptr);
    sqlite3_progress_handler(s.write_store.native_handle(), 0, nullptr, nullptr);
  }
  return s;
}

void serve(benchmark::State& state, pelcro::AgentSession& s, std::string_view tool,
           const json& arguments) {
  auto answer = pelcro::serve_agent_call(s, tool, arguments, pelcro::AnswerKept::Text);
  if (!answer) state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
  benchmark::DoNotOptimize(answer);
}

void cheap_call(benchmark::State& state, Bounds bounds) {
  pelcro::AgentSession s = open_session(small_workspace(), bounds);
  sqlite3_hard_heap_limit64(bounds == Bounds::Held ? pelcro::kSqliteHeapBound : 0);
  for (auto _ : state) serve(state, s, "describe_workspace", json::object());
  sqlite3_hard_heap_limit64(pelcro::kSqliteHeapBound);
}

void BM_CheapCall_Bounded(benchmark::State& state) { cheap_call(state, Bounds::Held); }
BENCHMARK(BM_CheapCall_Bounded)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_Baseline_CheapCall_Unbounded(benchmark::State& state) { cheap_call(state, Bounds::None); }
BENCHMARK(BM_Baseline_CheapCall_Unbounded)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The most heap SQLite held during the loop, in MiB, as a counter beside the call's time.
void report_peak(benchmark::State& state) {
  state.counters["sqlite_peak_MiB"] = static_cast<double>(sqlite3_memory_highwater(0)) / (1 << 20);
}

void large_call(benchmark::State& state, std::string_view tool, const json& arguments) {
  pelcro::AgentSession s = open_session(large_workspace(), Bounds::Held);
  sqlite3_memory_highwater(1);
  for (auto _ : state) serve(state, s, tool, arguments);
  report_peak(state);
}

void BM_SoundWorkspace_ListRunsLastPage(benchmark::State& state) {
  large_call(state, "list_runs",
             {{"reconciliation", "bank"}, {"offset", kRows - 50}, {"limit", 50}});
}
BENCHMARK(BM_SoundWorkspace_ListRunsLastPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SoundWorkspace_DescribeWorkspace(benchmark::State& state) {
  large_call(state, "describe_workspace", json::object());
}
BENCHMARK(BM_SoundWorkspace_DescribeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(3);

// A step of a session's investigation beside the ledger's 10^6 served rows of other sessions.
void BM_SoundWorkspace_StepOfAnInvestigation(benchmark::State& state) {
  pelcro::AgentSession s = open_session(large_workspace(), Bounds::Held);
  serve(state, s, "begin_investigation", {{"question", "why?"}});
  sqlite3_memory_highwater(1);
  for (auto _ : state) serve(state, s, "list_reconciliations", json::object());
  report_peak(state);
}
BENCHMARK(BM_SoundWorkspace_StepOfAnInvestigation)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its floor: the same call outside an investigation.
void BM_Baseline_SoundWorkspace_ListReconciliations(benchmark::State& state) {
  large_call(state, "list_reconciliations", json::object());
}
BENCHMARK(BM_Baseline_SoundWorkspace_ListReconciliations)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A step of an investigation (describe_workspace inside one) costs what its own rows cost, on the
// small workspace and beside the large one's 10^6 served rows of other sessions: the floor is the
// same step on the small one. Each investigation takes 19 steps and is concluded, out of the
// timing, before its limit of 20.
void investigation_steps(benchmark::State& state, WorkspaceBuilder& ws) {
  pelcro::AgentSession s = open_session(ws, Bounds::Held);
  std::int64_t id = 0;
  int steps = 0;
  const auto begin = [&] {
    auto begun = pelcro::serve_agent_call(
        s, "begin_investigation", {{"question", "why?"}, {"steps", 20}}, pelcro::AnswerKept::Tree);
    if (!begun) state.SkipWithError(pelcro::describe_error(begun.error()).c_str());
    id = begun ? begun->answer["investigation"].get<std::int64_t>() : 0;
    steps = 0;
  };
  const auto conclude = [&] {
    serve(state, s, "conclude_investigation",
          {{"investigation", id}, {"reached", false}, {"conclusion", "bench"}, {"rests_on", {1}}});
  };
  begin();
  for (auto _ : state) {
    if (steps == 19) {
      state.PauseTiming();
      conclude();
      begin();
      state.ResumeTiming();
    }
    serve(state, s, "describe_workspace", json::object());
    ++steps;
  }
  conclude();
}

void BM_InvestigationStep_Sample(benchmark::State& state) {
  investigation_steps(state, small_workspace());
}
BENCHMARK(BM_InvestigationStep_Sample)->Unit(benchmark::kMicrosecond);

void BM_InvestigationStep_OtherSessions1e6(benchmark::State& state) {
  investigation_steps(state, large_workspace());
}
BENCHMARK(BM_InvestigationStep_OtherSessions1e6)->Unit(benchmark::kMicrosecond);

// conclude_investigation after one step, which reads the investigation's steps once more.
void conclusions(benchmark::State& state, WorkspaceBuilder& ws) {
  pelcro::AgentSession s = open_session(ws, Bounds::Held);
  for (auto _ : state) {
    state.PauseTiming();
    auto begun = pelcro::serve_agent_call(s, "begin_investigation", {{"question", "why?"}},
                                          pelcro::AnswerKept::Tree);
    if (!begun) {
      state.SkipWithError(pelcro::describe_error(begun.error()).c_str());
      return;
    }
    serve(state, s, "describe_workspace", json::object());
    const std::int64_t id = begun->answer["investigation"].get<std::int64_t>();
    state.ResumeTiming();
    serve(state, s, "conclude_investigation",
          {{"investigation", id}, {"reached", true}, {"conclusion", "seen"}, {"rests_on", {1}}});
  }
}

void BM_ConcludeInvestigation_Sample(benchmark::State& state) {
  conclusions(state, small_workspace());
}
BENCHMARK(BM_ConcludeInvestigation_Sample)->Unit(benchmark::kMicrosecond);

void BM_ConcludeInvestigation_OtherSessions1e6(benchmark::State& state) {
  conclusions(state, large_workspace());
}
BENCHMARK(BM_ConcludeInvestigation_OtherSessions1e6)->Unit(benchmark::kMicrosecond);

// The largest row a sound workspace holds: an answer's text at its 128 MiB bound, written as
// the ledger writes it.
void BM_SoundWorkspace_Write128MiBAnswer(benchmark::State& state) {
  pelcro::AgentSession s = open_session(small_workspace(), Bounds::Held);
  pelcro::AgentServed row;
  row.connection = "c1";
  row.session = "0123456789abcdef";
  row.tool = "query_run";
  row.arguments = "{}";
  row.outcome = "served";
  row.response = std::string(std::size_t{128} << 20, 'x');
  sqlite3_memory_highwater(1);
  for (auto _ : state) {
    auto written = pelcro::in_write_transaction(s.write_store, [&] {
      return pelcro::insert_served_call(s.write_store, row, std::nullopt);
    });
    if (!written) state.SkipWithError(pelcro::describe_error(written.error()).c_str());
  }
  report_peak(state);
}
BENCHMARK(BM_SoundWorkspace_Write128MiBAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
