// The break tools on large runs, each called as the gate calls it (inside its read transaction)
// and beside the raw C API running the same results statements in the same run:
//
//   - list_breaks' first page and last page (limit 200) on runs of 10^5, 10^6 and 10^7 groups
//     whose breaks are dense (one group in ten), beside the statements of the same walk
//     (next_group_id twice and the window's page) with a fresh open per statement, as the reader
//     opens, and on one connection; each reports the heap it held at most;
//   - list_breaks of 20 on a run of 10^5 groups whose last group is one break of 10^5 or 10^6
//     lines a side: the page that holds it beside a page of ordinary breaks, each beside its
//     replayed statements;
//   - list_breaks over a sparse run (10^6 groups, a break at each end) from the first break on:
//     every window between is empty, and the figure per window is set beside the two statements
//     an empty window costs;
//   - open_break of a group of 10^3, 10^4, 10^5 and 2·10^5 members served through the gate in
//     this process (its ledger row written, the answer's text kept), reporting the heap it held
//     at most against the answer's size; and the same served over the protocol by the server as
//     a process (the call line written, the reply line read), reporting how far its resident
//     memory rose beyond what it held warm, against the answer's size;
//   - open_break of a group of 10^3, 5·10^3, 10^4 and 10^5 lines a side beside the raw statements
//     of its reads (the next group id, the group's page, its lines, the second-pass tables) with a
//     fresh open per statement as the reader opens (one for each side's three line statements),
//     read-only with one thread and again with every option the reader locks; on one
//     connection; and with the lines' rows written as literals;
//   - open_break of a two-line break on the dense runs of 10^5, 10^6 and 10^7 groups, and of a
//     break of 2·10^5 members as the last group of runs of those sizes, each beside its raw
//     statements with fresh opens.
//
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N under taskset
// on one core so that each figure and its floor share the machine's moments.
//
// The runs take a while to write and are kept under the build folder (review-<name>), rewritten
// when their layout changes; each benchmark's workspace links its run folder there.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/dispatcher.hpp"
#include "agent/gate.hpp"
#include "bench_session.hpp"
#include "cached_run.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "control_replay.hpp"
#include "heap_counter.hpp"
#include "process_memory.hpp"
#include "raw_results.hpp"
#include "results/item_lines.hpp"
#include "results/results_access.hpp"
#include "results/results_filter.hpp"
#include "run/run_record.hpp"
#include "served_line.hpp"
#include "store/transaction_scope.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pelcro::bench::RawDatabase;
using pelcro::results::ResultsFilter;
using pelcro::testing::GroupsDescription;
using pelcro::testing::RunDescription;

constexpr std::int64_t kWindow = pelcro::results::kWindowIds;
constexpr std::int64_t kLimit = 200;

GroupsDescription matched(std::uint64_t count) { return {.code = "matched", .count = count}; }

// A break at each end, every group between matched.
RunDescription sparse_run(std::int64_t groups) {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "value_differs"},
                matched(static_cast<std::uint64_t>(groups - 2)),
                {.code = "value_differs"}};
  return run;
}

// One break (a duplicate key, group 2) of `lines` lines a side beside a few matched groups.
RunDescription wide_run(std::uint32_t lines) {
  RunDescription run;
  run.run = "run-1";
  run.groups = {matched(2),
                {.code = "duplicate_key",
                 .left = lines,
                 .right = lines,
                 .occurrences = static_cast<std::int32_t>(lines)},
                matched(2)};
  return run;
}

// A run of `groups`: a first stretch of 4,100 groups dense with breaks as dense_run's (one in
// ten, of five reasons, two lines each), matched groups after it, and as its last group one
// break (a duplicate key) of `lines` lines a side.
RunDescription large_break_run(std::int64_t groups, std::uint32_t lines) {
  RunDescription run;
  run.run = "run-1";
  for (int repetition = 0; repetition < 82; ++repetition) {
    for (GroupsDescription& g : pelcro::bench::dense_run(50).groups) run.groups.push_back(g);
  }
  run.groups.push_back(matched(static_cast<std::uint64_t>(groups - 82 * 50 - 1)));
  run.groups.push_back({.code = "duplicate_key",
                        .left = lines,
                        .right = lines,
                        .occurrences = static_cast<std::int32_t>(lines)});
  return run;
}

