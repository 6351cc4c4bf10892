// Run queries over a done run of 10^7 match groups: query_run's answer (the run opened, its
// session built, the question checked and run, its item ids counted) and list_relations, each
// beside DuckDB itself opening the same results read-only with the session's memory limit and
// threads and running the same SQL (the session's views, counts and descriptions, and the
// question), with the peak memory of each. Every question is answered in the bounded process
// kept for questions, as the server answers it. Then a cheap question (100 rows of items),
// beside DuckDB alone, and that process's own cost: a round trip, and its start and stop from a
// process of this one's size.
//
// The machine may be shared: run on one core with the repetitions interleaved
// (taskset -c N pelcro_bench --benchmark_enable_random_interleaving=true) and compare medians,
// or count instructions: under valgrind --tool=callgrind --instr-atstart=no only the first
// measured loop is instrumented, DuckDB's threads included (one benchmark per process).
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <poll.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ask/answer.hpp"
#include "ask/bounded_question.hpp"
#include "ask/list_relations.hpp"
#include "ask/session.hpp"
#include "common/bounded_worker.hpp"
#include "common/local_file.hpp"
#include "process_memory.hpp"
#include "raw_results.hpp"
#include "results/results_access.hpp"
#include "store/control_store.hpp"
#include "support/duckdb_files.hpp"
#include "support/results_writer.hpp"
#include "support/workspace_builder.hpp"

namespace {

using pelcro::testing::WorkspaceBuilder;

constexpr std::int64_t kGroups = 10'000'000;

// A done run "42" of r1 with that many groups.
struct BenchRun {
  WorkspaceBuilder ws;
  pelcro::FixedClock clock;
  std::unique_ptr<pelcro::ControlStore> store;

