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

#include "heap_counter.hpp"
#include "results/group_page.hpp"
#include "results/results_filter.hpp"
#include "run/run_record.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"

namespace {

namespace fs = std::filesystem;
using pelcro::results::ResultsFilter;
using pelcro::testing::RunDescription;

constexpr std::int64_t kWindow = pelcro::results::kWindowIds;
constexpr const char* kLayout =
    "layout 2: 50 groups per repetition (45 matched; value_differs, counterpart_outside_tolerance, duplicate_key, "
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
  f->next = pelcro::results::next_group_id(f->path).value();
  slot = std::move(f);
  return *slot;
}

// ---- the raw C API baseline ---------------------------------------------------------------

class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& path) {
    duckdb_config config;
    duckdb_create_config(&config);
    duckdb_set_config(config, "access_mode", "READ_ONLY");
    duckdb_set_config(config, "threads", "1");
    char* error = nullptr;
    const bool opened = duckdb_open_ext(path.c_str(), &db_, config, &error) == DuckDBSuccess;
    duckdb_destroy_config(&config);
    if (!opened) {
      std::string text = error != nullptr ? error : "open";
      duckdb_free(error);
      throw std::runtime_error(text);
    }
    duckdb_connect(db_, &connection_);
  }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  ~RawDatabase() {
    duckdb_disconnect(&connection_);
    duckdb_close(&db_);
  }
  duckdb_connection connection() const { return connection_; }

 private:
  duckdb_database db_ = nullptr;
  duckdb_connection connection_ = nullptr;
};

// A column of a chunk read at its stored type.
struct RawColumn {
  const void* data;
  const std::uint64_t* validity;
  bool null(idx_t row) const { return validity != nullptr && !duckdb_validity_row_is_valid(const_cast<std::uint64_t*>(validity), row); }
  template <class T>
  T at(idx_t row) const {
    return static_cast<const T*>(data)[row];
  }
  template <class T>
  std::optional<T> opt(idx_t row) const {
    return null(row) ? std::nullopt : std::optional<T>(at<T>(row));
  }
  std::string text(idx_t row) const {
    auto* s = const_cast<duckdb_string_t*>(&static_cast<const duckdb_string_t*>(data)[row]);
    return std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s));
  }
  std::optional<std::string> opt_text(idx_t row) const { return null(row) ? std::nullopt : std::optional(text(row)); }
};

// Streams one statement, handing each chunk's columns and size to `each`.
template <class Each>
void raw_rows(duckdb_connection connection, const std::string& sql, Each each) {
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare(connection, sql.c_str(), &prepared) != DuckDBSuccess) {
    std::string error = duckdb_prepare_error(prepared);
    duckdb_destroy_prepare(&prepared);
    throw std::runtime_error(error);
  }
  duckdb_pending_result pending = nullptr;
  duckdb_pending_prepared_streaming(prepared, &pending);
  duckdb_result result;
  duckdb_execute_pending(pending, &result);
  duckdb_destroy_pending(&pending);
  while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
    const idx_t columns = duckdb_data_chunk_get_column_count(chunk);
    std::vector<RawColumn> cols;
    for (idx_t c = 0; c < columns; ++c) {
      duckdb_vector v = duckdb_data_chunk_get_vector(chunk, c);
      cols.push_back({duckdb_vector_get_data(v), duckdb_vector_get_validity(v)});
    }
    each(cols, duckdb_data_chunk_get_size(chunk));
    duckdb_destroy_data_chunk(&chunk);
  }
  duckdb_destroy_result(&result);
  duckdb_destroy_prepare(&prepared);
}