struct Fixture {
  std::unique_ptr<pelcro::testing::WorkspaceBuilder> ws;
  std::unique_ptr<pelcro::AgentSession> session;
  fs::path path;  // results.duckdb
  pelcro::run::RunRecord record;
  std::int64_t next = 0;
};

// The run written once under the build folder, and a workspace whose done run-1 is that run.
const Fixture& fixture(const std::string& name, const RunDescription& run,
                       const std::string& layout) {
  static std::map<std::string, std::unique_ptr<Fixture>> cached;
  auto& slot = cached[name];
  if (slot) return *slot;
  const fs::path folder = pelcro::bench::cached_run("review-" + name, run, layout);
  auto f = std::make_unique<Fixture>();
  f->ws = std::make_unique<pelcro::testing::WorkspaceBuilder>();
  pelcro::bench::link_cached_run(*f->ws, folder, run);
  f->session = std::make_unique<pelcro::AgentSession>(pelcro::bench::bench_session(*f->ws));
  auto record = pelcro::run::read_run_record(f->ws->folder(), "run-1");
  if (!record) throw std::runtime_error(pelcro::describe_error(record.error()));
  f->record = std::move(*record);
  f->path = pelcro::results::results_path(f->ws->folder(), "run-1");
  pelcro::results::ResultsFile file(f->path);
  f->next = pelcro::results::next_group_id(file).value();
  slot = std::move(f);
  return *slot;
}

const Fixture& dense(std::int64_t groups) {
  return fixture(fmt::format("dense-{}", groups), pelcro::bench::dense_run(groups),
                 std::string(pelcro::bench::kDenseLayout));
}
const Fixture& sparse() {
  return fixture("sparse", sparse_run(1'000'000), "layout 1: 10^6 groups, a break at each end");
}
const Fixture& wide(std::int64_t lines) {
  return fixture(fmt::format("wide-{}", lines), wide_run(static_cast<std::uint32_t>(lines)),
                 fmt::format("layout 2: group 2, a duplicate key of {} lines a side", lines));
}

const Fixture& large_break(std::int64_t lines, std::int64_t groups = 100'000) {
  return fixture(fmt::format("large-break-{}-{}", groups, lines),
                 large_break_run(groups, static_cast<std::uint32_t>(lines)),
                 fmt::format("layout 1: {} groups, dense from 0 to 4,100, the last a duplicate "
                             "key of {} lines a side",
                             groups, lines));
}

// One call as the gate makes it; the answer's size is kept from being optimised away.
json call_tool(benchmark::State& state, const Fixture& f, std::string_view tool,
               const json& arguments) {
  auto answer = pelcro::in_read_transaction(f.session->read_store, [&] {
    return pelcro::serve_read_tool(*f.session, tool, arguments, {});
  });
  if (!answer) {
    state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
    return nullptr;
  }
  return std::move(answer->answer);
}

void report_heap(benchmark::State& state, std::size_t heap_before) {
  state.counters["peak_heap_KiB"] =
      static_cast<double>(pelcro::bench::heap_peak() - heap_before) / 1024.0;
}

// The first page starts at 0; the last at the last window's first id, so it reaches the end.
std::int64_t page_cursor(const Fixture& f, bool last) {
  return last ? (f.next - 1) / kWindow * kWindow : 0;
}

void report_rise(benchmark::State& state, std::size_t heap_before, double resident_before) {
  report_heap(state, heap_before);
  state.counters["rise_MiB"] = pelcro::bench::peak_memory_mib() - resident_before;
}

// list_breaks called with `arguments` as the gate calls it: the breaks it served, the heap it
// held at most and how far the process's resident memory rose.
void list_breaks_calls(benchmark::State& state, const Fixture& f, const json& arguments) {
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  const double resident_before = pelcro::bench::resident_mib();
  pelcro::bench::reset_heap_peak();
  pelcro::bench::reset_peak_memory();
  std::size_t served = 0;
  for (auto _ : state) {
    const json answer = call_tool(state, f, "list_breaks", arguments);
    if (answer.is_null()) return;
    served = answer["returned"].get<std::size_t>();
  }
  state.counters["breaks"] = static_cast<double>(served);
  report_rise(state, heap_before, resident_before);
}

