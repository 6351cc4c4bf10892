// Reading a run's record: the pull reader over "run.json" straight into the RunRecord, beside
// nlohmann::json building a tree of the same bytes, for a record of the sample workspace's size
// and for one of about 5 MiB (100,000 buckets a side, 500 compared columns, 2,000 filter counts);
// and a read_run_summary call on the large record beside the bare read.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "agent/dispatcher.hpp"
#include "agent/gate.hpp"
#include "agent/session.hpp"
#include "bench_session.hpp"
#include "common/whole_file.hpp"
#include "run/run_record.hpp"
#include "store/control_store.hpp"
#include "store/transaction_scope.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace {

using nlohmann::json;
using pelcro::testing::RunDescription;
using pelcro::testing::WorkspaceBuilder;

// As the sample workspace's bank run: 4,903 groups, 14 of them breaks.
RunDescription sample_record() {
  RunDescription run;
  run.run = "run-sample";
  run.groups = {{.code = "matched", .count = 4'889},
                {.code = "value_differs", .count = 7},
                {.code = "counterpart_outside_tolerance", .count = 3},
                {.code = "no_counterpart", .count = 4, .left = 1, .right = 0}};
  return run;
}

RunDescription large_record() {
  RunDescription run;
  run.run = "run-large";
  run.groups = {{.code = "matched", .count = 9'000'000},
                {.code = "value_differs", .count = 40'000},
                {.code = "excluded_by_filter", .count = 2'000, .left = 1, .right = 0, .filter = 7}};
  run.compared.clear();
  for (int c = 0; c < 500; ++c) {
    const std::string name = fmt::format("column_{:03}", c);
    run.compared.push_back(
        {.name = name,
         .left = name,
         .right = name,
         .scale = 2,
         .rule = c % 2 == 0 ? std::optional<std::string>(name + ".tolerance") : std::nullopt});
  }
  for (int e = 0; e < 20; ++e) {
    pelcro::testing::ExclusionDescription exclusion{.side = 0,
                                                    .expr = fmt::format("filter_{} <> 0", e)};
    for (int f = 0; f < 100; ++f) {
      exclusion.filters.push_back({static_cast<std::uint32_t>(e * 100 + f), "bank_statement",
                                   fmt::format("filter {} of expression {}", f, e)});
    }
    run.exclusions.push_back(std::move(exclusion));
  }
  for (auto& side : run.buckets) {
    side.clear();
    for (int b = 0; b < 100'000; ++b) side.emplace_back("r", std::to_string(b));
  }
  return run;
}

WorkspaceBuilder& workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto built = std::make_unique<WorkspaceBuilder>();
    built->add_workspace("ws1", "Books");
    built->add_connection();
    for (const RunDescription& run : {sample_record(), large_record()}) {
      built->add_run(pelcro::testing::done_run_row(run));
      pelcro::testing::write_run_record(built->folder(), run);
    }
    return built;
  }();
  return *ws;
}

std::string record_text(const char* run) {
  auto file = pelcro::read_workspace_file(workspace().folder() / "runs" / run / "run.json",
                                          pelcro::run::kRunRecordBytes);
  if (!file) throw std::runtime_error(file.error().text());
  return std::move(file->bytes);
}

const char* run_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "run-sample" : "run-large";
}

void BM_ReadRunRecord(benchmark::State& state) {
  const char* run = run_of(state);
  const std::size_t bytes = record_text(run).size();
  for (auto _ : state) {
    auto record = pelcro::run::read_run_record(workspace().folder(), run);
    if (!record) {
      state.SkipWithError(pelcro::describe_error(record.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(record->groups);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadRunRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The pull read of the bytes already in memory, without the files' status and reading.
void BM_ParseRunRecord(benchmark::State& state) {
  const std::string text = record_text(run_of(state));
  for (auto _ : state) {
    auto record = pelcro::run::parse_run_record(text);
    if (!record) {
      state.SkipWithError(record.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(record->groups);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRunRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The tree parse of the bytes already in memory.
void BM_Baseline_NlohmannParse(benchmark::State& state) {
  const std::string text = record_text(run_of(state));
  for (auto _ : state) {
    json tree = json::parse(text);
    benchmark::DoNotOptimize(tree.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The tree parse with the file read each time, as read_run_record reads it.
void BM_Baseline_NlohmannParseFile(benchmark::State& state) {
  const std::filesystem::path path = workspace().folder() / "runs" / run_of(state) / "run.json";
  for (auto _ : state) {
    auto file = pelcro::read_workspace_file(path, pelcro::run::kRunRecordBytes);
    json tree = json::parse(file->bytes);
    benchmark::DoNotOptimize(tree.size());
  }
}
BENCHMARK(BM_Baseline_NlohmannParseFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

pelcro::AgentSession& session() {
  static pelcro::AgentSession s = pelcro::bench::bench_session(workspace());
  return s;
}

// The call as the dispatcher serves it inside the gate's read transaction.
void BM_ReadRunSummary(benchmark::State& state) {
  pelcro::AgentSession& s = session();
  const json arguments = {{"run", run_of(state)}};
  for (auto _ : state) {
    auto answer = pelcro::in_read_transaction(s.read_store, [&] {
      return pelcro::serve_read_tool(s, "read_run_summary", arguments, {});
    });
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->text.data());
  }
}
BENCHMARK(BM_ReadRunSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole call through the gate, its served-call row written to the ledger.
void BM_ReadRunSummaryThroughTheGate(benchmark::State& state) {
  pelcro::AgentSession& s = session();
  const json arguments = {{"run", run_of(state)}};
  for (auto _ : state) {
    auto answer = pelcro::gate_agent_call(s, "read_run_summary", arguments);
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->size());
  }
}
BENCHMARK(BM_ReadRunSummaryThroughTheGate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