struct RawGroup {
  std::int64_t group_id;
  std::string kind, cardinality;
  std::int32_t items_left, items_right;
  std::uint8_t priority;
  std::uint16_t also;
  std::optional<std::int32_t> window_days;
  std::int32_t occurrences;
};
struct RawMember {
  std::int64_t group_id;
  std::uint8_t side;
  std::uint64_t rid;
  std::int64_t row;
  std::string role;
  std::optional<std::int32_t> bucket;
};
struct RawResult {
  std::int64_t group_id;
  std::string column;
  std::uint8_t outcome, governed;
  std::optional<duckdb_hugeint> delta;
  std::optional<std::uint8_t> delta_scale;
  std::optional<std::int64_t> item_row;
};
struct RawItem {
  std::int64_t group_id;
  std::uint64_t rid;
  std::int64_t row;
  std::vector<std::optional<std::string>> cells;
};
struct RawPage {
  std::vector<RawGroup> groups;
  std::vector<RawMember> members;
  std::vector<RawResult> results;
  std::vector<RawItem> items;
};

// The reader's statements for the fixture's plan (no balances, carried values, supersession or
// second pass hold rows; the statements still run), each on `open()`'s connection.
template <class Open>
std::size_t raw_page(const std::string& condition, const std::string& member_condition,
                     const pelcro::results::PageColumns& columns, Open open) {
  RawPage page;
  {
    auto db = open();
    raw_rows(db->connection(),
             fmt::format("SELECT group_id, kind, cardinality, items_left, items_right, primary_priority, also_bits,\n"
                         "       window_days, occurrences\n"
                         "       FROM match_group WHERE {} ORDER BY group_id LIMIT {} OFFSET 0",
                         condition, std::numeric_limits<std::int64_t>::max()),
             [&](const std::vector<RawColumn>& c, idx_t n) {
               for (idx_t r = 0; r < n; ++r) {
                 page.groups.push_back({c[0].at<std::int64_t>(r), c[1].text(r), c[2].text(r),
                                        c[3].at<std::int32_t>(r), c[4].at<std::int32_t>(r), c[5].at<std::uint8_t>(r),
                                        c[6].at<std::uint16_t>(r), c[7].opt<std::int32_t>(r),
                                        c[8].at<std::int32_t>(r)});
               }
             });
  }
  if (page.groups.empty()) return 0;
  const auto statement = [&](const std::string& sql, auto each) {
    auto db = open();
    raw_rows(db->connection(), sql, each);
  };
  statement(fmt::format("SELECT group_id, side, rid, \"row\", role, bucket FROM match_member WHERE {} ORDER BY "
                        "group_id, side, rid",
                        condition),
            [&](const std::vector<RawColumn>& c, idx_t n) {
              for (idx_t r = 0; r < n; ++r) {
                page.members.push_back({c[0].at<std::int64_t>(r), c[1].at<std::uint8_t>(r), c[2].at<std::uint64_t>(r),
                                        c[3].at<std::int64_t>(r), c[4].text(r), c[5].opt<std::int32_t>(r)});
              }
            });
  statement(fmt::format("SELECT group_id, \"column\", outcome, governed, delta, delta_scale, item_row FROM "
                        "column_result\n       WHERE {} ORDER BY group_id, \"column\", item_row",
                        condition),
            [&](const std::vector<RawColumn>& c, idx_t n) {
              for (idx_t r = 0; r < n; ++r) {
                page.results.push_back({c[0].at<std::int64_t>(r), c[1].text(r), c[2].at<std::uint8_t>(r),
                                        c[3].at<std::uint8_t>(r), c[4].opt<duckdb_hugeint>(r),
                                        c[5].opt<std::uint8_t>(r), c[6].opt<std::int64_t>(r)});
              }
            });
  const auto discard = [](const std::vector<RawColumn>&, idx_t) {};
  statement(fmt::format("SELECT group_id, \"column\", unit, scale, left_total, left_scale, right_total, right_scale,\n"
                        "       nett, outcome, governed\n"
                        "       FROM measure_balance WHERE {} ORDER BY group_id, \"column\", unit",
                        condition),
            discard);
  statement(fmt::format("SELECT group_id, side, \"column\", state, value FROM group_carried WHERE {}\n"
                        "       ORDER BY group_id, side, \"column\"",
                        condition),
            discard);
  statement(fmt::format("SELECT group_id, kind, reference FROM supersession_item WHERE {} ORDER BY group_id", condition),
            discard);
  statement(fmt::format("SELECT group_id, filter FROM excluded_item WHERE {} ORDER BY group_id", condition), discard);
  for (std::uint8_t side = 0; side < 2; ++side) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (const RawMember& m : page.members) {
      if (m.side != side || m.role == "excluded") continue;
      lo = std::min(lo, m.row);
      hi = std::max(hi, m.row);
    }
    std::string casts;
    for (const std::string& column : columns[side]) casts += fmt::format(", CAST(p.\"{}\" AS VARCHAR)", column);
    statement(fmt::format("SELECT m.group_id, m.rid, m.\"row\"{} FROM match_member m JOIN {} p ON p.__plc_row = "
                          "m.\"row\"\n       WHERE m.side = {} AND m.role <> 'excluded' AND {}{} ORDER BY m.group_id, "
                          "m.rid",
                          casts, side == 0 ? "prepared_left" : "prepared_right", side, member_condition,
                          lo > hi ? std::string(" AND false")
                                  : fmt::format(" AND p.__plc_row >= {} AND p.__plc_row <= {}", lo, hi)),
              [&](const std::vector<RawColumn>& c, idx_t n) {
                for (idx_t r = 0; r < n; ++r) {
                  RawItem item{c[0].at<std::int64_t>(r), c[1].at<std::uint64_t>(r), c[2].at<std::int64_t>(r), {}};
                  for (std::size_t i = 3; i < c.size(); ++i) item.cells.push_back(c[i].opt_text(r));
                  page.items.push_back(std::move(item));
                }
              });
  }
  return page.groups.size();
}