  // `change` is run on the results once written.
  explicit BenchRun(std::int64_t groups, std::string_view change = {}) {
    ws.add_workspace("ws1", "Books");
    ws.add_recon("r1", "bank");
    ws.add_recon_version("r1", 1);
    ws.add_run({.id = "42", .config_hash = "hash-r1-1"});
    const auto path = pelcro::testing::write_results(ws, "42", groups);
    if (!change.empty()) pelcro::testing::write_duckdb(path, change);
    auto opened = pelcro::open_control_store(ws.control_path(), pelcro::OpenMode::ReadOnly);
    if (!opened) throw std::runtime_error("the control store does not open");
    store = std::make_unique<pelcro::ControlStore>(std::move(*opened));
  }
  pelcro::WorkspaceContext context() { return {ws.folder(), *store, clock}; }
  std::string results() const { return (ws.folder() / "runs" / "42" / "results.duckdb").string(); }
};

BenchRun& big_run() {
  static BenchRun run(kGroups);
  return run;
}

// The same run with one group stored twice, the later row last: items reads each group's last
// stored row.
BenchRun& big_run_stored_twice() {
  static BenchRun run(kGroups, "INSERT INTO match_group VALUES (2, 15, 'exact', 1, 1)");
  return run;
}

// 100 groups: a question whose DuckDB work is cheap, so that what surrounds it shows.
BenchRun& small_run() {
  static BenchRun run(100);
  return run;
}

// Outside valgrind these do nothing. Only the first measured loop of a process is counted: the
// repetitions after it would multiply the count and valgrind's time, not change it.
void start_counting() {
#ifdef CALLGRIND_START_INSTRUMENTATION
  static bool counted = false;
  if (counted) return;
  counted = true;
  CALLGRIND_START_INSTRUMENTATION;
#endif
}
void stop_counting() {
#ifdef CALLGRIND_STOP_INSTRUMENTATION
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

using pelcro::bench::peak_memory_mib;
using pelcro::bench::reset_peak_memory;
using pelcro::bench::status_mib;

// The process kept for questions, as the server keeps it for its session: bounded in time and
// memory, started at the first question and kept (BM_BoundedWorker_* give what its start
// costs). Under callgrind, DuckDB's work in it is not counted.
pelcro::ask::QuestionProcess& kept_questions() {
  static pelcro::ask::QuestionProcess questions;
  return questions;
}

pelcro::ask::QuestionBounds ten_minutes() {
  return {.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10)};
}

void answer_with(benchmark::State& state, BenchRun& run, const std::string& query,
                 pelcro::ask::QuestionProcess& questions) {
  reset_peak_memory();
  start_counting();
  for (auto _ : state) {
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    auto answered = pelcro::ask::answer_question(run.context(), "42", {}, query,
                                                 pelcro::ask::agent_provenance(), kUnbounded,
                                                 questions, ten_minutes());
    if (!answered || answered->kind != "answer") {
      state.SkipWithError("the question was not answered");
      break;
    }
    benchmark::DoNotOptimize(answered->object);
  }
  stop_counting();
  state.counters["peak_MiB"] = peak_memory_mib();
  state.counters["child_peak_MiB"] = static_cast<double>(questions.peak_bytes()) / (1 << 20);
}

void answer_on(benchmark::State& state, BenchRun& run, const std::string& query) {
  answer_with(state, run, query, kept_questions());
}

void answer(benchmark::State& state, const std::string& query) {
  answer_on(state, big_run(), query);
}

// The statements a session runs over one run's results, written against the results opened
// directly (whose catalog is "results"): the look at its tables and columns, its three views,
// their counts and their descriptions.
std::vector<std::string> session_statements() {
  const std::string reason = pelcro::ask::reason_case_sql("primary_priority");
  const std::string member_reason = pelcro::ask::reason_case_sql("g.primary_priority");
  std::vector<std::string> statements;
  for (const char* table : {"match_group", "prepared_left", "prepared_right"}) {
    statements.push_back(fmt::format(
        "SELECT count(*) FROM information_schema.tables WHERE table_catalog = 'results' AND "
        "table_name = '{}'",
        table));
  }
  for (const char* table : {"prepared_left", "prepared_right"}) {
    statements.push_back(fmt::format(
        "SELECT column_name FROM information_schema.columns WHERE table_catalog = 'results' AND "
        "table_name = '{}' ORDER BY ordinal_position",
        table));
  }
  statements.push_back(fmt::format(
      "CREATE TEMP VIEW items AS SELECT '42' AS run_id, group_id AS item, {} AS reason, kind, "
      "items_left AS left_lines, items_right AS right_lines FROM match_group",
      reason));
  for (const auto& [side, table, view] : {std::tuple{0, "prepared_left", "left_lines"},
                                          std::tuple{1, "prepared_right", "right_lines"}}) {
    statements.push_back(fmt::format(
        "CREATE TEMP VIEW {} AS SELECT '42' AS run_id, m.group_id AS item, {} AS reason, m.role, "
        "p.\"ref\", p.\"amount\" FROM match_member m JOIN match_group g USING (group_id) LEFT "
        "JOIN {} p ON p.__plc_row = (CASE WHEN m.role <> 'excluded' THEN m.\"row\" END) WHERE "
        "m.side = {}",
        view, member_reason, table, side));
  }
  for (const char* sql :
       {"SELECT count(*) FROM match_group", "SELECT count(*) FROM match_member WHERE side = 0",
        "SELECT count(*) FROM match_member WHERE side = 1", "DESCRIBE items", "DESCRIBE left_lines",
        "DESCRIBE right_lines"}) {
    statements.emplace_back(sql);
  }
  return statements;
}

// Runs each statement on the results opened read-only, with a session's memory limit and
// threads, streaming every result to its end.
void run_raw(const std::string& path, const std::vector<std::string>& statements) {
  const pelcro::ask::AskSettings settings = pelcro::ask::default_ask_settings();
  duckdb_config config;
  duckdb_create_config(&config);
  duckdb_set_config(config, "access_mode", "READ_ONLY");
  duckdb_set_config(config, "memory_limit", fmt::format("{}B", settings.memory_limit).c_str());
  duckdb_set_config(config, "threads",
                    fmt::format("{}", pelcro::ask::session_threads(settings)).c_str());
  duckdb_database db;
  duckdb_open_ext(path.c_str(), &db, config, nullptr);
  duckdb_destroy_config(&config);
  duckdb_connection connection;
  duckdb_connect(db, &connection);
  for (const std::string& sql : statements) {
    duckdb_prepared_statement statement;
    duckdb_prepare(connection, sql.c_str(), &statement);
    duckdb_pending_result pending;
    duckdb_pending_prepared_streaming(statement, &pending);
    duckdb_result result;
    duckdb_execute_pending(pending, &result);
    std::uint64_t rows = 0;
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
      rows += duckdb_data_chunk_get_size(chunk);
      duckdb_destroy_data_chunk(&chunk);
    }
    benchmark::DoNotOptimize(rows);
    duckdb_destroy_result(&result);
    duckdb_destroy_pending(&pending);
    duckdb_destroy_prepare(&statement);
  }
  duckdb_disconnect(&connection);
  duckdb_close(&db);
}