json page_arguments(const Fixture& f, bool last) {
  return {{"run", "run-1"}, {"limit", kLimit}, {"cursor", page_cursor(f, last)}};
}

void list_page(benchmark::State& state, bool last) {
  const Fixture& f = dense(state.range(0));
  list_breaks_calls(state, f, page_arguments(f, last));
}

// A fresh open per statement (read-only with one thread, or as the reader opens, with every
// option it locks), or one connection for all.
enum class Open { fresh, fresh_locked, one_connection };

// list_breaks' statements for one window from `start`: `nexts` reads of the next group id (the
// walk's first and the one before the window, or only the latter), then the window's page, which
// stops after its groups when it has none.
template <class Connect>
std::size_t raw_window(const Fixture& f, std::int64_t start, int nexts, Connect connect) {
  for (int i = 0; i < nexts; ++i) {
    auto db = connect();
    pelcro::bench::raw_rows(
        db->connection(), "SELECT coalesce(max(group_id), -1) + 1, min(group_id) FROM match_group",
        [](const std::vector<pelcro::bench::RawColumn>&, idx_t) {});
  }
  const ResultsFilter filter{.range = {{start, pelcro::results::window_end(start, f.next)}},
                             .priority_not = 15};
  return pelcro::bench::raw_page(
      pelcro::results::results_filter_sql(filter, "group_id"),
      pelcro::results::results_filter_sql(filter, "m.group_id"),
      pelcro::results::page_columns(f.record.plan), connect,
      {.counted = true, .buckets = {f.record.buckets[0].size(), f.record.buckets[1].size()}});
}

struct Borrowed {
  const RawDatabase* db;
  duckdb_connection connection() const { return db->connection(); }
};

template <class Each>
void over_opens(Open open, const fs::path& path, Each each) {
  if (open != Open::one_connection) {
    each([&] { return std::make_unique<RawDatabase>(path, open == Open::fresh_locked); });
    return;
  }
  const RawDatabase db(path);
  each([&] { return std::make_unique<Borrowed>(Borrowed{&db}); });
}

// The control store's statements a call of the fixture's session runs (its run row, the
// item's comments, decisions and narrations), recorded from one call and replayed as the
// floor's part beside the results statements.
template <class Call>
pelcro::bench::Replay control_reads(const Fixture& f, Call&& call) {
  return pelcro::bench::Replay(
      f.ws->control_path(),
      pelcro::bench::recorded_statements(f.session->read_store.native_handle(), nullptr, call));
}

// list_breaks with `arguments` as the gate calls it.
pelcro::ReadResult list_breaks_call(const Fixture& f, const json& arguments) {
  return pelcro::in_read_transaction(f.session->read_store, [&] {
    return pelcro::serve_read_tool(*f.session, "list_breaks", arguments, {});
  });
}

void raw_page_walk(benchmark::State& state, bool last, Open open) {
  const Fixture& f = dense(state.range(0));
  pelcro::bench::Replay control =
      control_reads(f, [&] { list_breaks_call(f, page_arguments(f, last)); });
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  pelcro::bench::reset_heap_peak();
  std::size_t groups = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(control.run());
    over_opens(open, f.path,
               [&](auto connect) { groups = raw_window(f, page_cursor(f, last), 2, connect); });
  }
  state.counters["groups"] = static_cast<double>(groups);
  report_heap(state, heap_before);
}

void BM_ListBreaksFirstPage(benchmark::State& state) { list_page(state, false); }
void BM_ListBreaksLastPage(benchmark::State& state) { list_page(state, true); }
void BM_Baseline_RawFirstPage(benchmark::State& state, Open open) {
  raw_page_walk(state, false, open);
}
void BM_Baseline_RawLastPage(benchmark::State& state, Open open) {
  raw_page_walk(state, true, open);
}