// ---- the benchmarks -------------------------------------------------------------------------

enum class Pattern { reader, fresh_opens, one_connection };

ResultsFilter window_filter(const Fixture& f, bool last) {
  const std::int64_t start = last ? (f.next - 1) / kWindow * kWindow : 0;
  return ResultsFilter{.range = {{start, pelcro::results::window_end(start, f.next)}}, .priority_not = 15};
}

void report(benchmark::State& state, std::size_t groups, std::size_t heap_before) {
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["peak_heap_KiB"] = static_cast<double>(pelcro::bench::heap_peak() - heap_before) / 1024.0;
  state.SetLabel("tables in group order");
}

void run_pattern(benchmark::State& state, const Fixture& f, const ResultsFilter& filter, Pattern pattern,
                 bool one_id) {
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
      auto read = one_id ? pelcro::results::for_each_group(f.path, f.record, filter, push)
                         : pelcro::results::read_group_page(f.path, f.record, columns, filter, push);
      if (!read) state.SkipWithError(pelcro::describe_error(read.error()).c_str());
      groups = rows.size();
      benchmark::DoNotOptimize(rows.data());
    } else if (pattern == Pattern::fresh_opens) {
      groups = raw_page(condition, member_condition, columns, [&] { return std::make_unique<RawDatabase>(f.path); });
    } else {
      auto db = std::make_unique<RawDatabase>(f.path);
      struct Borrowed {
        const RawDatabase* db;
        duckdb_connection connection() const { return db->connection(); }
      };
      groups = raw_page(condition, member_condition, columns, [&] { return std::make_unique<Borrowed>(Borrowed{db.get()}); });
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
  run_pattern(state, f, pattern == Pattern::reader ? ResultsFilter{.single = id} : filter, pattern, true);
}

#define PELCRO_RESULTS_BENCH(name)                                                                        \
  BENCHMARK_CAPTURE(name, reader, Pattern::reader)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)        \
      ->Unit(benchmark::kMillisecond);                                                                    \
  BENCHMARK_CAPTURE(name, baseline_fresh_opens, Pattern::fresh_opens)                                     \
      ->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);                     \
  BENCHMARK_CAPTURE(name, baseline_one_connection, Pattern::one_connection)                               \
      ->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)

PELCRO_RESULTS_BENCH(BM_ResultsFirstWindow);
PELCRO_RESULTS_BENCH(BM_ResultsLastWindow);
PELCRO_RESULTS_BENCH(BM_ResultsOneId);

}  // namespace
