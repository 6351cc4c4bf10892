// The results reader on runs of 10^5, 10^6 and 10^7 match groups: list_breaks' page of the first
// and of the last window of 4,096 ids, and the walk of one id (the review of one item). Beside
// each, in the same run, the raw C API running the same statements, each on a fresh READ_ONLY
// open with one thread and reading every cell into plain structs, and the same statements on
// one connection (what the open per statement costs). Each reports the heap it held at most.
//
// Fixtures: two members per group; 50 groups per repetition, 45 matched and five breaks
// (value_differs, counterpart_outside_tolerance, duplicate_key, fan_out, missing_key), so 10%
// are breaks spread through the run; every table and both prepared tables stored in group
// order. They take a while to write and are kept under the build folder (results-<groups>),
// rewritten when their layout changes.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cached_run.hpp"
#include "heap_counter.hpp"
#include "raw_results.hpp"
#include "results/group_page.hpp"
#include "results/results_filter.hpp"
#include "run/run_record.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"

namespace {

namespace fs = std::filesystem;
using pelcro::bench::raw_page;
using pelcro::bench::RawDatabase;
using pelcro::results::ResultsFilter;
using pelcro::testing::RunDescription;

constexpr std::int64_t kWindow = pelcro::results::kWindowIds;
constexpr const char* kLayout =
    "layout 2: 50 groups per repetition (45 matched; value_differs, counterpart_outside_tolerance, "
    "duplicate_key, "
    "fan_out, missing_key), two members each, every table in group order";

RunDescription bench_run(std::int64_t groups) {
  RunDescription run;
  run.run = "run-1";
  const auto matched = [](std::uint64_t count) {
    return pelcro::testing::GroupsDescription{.code = "matched", .count = count};
  };
  run.groups = {matched(9), {.code = "value_differs"},
                matched(9), {.code = "counterpart_outside_tolerance", .kind = "tolerance"},
                matched(9), {.code = "duplicate_key", .occurrences = 2},
                matched(9), {.code = "fan_out"},
                matched(9), {.code = "missing_key", .kind = "unmatched"}};
  run.repeat = static_cast<std::uint64_t>(groups / 50);
  return run;
}

struct Fixture {
  fs::path folder;
  fs::path path;
  pelcro::run::RunRecord record;
  std::int64_t next = 0;
};

const Fixture& fixture(std::int64_t groups) {
  static std::map<std::int64_t, std::unique_ptr<Fixture>> cached;
  auto& slot = cached[groups];
  if (slot) return *slot;
  auto f = std::make_unique<Fixture>();
  f->folder = fs::path(PELCRO_BENCH_CACHE) / fmt::format("results-{}", groups);
  const fs::path stamp = f->folder / "layout.txt";
  std::stringstream written;
  if (std::ifstream in(stamp); in) written << in.rdbuf();
  const RunDescription run = bench_run(groups);
  if (written.str() != kLayout) {
    fs::remove_all(f->folder);
    pelcro::testing::write_run_record(f->folder, run);
    pelcro::testing::write_run_results(f->folder, run);
    std::ofstream(stamp) << kLayout;
  }
  auto record = pelcro::run::read_run_record(f->folder, "run-1");
  if (!record) throw std::runtime_error(pelcro::describe_error(record.error()));
  f->record = std::move(*record);
  f->path = pelcro::results::results_path(f->folder, "run-1");
  pelcro::results::ResultsFile file(f->path);
  f->next = pelcro::results::next_group_id(file).value();
  slot = std::move(f);
  return *slot;
}

// ---- the benchmarks -------------------------------------------------------------------------

enum class Pattern { reader, fresh_opens, one_connection };

ResultsFilter window_filter(const Fixture& f, bool last) {
  const std::int64_t start = last ? (f.next - 1) / kWindow * kWindow : 0;
  return ResultsFilter{.range = {{start, pelcro::results::window_end(start, f.next)}},
                       .priority_not = 15};
}

void report(benchmark::State& state, std::size_t groups, std::size_t heap_before) {
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["peak_heap_KiB"] =
      static_cast<double>(pelcro::bench::heap_peak() - heap_before) / 1024.0;
  state.SetLabel("tables in group order");
}

void run_pattern(benchmark::State& state, const Fixture& f, const ResultsFilter& filter,
                 Pattern pattern, bool one_id) {
  const pelcro::results::PageColumns columns = pelcro::results::page_columns(f.record.plan);
  const std::string condition = pelcro::results::results_filter_sql(filter, "group_id");
  const std::string member_condition = pelcro::results::results_filter_sql(filter, "m.group_id");
  std::size_t groups = 0;
  const std::size_t heap_before = pelcro::bench::heap_in_use();
  pelcro::bench::reset_heap_peak();
  for (auto _ : state) {
    if (pattern == Pattern::reader) {
      std::vector<pelcro::results::GroupRow> rows;
      pelcro::results::PushGroupRow push{rows};
      pelcro::results::ResultsFile file(f.path);
      auto read = one_id ? pelcro::results::for_each_group(file, f.record, filter, push)
                         : pelcro::results::read_group_page(file, f.record, columns, filter, push);
      if (!read) state.SkipWithError(pelcro::describe_error(read.error()).c_str());
      groups = rows.size();
      benchmark::DoNotOptimize(rows.data());
    } else if (pattern == Pattern::fresh_opens) {
      groups = raw_page(condition, member_condition, columns,
                        [&] { return std::make_unique<RawDatabase>(f.path); });
    } else {
      auto db = std::make_unique<RawDatabase>(f.path);
      struct Borrowed {
        const RawDatabase* db;
        duckdb_connection connection() const { return db->connection(); }
      };
      groups = raw_page(condition, member_condition, columns,
                        [&] { return std::make_unique<Borrowed>(Borrowed{db.get()}); });
    }
  }
  report(state, groups, heap_before);
}

void BM_ResultsFirstWindow(benchmark::State& state, Pattern pattern) {
  const Fixture& f = fixture(state.range(0));
  run_pattern(state, f, window_filter(f, false), pattern, false);
}
void BM_ResultsLastWindow(benchmark::State& state, Pattern pattern) {
  const Fixture& f = fixture(state.range(0));
  run_pattern(state, f, window_filter(f, true), pattern, false);
}
// A break in the middle of the run (its value_differs group), as the review reads it.
void BM_ResultsOneId(benchmark::State& state, Pattern pattern) {
  const Fixture& f = fixture(state.range(0));
  const std::int64_t id = f.next / 2 / 50 * 50 + 9;
  const ResultsFilter filter{.single = id, .range = {{id, id + 1}}};
  run_pattern(state, f, pattern == Pattern::reader ? ResultsFilter{.single = id} : filter, pattern,
              true);
}

// The opens a call makes, and nothing else: arg(0) opens and closes of the results file of the
// run of 10^5 groups, as the reader makes them for one call (one ResultsFile, each open looking
// at the file twice and watched; the session's checks already hold the file, as at every call
// but its first), beside a bare loop opening and closing the same file with the same
// configuration through the C API. Each first opens the file once outside its loop, so that
// what the process does at its first open of DuckDB is in neither. The loops are functions of
// their own, for instruction counts: valgrind --tool=callgrind --toggle-collect='*opens_loop*'.
[[gnu::noinline]] bool reader_opens_loop(pelcro::results::ResultsFile& file, std::int64_t opens) {
  for (std::int64_t i = 0; i < opens; ++i) {
    if (!pelcro::results::open_results(file)) return false;
  }
  return true;
}
[[gnu::noinline]] void bare_opens_loop(const fs::path& path, std::int64_t opens) {
  for (std::int64_t i = 0; i < opens; ++i) {
    const RawDatabase db(path, true);
    benchmark::DoNotOptimize(db.connection());
  }
}

void BM_ReaderOpens(benchmark::State& state) {
  const Fixture& f = fixture(100'000);
  pelcro::CatalogChecks checks;
  pelcro::results::ResultsFile checked(f.path, &checks);
  if (!pelcro::results::open_results(checked)) state.SkipWithError("the file does not open");
  for (auto _ : state) {
    pelcro::results::ResultsFile file(f.path, &checks);
    if (!reader_opens_loop(file, state.range(0))) state.SkipWithError("the file does not open");
  }
}
void BM_Baseline_BareOpens(benchmark::State& state) {
  const Fixture& f = fixture(100'000);
  bare_opens_loop(f.path, 1);
  for (auto _ : state) bare_opens_loop(f.path, state.range(0));
}
BENCHMARK(BM_ReaderOpens)->Arg(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BareOpens)->Arg(21)->Unit(benchmark::kMillisecond);

// A page costs about half a second, nearly all of it DuckDB opening and closing the file (the
// close trims the whole process heap, though not on every close), so a single timed iteration,
// which is all the default minimum time gives, swings by half from one run to the next on a
// busy machine: each figure is the median of five repetitions.
void sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) b->Arg(groups);
  b->Unit(benchmark::kMillisecond);
  b->Repetitions(5)->ReportAggregatesOnly(true);
}

#define PELCRO_RESULTS_BENCH(name)                                                   \
  BENCHMARK_CAPTURE(name, reader, Pattern::reader)->Apply(sizes);                    \
  BENCHMARK_CAPTURE(name, baseline_fresh_opens, Pattern::fresh_opens)->Apply(sizes); \
  BENCHMARK_CAPTURE(name, baseline_one_connection, Pattern::one_connection)->Apply(sizes)

PELCRO_RESULTS_BENCH(BM_ResultsFirstWindow);
PELCRO_RESULTS_BENCH(BM_ResultsLastWindow);
PELCRO_RESULTS_BENCH(BM_ResultsOneId);

}  // namespace