// The run sizes every tool is measured at.
void run_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) b->Arg(groups);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListBreaksFirstPage)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawFirstPage, fresh_opens, Open::fresh)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawFirstPage, one_connection, Open::one_connection)->Apply(run_sizes);
BENCHMARK(BM_ListBreaksLastPage)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawLastPage, fresh_opens, Open::fresh)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawLastPage, one_connection, Open::one_connection)->Apply(run_sizes);

// list_breaks of 20 on the run whose last group is one break of 10^5 or 10^6 lines a side: the
// page of ordinary breaks from cursor 0 (the window of 0 to 4,096, 410 breaks), and the page
// from 9 ids before the large break, which holds it alone. Beside each, the same page's
// statements replayed with a fresh open per statement. Each reports the heap it held at most and
// how far the process's resident memory rose.
std::int64_t large_break_cursor(const Fixture& f, bool large) { return large ? f.next - 10 : 0; }

json large_break_arguments(const Fixture& f, bool large) {
  return {{"run", "run-1"}, {"limit", 20}, {"cursor", large_break_cursor(f, large)}};
}

void large_break_page(benchmark::State& state, bool large) {
  const Fixture& f = large_break(state.range(0));
  list_breaks_calls(state, f, large_break_arguments(f, large));
}

void raw_large_break_page(benchmark::State& state, bool large) {
  const Fixture& f = large_break(state.range(0));
  pelcro::bench::Replay control =
      control_reads(f, [&] { list_breaks_call(f, large_break_arguments(f, large)); });
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  const double resident_before = pelcro::bench::resident_mib();
  pelcro::bench::reset_heap_peak();
  pelcro::bench::reset_peak_memory();
  std::size_t groups = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(control.run());
    over_opens(Open::fresh, f.path, [&](auto connect) {
      groups = raw_window(f, large_break_cursor(f, large), 2, connect);
    });
  }
  state.counters["groups"] = static_cast<double>(groups);
  report_rise(state, heap_before, resident_before);
}

void BM_ListBreaksOrdinaryPage(benchmark::State& state) { large_break_page(state, false); }
void BM_ListBreaksLargeBreakPage(benchmark::State& state) { large_break_page(state, true); }
void BM_Baseline_RawOrdinaryPage(benchmark::State& state) { raw_large_break_page(state, false); }
void BM_Baseline_RawLargeBreakPage(benchmark::State& state) { raw_large_break_page(state, true); }
void large_break_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListBreaksOrdinaryPage)->Apply(large_break_sizes);
BENCHMARK(BM_Baseline_RawOrdinaryPage)->Apply(large_break_sizes);
BENCHMARK(BM_ListBreaksLargeBreakPage)->Apply(large_break_sizes);
BENCHMARK(BM_Baseline_RawLargeBreakPage)->Apply(large_break_sizes);