// DuckDB alone: the session's statements, the wrapped question and, when `items` is set, the
// item query the answer once ran to count the ids (sorted, as it listed them).
void raw_on(benchmark::State& state, BenchRun& run, const std::string& query, bool items) {
  std::vector<std::string> statements = session_statements();
  statements.push_back(fmt::format(
      "SELECT CASE WHEN typeof(COLUMNS(*)) = 'TIMESTAMP' THEN replace(COLUMNS(*)::VARCHAR, ' ', "
      "'T') ELSE COLUMNS(*)::VARCHAR END FROM ({}\n) AS __q",
      query));
  if (items) {
    statements.push_back(fmt::format(
        "SELECT DISTINCT CAST(item AS BIGINT) FROM ({}\n) AS __q WHERE item IS NOT NULL ORDER BY "
        "1",
        query));
  }
  reset_peak_memory();
  start_counting();
  for (auto _ : state) run_raw(run.results(), statements);
  stop_counting();
  state.counters["peak_MiB"] = peak_memory_mib();
}

void raw(benchmark::State& state, const std::string& query, bool items) {
  raw_on(state, big_run(), query, items);
}

// The machine is shared: each benchmark reports, beside the mean, its fastest single run, the
// one least disturbed by other work.
double fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}
void best_of(benchmark::internal::Benchmark* b, int runs) {
  b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(runs)
      ->ComputeStatistics("min", fastest);
}
void best_of_ten(benchmark::internal::Benchmark* b) { best_of(b, 10); }
void best_of_few(benchmark::internal::Benchmark* b) { best_of(b, 5); }

const std::string kGroupByKind = "SELECT kind, count(*) AS n FROM items GROUP BY kind";
const std::string kEveryItem = "SELECT item, reason FROM items";
const std::string kEveryRow = "SELECT kind, reason FROM items";

void BM_QueryRun_GroupByKind(benchmark::State& state) { answer(state, kGroupByKind); }
BENCHMARK(BM_QueryRun_GroupByKind)->Apply(best_of_ten);

void BM_Baseline_DuckDb_GroupByKind(benchmark::State& state) { raw(state, kGroupByKind, false); }
BENCHMARK(BM_Baseline_DuckDb_GroupByKind)->Apply(best_of_ten);

// 10^7 rows answered: 100 are kept, every row is counted, and the 10^7 item ids are counted.
void BM_QueryRun_EveryItem(benchmark::State& state) { answer(state, kEveryItem); }
BENCHMARK(BM_QueryRun_EveryItem)->Apply(best_of_few);

// The floor: DuckDB alone running the question, whose ids it does not count.
void BM_Baseline_DuckDb_EveryItem(benchmark::State& state) { raw(state, kEveryItem, false); }
BENCHMARK(BM_Baseline_DuckDb_EveryItem)->Apply(best_of_few);