// From the first break on, every window up to the last is empty: the time per window.
void BM_ListBreaksSparseWalk(benchmark::State& state) {
  const Fixture& f = sparse();
  const json arguments = {{"run", "run-1"}, {"cursor", 1}};
  for (auto _ : state) {
    if (call_tool(state, f, "list_breaks", arguments).is_null()) return;
  }
  const double windows = static_cast<double>((f.next - 1 + kWindow - 1) / kWindow);
  state.counters["windows"] = windows;
  state.counters["per_window_us"] = benchmark::Counter(
      windows * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListBreaksSparseWalk)->Unit(benchmark::kMillisecond);

// The two statements of one empty window, each on a fresh open.
void BM_Baseline_RawEmptyWindow(benchmark::State& state) {
  const Fixture& f = sparse();
  for (auto _ : state) {
    over_opens(Open::fresh, f.path,
               [&](auto connect) { benchmark::DoNotOptimize(raw_window(f, kWindow, 1, connect)); });
  }
}
BENCHMARK(BM_Baseline_RawEmptyWindow)->Unit(benchmark::kMicrosecond);

// open_break of `item` as the gate calls it: the control reads in a read transaction, its step
// after it.
pelcro::ReadResult open_break_call(const Fixture& f, std::int64_t item) {
  const json arguments = {{"run", "run-1"}, {"item", item}};
  auto prepared = pelcro::in_read_transaction(f.session->read_store, [&] {
    return pelcro::prepare_read_tool(*f.session, "open_break", arguments, {});
  });
  return prepared ? pelcro::finish_read_tool(std::move(*prepared))
                  : pelcro::ReadResult(pelcro::forward_error(prepared));
}

// open_break of `item`: its review (group, lines, comments, decisions, second pass), comparison
// and narration request, and the answer.
void open_break(benchmark::State& state, const Fixture& f, std::int64_t item) {
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  pelcro::bench::reset_heap_peak();
  std::uint64_t members = 0;
  for (auto _ : state) {
    auto answer = open_break_call(f, item);
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    members = answer->listed;
  }
  state.counters["members"] = static_cast<double>(members);
  report_heap(state, heap_before);
}

// Streams one statement with one text parameter, as raw_rows does.
template <class Each>
void raw_bound_rows(duckdb_connection connection, const std::string& sql, const std::string& text,
                    Each each) {
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare(connection, sql.c_str(), &prepared) != DuckDBSuccess) {
    std::string error = duckdb_prepare_error(prepared);
    duckdb_destroy_prepare(&prepared);
    throw std::runtime_error(error);
  }
  duckdb_bind_varchar_length(prepared, 1, text.data(), text.size());
  duckdb_result result;
  if (duckdb_execute_prepared_streaming(prepared, &result) != DuckDBSuccess) {
    std::string error = duckdb_result_error(&result);
    duckdb_destroy_result(&result);
    duckdb_destroy_prepare(&prepared);
    throw std::runtime_error(error);
  }
  pelcro::bench::raw_chunks(result, each);
  duckdb_destroy_prepare(&prepared);
}

// How the lines' rows are named: bound as one list (the reader's statements), or written into
// the statement as literals (as the reader first did).
enum class Rows { bound, literal };

// One side's lines as the reader reads them, on one open: the table's columns, then a page for
// each window of the rows named by `rows` (or, written as literals, their count and one page).
template <class Connect>
std::size_t raw_side_lines(std::uint8_t side, std::vector<std::int64_t> rows, Rows naming,
                           Connect connect) {
  const std::string table = side == 0 ? "prepared_left" : "prepared_right";
  auto db = connect();
  std::vector<std::string> columns;
  raw_bound_rows(db->connection(),
                 "SELECT column_name FROM information_schema.columns WHERE table_name = ? AND "
                 "table_schema = 'main' "
                 "ORDER BY ordinal_position",
                 table, [&](const std::vector<pelcro::bench::RawColumn>& c, idx_t n) {
                   for (idx_t r = 0; r < n; ++r) columns.push_back(c[0].text(r));
                 });
  std::string casts;
  for (const std::string& column : columns) {
    casts += fmt::format("{}CAST(\"{}\" AS VARCHAR)", casts.empty() ? "" : ", ", column);
  }
  std::size_t seen = 0;
  const auto each_line = [&](const std::vector<pelcro::bench::RawColumn>& c, idx_t n) {
    for (idx_t r = 0; r < n; ++r) {
      for (const auto& column : c) benchmark::DoNotOptimize(column.opt_text(r));
      ++seen;
    }
  };
  if (naming == Rows::literal) {
    // One statement over every row, after their count.
    const std::string condition =
        fmt::format("true AND __plc_row IN ({})", pelcro::results::join_ids(rows));
    pelcro::bench::raw_rows(db->connection(),
                            fmt::format("SELECT count(*) FROM {} WHERE {}", table, condition),
                            [](const std::vector<pelcro::bench::RawColumn>&, idx_t) {});
    pelcro::bench::raw_rows(
        db->connection(),
        fmt::format("SELECT {} FROM {} WHERE {} ORDER BY __plc_row LIMIT {} OFFSET 0", casts, table,
                    condition, rows.size()),
        each_line);
    return seen;
  }
  // The reader's windows: the distinct rows in order, a window of them bound to each statement.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (std::size_t at = 0; at < rows.size(); at += pelcro::results::kLineWindow) {
    const std::span<const std::int64_t> window = std::span<const std::int64_t>(rows).subspan(
        at, std::min(pelcro::results::kLineWindow, rows.size() - at));
    raw_bound_rows(db->connection(),
                   fmt::format("SELECT {} FROM {} WHERE true AND __plc_row >= {} AND __plc_row <= "
                               "{} AND __plc_row IN (SELECT unnest(CAST(? AS BIGINT[]))) ORDER BY "
                               "__plc_row LIMIT {} OFFSET 0",
                               casts, table, window.front(), window.back(), window.size()),
                   fmt::format("[{}]", pelcro::results::join_ids(window)), each_line);
  }
  return seen;
}

// The raw statements of open_break's reads of `item`, in the reader's order: the next group id,
// the group's page, each side's lines named by the page's members, then the second-pass tables
// asked for.
template <class Connect>
void raw_open_break(const Fixture& f, std::int64_t item, Rows naming, Connect connect) {
  const auto one = [&](const char* sql) {
    auto db = connect();
    pelcro::bench::raw_rows(db->connection(), sql,
                            [](const std::vector<pelcro::bench::RawColumn>&, idx_t) {});
  };
  one("SELECT coalesce(max(group_id), -1) + 1, min(group_id) FROM match_group");
  const ResultsFilter filter{.single = item, .range = {{item, item + 1}}};
  pelcro::bench::RawPage page;
  pelcro::bench::raw_page(pelcro::results::results_filter_sql(filter, "group_id"),
                          pelcro::results::results_filter_sql(filter, "m.group_id"),
                          pelcro::results::page_columns(f.record.plan), connect, {}, page);
  std::vector<std::int64_t> rows[2];
  for (const pelcro::bench::RawMember& m : page.members) {
    if (m.role != "excluded") rows[m.side].push_back(m.row);
  }
  for (std::uint8_t side = 0; side < 2; ++side) {
    if (!rows[side].empty())
      benchmark::DoNotOptimize(raw_side_lines(side, rows[side], naming, connect));
  }
  one("SELECT count(*) FROM information_schema.tables WHERE table_name = 'p2_item'");
}

void raw_open_break_calls(benchmark::State& state, const Fixture& f, std::int64_t item, Open open,
                          Rows naming) {
  pelcro::bench::Replay control = control_reads(f, [&] { open_break_call(f, item); });
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  pelcro::bench::reset_heap_peak();
  for (auto _ : state) {
    benchmark::DoNotOptimize(control.run());
    over_opens(open, f.path, [&](auto connect) { raw_open_break(f, item, naming, connect); });
  }
  state.counters["control_statements"] = static_cast<double>(control.statements());
  report_heap(state, heap_before);
}

// Group 2, a duplicate key of 10^3, 5·10^3 (10^4 members), 10^4 and 10^5 lines a side.
void BM_OpenBreak(benchmark::State& state) { open_break(state, wide(state.range(0)), 2); }
void BM_Baseline_RawOpenBreak(benchmark::State& state, Open open, Rows naming) {
  raw_open_break_calls(state, wide(state.range(0)), 2, open, naming);
}

void open_break_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OpenBreak)->Apply(open_break_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreak, fresh_opens, Open::fresh, Rows::bound)
    ->Apply(open_break_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreak, fresh_locked_opens, Open::fresh_locked, Rows::bound)
    ->Apply(open_break_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreak, one_connection, Open::one_connection, Rows::bound)
    ->Apply(open_break_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreak, fresh_opens_literal_rows, Open::fresh, Rows::literal)
    ->Apply(open_break_sizes);