// The question and the sorted item query that once counted its ids: what the answer cost.
void BM_DuckDb_EveryItem_SortedIds(benchmark::State& state) { raw(state, kEveryItem, true); }
BENCHMARK(BM_DuckDb_EveryItem_SortedIds)->Apply(best_of_few);

// 10^7 rows answered without an item column: the rows stream by, 100 are kept.
void BM_QueryRun_EveryRow(benchmark::State& state) { answer(state, kEveryRow); }
BENCHMARK(BM_QueryRun_EveryRow)->Apply(best_of_few);

void BM_Baseline_DuckDb_EveryRow(benchmark::State& state) { raw(state, kEveryRow, false); }
BENCHMARK(BM_Baseline_DuckDb_EveryRow)->Apply(best_of_few);

// Questions over items whose DuckDB work is small over the plain table (a count the table
// keeps, the first rows stored): what telling whether any group is stored twice adds to each
// question, and what reading a file that stores one twice costs.
const std::string kCountItems = "SELECT count(*) FROM items";
const std::string kFirstItems = "SELECT * FROM items LIMIT 100";

void BM_QueryRun_CountItems(benchmark::State& state) { answer(state, kCountItems); }
BENCHMARK(BM_QueryRun_CountItems)->Apply(best_of_ten);

void BM_QueryRun_FirstItems(benchmark::State& state) { answer(state, kFirstItems); }
BENCHMARK(BM_QueryRun_FirstItems)->Apply(best_of_ten);

void BM_QueryRun_CountItems_AGroupStoredTwice(benchmark::State& state) {
  answer_on(state, big_run_stored_twice(), kCountItems);
}
BENCHMARK(BM_QueryRun_CountItems_AGroupStoredTwice)->Apply(best_of_ten);

void BM_QueryRun_FirstItems_AGroupStoredTwice(benchmark::State& state) {
  answer_on(state, big_run_stored_twice(), kFirstItems);
}
BENCHMARK(BM_QueryRun_FirstItems_AGroupStoredTwice)->Apply(best_of_ten);

void BM_ListRelations(benchmark::State& state) {
  BenchRun& run = big_run();
  reset_peak_memory();
  for (auto _ : state) {
    auto listed =
        pelcro::ask::serve_list_relations(run.context(), "42", kept_questions(), ten_minutes());
    if (!listed) {
      state.SkipWithError("the relations were not listed");
      break;
    }
    benchmark::DoNotOptimize(*listed);
  }
  state.counters["peak_MiB"] = peak_memory_mib();
}
BENCHMARK(BM_ListRelations)->Apply(best_of_ten);

// DuckDB alone: the session's statements.
void BM_Baseline_DuckDb_ListRelations(benchmark::State& state) {
  BenchRun& run = big_run();
  const std::vector<std::string> statements = session_statements();
  reset_peak_memory();
  for (auto _ : state) run_raw(run.results(), statements);
  state.counters["peak_MiB"] = peak_memory_mib();
}
BENCHMARK(BM_Baseline_DuckDb_ListRelations)->Apply(best_of_ten);

// Best of ten repetitions of as many iterations as a second allows.
void cheap(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->MinTime(1.0)
      ->Repetitions(10)
      ->ComputeStatistics("min", fastest);
}

const std::string kHundredItems = "SELECT item, kind FROM items";

void BM_QueryRun_Cheap_InAChild(benchmark::State& state) {
  answer_on(state, small_run(), kHundredItems);
}
BENCHMARK(BM_QueryRun_Cheap_InAChild)->Apply(cheap);

// The same, the process watching an idle descriptor as the server's watches its standard input
// for the host's cancel: it is looked at once before the request is sent, and polled beside
// the process's socket while the question runs.
void BM_QueryRun_Cheap_Watched(benchmark::State& state) {
  static int idle[2] = {-1, -1};
  static pelcro::ask::QuestionProcess watched;
  if (idle[0] < 0 && ::pipe(idle) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  watched.watch(idle[0], [] {
    struct pollfd ready = {idle[0], POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0 ? pelcro::WatchVerdict::Wait : pelcro::WatchVerdict::Unwatch;
  });
  answer_with(state, small_run(), kHundredItems, watched);
}
BENCHMARK(BM_QueryRun_Cheap_Watched)->Apply(cheap);

void BM_Baseline_DuckDb_Cheap(benchmark::State& state) {
  raw_on(state, small_run(), kHundredItems, true);
}
BENCHMARK(BM_Baseline_DuckDb_Cheap)->Apply(cheap);

// The results reader's check of a file for views and macros: one call's first open and its
// next_group_id statement, with the file checked (a session that has not met it, as every call
// was before files were remembered) or remembered from an earlier call of the session, beside
// the same open and statement made directly.
void next_group_id_call(benchmark::State& state, bool remembered) {
  const std::string path = small_run().results();
  pelcro::CatalogChecks session_checks;
  for (auto _ : state) {
    pelcro::CatalogChecks fresh;
    pelcro::results::ResultsFile file(path, remembered ? &session_checks : &fresh);
    auto next = pelcro::results::next_group_id(file);
    if (!next) {
      state.SkipWithError(pelcro::describe_error(next.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(*next);
  }
}
void BM_NextGroupId_FileChecked(benchmark::State& state) { next_group_id_call(state, false); }
BENCHMARK(BM_NextGroupId_FileChecked)->Apply(cheap);
void BM_NextGroupId_FileRemembered(benchmark::State& state) { next_group_id_call(state, true); }
BENCHMARK(BM_NextGroupId_FileRemembered)->Apply(cheap);
void BM_Baseline_DuckDb_NextGroupId(benchmark::State& state) {
  const std::string path = small_run().results();
  for (auto _ : state) {
    const pelcro::bench::RawDatabase db(path, true);
    std::int64_t next = 0;
    pelcro::bench::raw_rows(
        db.connection(), "SELECT coalesce(max(group_id), -1) + 1, min(group_id) FROM match_group",
        [&](const std::vector<pelcro::bench::RawColumn>&, idx_t rows) { next += rows; });
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_Baseline_DuckDb_NextGroupId)->Apply(cheap);

std::string echo(std::string_view request) { return std::string(request); }

// This process as the server is after its first question: DuckDB loaded, a question answered
// in the process kept for questions.
bool like_the_server(benchmark::State& state) {
  if (pelcro::ask::answer_question(
          small_run().context(), "42", {}, kHundredItems, pelcro::ask::agent_provenance(),
          std::numeric_limits<std::uint64_t>::max(), kept_questions(), ten_minutes())) {
    return true;
  }
  state.SkipWithError("the question was not answered");
  return false;
}

// One short request and its reply; false (and the benchmark skipped) when none came.
bool echo_once(benchmark::State& state, pelcro::BoundedWorker& worker) {
  auto reply = worker.call("a short request",
                           {.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1),
                            .memory = std::uint64_t{4} << 30});
  if (!reply) {
    state.SkipWithError("the child did not reply");
    return false;
  }
  benchmark::DoNotOptimize(reply->bytes);
  return true;
}

// The mechanism per question: a round trip of a short request to the process kept waiting.
void BM_BoundedWorker_RoundTrip(benchmark::State& state) {
  if (!like_the_server(state)) return;
  pelcro::BoundedWorker worker(echo);
  for (auto _ : state) {
    if (!echo_once(state, worker)) break;
  }
  state.counters["rss_MiB"] = status_mib("VmRSS:");
}
BENCHMARK(BM_BoundedWorker_RoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// What the first question pays, and each one after a kill: fork, the first round trip, and the
// kill and reap when its owner goes.
void BM_BoundedWorker_StartAndStop(benchmark::State& state) {
  if (!like_the_server(state)) return;
  for (auto _ : state) {
    pelcro::BoundedWorker worker(echo);
    if (!echo_once(state, worker)) break;
  }
  state.counters["rss_MiB"] = status_mib("VmRSS:");
}
BENCHMARK(BM_BoundedWorker_StartAndStop)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

}  // namespace