// The members of `item` as 2·10^5 lines of a side are 10^5, for the rows below: 500, 5·10^3,
// 5·10^4 and 10^5 lines a side are 10^3, 10^4, 10^5 and 2·10^5 members.
void served_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(500)->Arg(5'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

void report_answer(benchmark::State& state, std::size_t answer, double held) {
  state.counters["members"] = static_cast<double>(2 * state.range(0));
  state.counters["answer_MiB"] = static_cast<double>(answer) / (1024.0 * 1024.0);
  state.counters["held_per_answer"] = answer == 0 ? 0.0 : held / static_cast<double>(answer);
}

// open_break as the server serves it, in this process: through the gate, its ledger row
// written, only the answer's text kept. The heap it holds at most beside the answer's size (the
// heap this binary's operator new counts: the review, the members' text, the answer's text,
// DuckDB's objects; not SQLite's or DuckDB's own blocks).
void BM_GatedOpenBreak(benchmark::State& state) {
  const Fixture& f = wide(state.range(0));
  const json arguments = {{"run", "run-1"}, {"item", 2}};
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  pelcro::bench::reset_heap_peak();
  std::size_t answer = 0;
  for (auto _ : state) {
    auto served =
        pelcro::serve_agent_call(*f.session, "open_break", arguments, pelcro::AnswerKept::Text);
    if (!served) {
      state.SkipWithError(pelcro::describe_error(served.error()).c_str());
      return;
    }
    answer = served->text.size();
  }
  const auto held = static_cast<double>(pelcro::bench::heap_peak() - heap_before);
  state.counters["peak_heap_MiB"] = held / (1024.0 * 1024.0);
  report_answer(state, answer, held);
}
BENCHMARK(BM_GatedOpenBreak)->Apply(served_sizes)->Iterations(3);

// The same open_break served over the protocol by the server as a process: the call line
// written, the reply line read whole. Beside BM_GatedOpenBreak of the same size, what is left is
// the reply written. The server first serves a break of two lines, so that what it holds once
// started and warm (DuckDB loaded, the files checked) is known; the resident memory it rises by
// beyond that, at its peak, is set beside the answer's size.
void BM_ServedOpenBreak(benchmark::State& state) {
  const Fixture& f = wide(state.range(0));
  pelcro::testing::LineProcess server(
      PELCRO_MCP_BINARY, {"--workspace", f.ws->folder().string(), "--connection", "c1"});
  server.send(pelcro::testing::tool_call_message(0, "open_break", {{"run", "run-1"}, {"item", 0}}));
  if (server.receive().empty()) {
    state.SkipWithError("the server gave no reply");
    return;
  }
  const auto warm = static_cast<double>(pelcro::bench::resident_after_ping(server));
  const std::string call =
      pelcro::testing::tool_call_message(1, "open_break", {{"run", "run-1"}, {"item", 2}});
  std::size_t reply = 0;
  std::string last;
  for (auto _ : state) {
    server.send(call);
    last = server.receive();
    reply = last.size();
    if (reply == 0) {
      state.SkipWithError("the server gave no reply");
      break;
    }
  }
  const auto peak = static_cast<double>(server.peak_rss_bytes());
  // What the server holds once it has served, before its next call.
  const auto after = static_cast<double>(pelcro::bench::resident_after_ping(server));
  server.finish();
  // The answer is the reply's structured content (its text content is the same, escaped).
  const std::size_t answer =
      reply == 0 ? 0
                 : pelcro::compact_json(json::parse(last)["result"]["structuredContent"]).size();
  state.counters["reply_MiB"] = static_cast<double>(reply) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["warm_rss_MiB"] = warm / (1024.0 * 1024.0);
  state.counters["kept_MiB"] = (after - warm) / (1024.0 * 1024.0);
  state.counters["rss_per_answer"] = answer == 0 ? 0.0 : peak / static_cast<double>(answer);
  report_answer(state, answer, peak - warm);
}
BENCHMARK(BM_ServedOpenBreak)->Apply(served_sizes)->Iterations(3);

// A break of two lines (group 9, a value that differs) on the dense runs of 10^5, 10^6 and 10^7
// groups: its lines are two rows of prepared tables of as many lines a side.
void BM_OpenBreakSmall(benchmark::State& state) { open_break(state, dense(state.range(0)), 9); }
void BM_Baseline_RawOpenBreakSmall(benchmark::State& state, Open open, Rows naming) {
  raw_open_break_calls(state, dense(state.range(0)), 9, open, naming);
}
BENCHMARK(BM_OpenBreakSmall)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreakSmall, fresh_opens, Open::fresh, Rows::bound)
    ->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreakSmall, fresh_locked_opens, Open::fresh_locked,
                  Rows::bound)
    ->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreakSmall, one_connection, Open::one_connection, Rows::bound)
    ->Apply(run_sizes);

// A break of 2·10^5 members (10^5 lines a side), the last group of runs of 10^5, 10^6 and 10^7
// groups.
constexpr std::int64_t kLargeBreakLines = 100'000;
const Fixture& large_break_in(std::int64_t groups) { return large_break(kLargeBreakLines, groups); }
void BM_OpenBreakLarge(benchmark::State& state) {
  const Fixture& f = large_break_in(state.range(0));
  open_break(state, f, f.next - 1);
}
void BM_Baseline_RawOpenBreakLarge(benchmark::State& state, Open open) {
  const Fixture& f = large_break_in(state.range(0));
  raw_open_break_calls(state, f, f.next - 1, open, Rows::bound);
}
BENCHMARK(BM_OpenBreakLarge)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreakLarge, fresh_opens, Open::fresh)->Apply(run_sizes);
BENCHMARK_CAPTURE(BM_Baseline_RawOpenBreakLarge, fresh_locked_opens, Open::fresh_locked)
    ->Apply(run_sizes);

// The light calls served as the server serves them (the line read, the call gated, its ledger
// row written, the reply written) on the dense runs, beside their floor: the statements the
// same call ran on both control connections, recorded from one call and replayed through
// SQLite (the ledger row's insert with its answer bound).
std::string light_call_line(std::string_view tool) {
  return tool == "read_run_summary"
             ? pelcro::testing::tool_call(1, "read_run_summary", {{"run", "run-1"}})
             : pelcro::testing::tool_call(1, std::string(tool));
}

// CPU time of the clock, in seconds.
double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time the server's threads spent, the loop's and its watches': the process's less this
// thread's, which plays the host.
double server_cpu_seconds() {
  return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

void served_light_call(benchmark::State& state, std::string_view tool) {
  const Fixture& f = dense(state.range(0));
  const std::string line = light_call_line(tool);
  pelcro::bench::ServedSession served(*f.session);
  // The session's first call reads what later calls keep.
  served.served(line);
  for (auto _ : state) {
    const double before = server_cpu_seconds();
    const std::string reply = served.served(line);
    state.SetIterationTime(server_cpu_seconds() - before);
    if (reply.find("\"isError\":true") != std::string::npos) {
      state.SkipWithError("the call was refused");
      return;
    }
  }
}

void light_call_floor(benchmark::State& state, std::string_view tool) {
  const Fixture& f = dense(state.range(0));
  const std::string line = light_call_line(tool);
  pelcro::bench::served_line(*f.session, line);
  pelcro::bench::Replay floor(
      f.ws->control_path(),
      pelcro::bench::recorded_statements(f.session->read_store.native_handle(),
                                         f.session->write_store.native_handle(),
                                         [&] { pelcro::bench::served_line(*f.session, line); }));
  for (auto _ : state) {
    const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    benchmark::DoNotOptimize(floor.run());
    state.SetIterationTime(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before);
  }
  state.counters["statements"] = static_cast<double>(floor.statements());
}

void BM_ServedReadRunSummary(benchmark::State& state) {
  served_light_call(state, "read_run_summary");
}
void BM_Baseline_SqliteServedReadRunSummary(benchmark::State& state) {
  light_call_floor(state, "read_run_summary");
}
void BM_ServedDescribeWorkspace(benchmark::State& state) {
  served_light_call(state, "describe_workspace");
}
void BM_Baseline_SqliteServedDescribeWorkspace(benchmark::State& state) {
  light_call_floor(state, "describe_workspace");
}
// Each row's time is CPU time (manual time): the served call's, on the server's threads, and
// its floor's.
void light_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) b->Arg(groups);
  b->Unit(benchmark::kMicrosecond)->UseManualTime();
}
BENCHMARK(BM_ServedReadRunSummary)->Apply(light_sizes);
BENCHMARK(BM_Baseline_SqliteServedReadRunSummary)->Apply(light_sizes);
BENCHMARK(BM_ServedDescribeWorkspace)->Apply(light_sizes);
BENCHMARK(BM_Baseline_SqliteServedDescribeWorkspace)->Apply(light_sizes);

}  // namespace
