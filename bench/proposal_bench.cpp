// The match and explanation proposals on dense runs of 10^5, 10^6 and 10^7 match groups (one in
// ten a break, every break tracked), each call whole (through the proposal service: checks, read
// transaction, target, duplicate search, read-back, served row) and by its parts, beside the raw
// C API reading the same groups with the reader's statements:
//
//   - propose_match of 2 and of 500 breaks spread through the run: the target alone; its parts
//     (the done run, the decisions, the next group id, the read of the items' groups as one id
//     list, the evidence from the rows read); and the raw reads of the same groups, with a fresh
//     open per statement (as the reader opens) and on one connection;
//   - propose_explanation of a cohort of 10^4 tracked breaks spread through the run (every break
//     at 10^5 groups), and of one of 2·10^5 where the run holds it (10^7 groups), each grouped on
//     its counterparty beside all the run's other sightings: the target alone; its parts (the
//     cohort, the run's tracked breaks, the read of the cohort's groups); the sightings statement
//     stepped in SQLite alone; and the raw reads of the same groups, as one id list and in the
//     reader's pages of ids bounded by their range.
//
// The runs are the break benchmarks' dense runs, kept under the build folder; the workspace links
// its run folder there.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/break_notes.hpp"
#include "agent/proposal_evidence.hpp"
#include "agent/proposal_explanation.hpp"
#include "agent/proposal_target.hpp"
#include "agent/proposals.hpp"
#include "agent/resolve_done_run.hpp"
#include "bench_session.hpp"
#include "cached_run.hpp"
#include "process_memory.hpp"
#include "raw_results.hpp"
#include "results/group_page.hpp"
#include "results/results_access.hpp"
#include "results/results_filter.hpp"
#include "review/cohort.hpp"
#include "review/comparison.hpp"
#include "store/decisions.hpp"
#include "store/tracked_rows.hpp"
#include "store/transaction_scope.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/review_rows.hpp"
#include "support/workspace_builder.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pelcro::bench::RawDatabase;
using pelcro::results::ResultsFilter;
using pelcro::testing::RunDescription;

constexpr std::int64_t kPerRepetition = 50;
constexpr std::int64_t kCohort = 10'000;
constexpr std::int64_t kLargeCohort = 200'000;

// `count` value_differs breaks spread evenly through a run of `groups`, ascending.
std::vector<std::int64_t> spread_breaks(std::int64_t groups, std::int64_t count) {
  const std::int64_t repetitions = groups / kPerRepetition;
  std::vector<std::int64_t> ids;
  for (std::int64_t k = 0; k < count; ++k) {
    ids.push_back((k * repetitions / count + repetitions / count / 2) * kPerRepetition + 9);
  }
  return ids;
}

// The dense run's breaks in group order: five a repetition, at these offsets, for these reasons.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 5> kBreaks = {{
    {9, "value_differs"},
    {19, "counterpart_outside_tolerance"},
    {29, "duplicate_key"},
    {39, "no_counterpart"},
    {49, "missing_key"},
}};
std::int64_t break_group(std::int64_t k) {
  return k / 5 * kPerRepetition + kBreaks[static_cast<std::size_t>(k % 5)].first;
}

// Every break of the run is tracked; the two cohorts are told apart by their counterparty, so
// each is read beside all the run's other sightings. The small cohort (0) is 10^4 breaks spread
// through the run (every break at 10^5 groups), the large one (1) the second break of every
// repetition, 2·10^5 at 10^7 groups; the run's other breaks name a third counterparty.
std::int64_t cohort_stride(std::int64_t groups) {
  return std::max<std::int64_t>(1, groups / 10 / kCohort);
}
std::int64_t cohort_of(std::int64_t groups, std::int64_t k) {
  if (k % cohort_stride(groups) == 0 && k / cohort_stride(groups) < kCohort) return 0;
  if (groups / 10 / 5 >= kLargeCohort && k % 5 == 1) return 1;
  return 2;
}
std::string_view counterparty(std::int64_t cohort) {
  return std::array<std::string_view, 3>{"Acme", "Globex",
                                         "Initech"}[static_cast<std::size_t>(cohort)];
}
bool has_cohort(std::int64_t groups, std::int64_t which) {
  return which == 0 || groups / 10 / 5 >= kLargeCohort;
}
std::vector<std::int64_t> cohort_groups(std::int64_t groups, std::int64_t which) {
  std::vector<std::int64_t> ids;
  for (std::int64_t k = 0; k < groups / 10; ++k) {
    if (cohort_of(groups, k) == which) ids.push_back(break_group(k));
  }
  return ids;
}

struct Fixture {
  std::unique_ptr<pelcro::testing::WorkspaceBuilder> ws;
  std::unique_ptr<pelcro::AgentSession> session;
  fs::path path;  // results.duckdb
  pelcro::run::RunRecord record;
};

// A workspace whose done run-1 of r1 is the dense run of `groups`, folded into tracked breaks
// with every break tracked open.
Fixture& fixture(std::int64_t groups) {
  static std::map<std::int64_t, std::unique_ptr<Fixture>> cached;
  auto& slot = cached[groups];
  if (slot) return *slot;
  RunDescription run = pelcro::bench::dense_run(groups);
  auto f = std::make_unique<Fixture>();
  f->ws = std::make_unique<pelcro::testing::WorkspaceBuilder>();
  pelcro::testing::WorkspaceBuilder& ws = *f->ws;
  ws.add_recon("r1", "r1");
  pelcro::bench::link_cached_run(ws,
                                 pelcro::bench::cached_run(fmt::format("review-dense-{}", groups),
                                                           run, pelcro::bench::kDenseLayout),
                                 run);
  ws.exec("BEGIN");
  pelcro::testing::add_tracked_fold(ws, "run-1");
  for (std::int64_t k = 0; k < groups / 10; ++k) {
    pelcro::testing::add_tracked(
        ws, {.id = k + 1,
             .run = "run-1",
             .group = break_group(k),
             .reason = std::string(kBreaks[static_cast<std::size_t>(k % 5)].second),
             .counterparty = std::string(counterparty(cohort_of(groups, k))),
             .values = R"([["EUR","100",2]])"});
  }
  ws.exec("COMMIT");
  f->session = std::make_unique<pelcro::AgentSession>(pelcro::bench::bench_session(ws));
  auto record = pelcro::run::read_run_record(ws.folder(), "run-1");
  if (!record) throw std::runtime_error(pelcro::describe_error(record.error()));
  f->record = std::move(*record);
  f->path = pelcro::results::results_path(ws.folder(), "run-1");
  slot = std::move(f);
  return *slot;
}

json match_arguments(std::int64_t groups, std::int64_t items) {
  return {{"run", "run-1"}, {"items", spread_breaks(groups, items)}, {"reason", "one payment"}};
}
json explanation_arguments(std::int64_t which) {
  return {{"run", "run-1"},
          {"grouped_on", "counterparty"},
          {"values", {std::string(counterparty(which))}},
          {"text", "bank fees"}};
}

void skip_on(benchmark::State& state, const pelcro::CoreError& error) {
  state.SkipWithError(pelcro::describe_error(error).c_str());
}

// ---- whole calls ------------------------------------------------------------------------------

// The call through the proposal service; every call after the first is answered as a duplicate.
void propose(benchmark::State& state, std::string_view tool, const json& arguments) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto answer =
        pelcro::serve_proposal_tool(*f.session, std::nullopt, tool, arguments, pelcro::Instant{});
    if (!answer) return skip_on(state, answer.error());
    benchmark::DoNotOptimize(answer->size());
  }
}

// The target alone, in its read transaction.
// The target checked as the proposal service checks it; rise_MiB is the most resident memory
// the process held beyond what it held before, the fixture built.
void target(benchmark::State& state, const pelcro::Request& request) {
  Fixture& f = fixture(state.range(0));
  const double before = pelcro::bench::resident_mib();
  pelcro::bench::reset_peak_memory();
  for (auto _ : state) {
    auto checked = pelcro::in_read_transaction(
        f.session->read_store, [&] { return pelcro::check_proposal_target(*f.session, request); });
    if (!checked) return skip_on(state, checked.error());
    benchmark::DoNotOptimize(checked->evidence.size());
  }
  state.counters["rise_MiB"] = pelcro::bench::peak_memory_mib() - before;
}

void BM_ProposeMatch(benchmark::State& state) {
  propose(state, "propose_match", match_arguments(state.range(0), state.range(1)));
}
void BM_ProposeMatch_Target(benchmark::State& state) {
  target(state, pelcro::MatchRequest{"run-1", spread_breaks(state.range(0), state.range(1)),
                                     "one payment"});
}
void BM_ProposeExplanation(benchmark::State& state) {
  propose(state, "propose_explanation", explanation_arguments(state.range(1)));
}
void BM_ProposeExplanation_Target(benchmark::State& state) {
  target(state,
         pelcro::ExplanationRequest{
             "run-1", "counterparty", {std::string(counterparty(state.range(1)))}, "bank fees"});
}

// The explanation served over the protocol by the server as a process, the cohort's proposal
// recorded at the first call and answered as a duplicate after: what the server holds warm (a
// ping and a small proposal served), at its peak, and once it has answered, before its next call
// (kept_MiB, beside the answer's size).
void BM_ServedProposeExplanation(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  pelcro::testing::LineProcess server(
      PELCRO_MCP_BINARY, {"--workspace", f.ws->folder().string(), "--connection", "c1"});
  server.send(
      pelcro::testing::tool_call_message(0, "propose_match", match_arguments(state.range(0), 2)));
  if (server.receive().empty()) return state.SkipWithError("the server gave no reply");
  const auto warm = static_cast<double>(pelcro::bench::resident_after_ping(server));
  const json arguments = explanation_arguments(state.range(1));
  std::size_t reply = 0;
  int id = 1;
  for (auto _ : state) {
    server.send(pelcro::testing::tool_call_message(id++, "propose_explanation", arguments));
    reply = server.receive().size();
    if (reply == 0) return state.SkipWithError("the server gave no reply");
  }
  const auto peak = static_cast<double>(server.peak_rss_bytes());
  const auto after = static_cast<double>(pelcro::bench::resident_after_ping(server));
  server.finish();
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["reply_MiB"] = static_cast<double>(reply) / kMiB;
  state.counters["warm_rss_MiB"] = warm / kMiB;
  state.counters["peak_rss_MiB"] = peak / kMiB;
  state.counters["kept_MiB"] = (after - warm) / kMiB;
}

// ---- parts ------------------------------------------------------------------------------------

void BM_ResolveDoneRun(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto done = pelcro::resolve_done_run(f.session->context(), "run-1");
    if (!done) return skip_on(state, done.error());
  }
}

void BM_LoadDecisionIndex(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto decisions = pelcro::load_resolutions(f.session->read_store, "run-1");
    if (!decisions) return skip_on(state, decisions.error());
    benchmark::DoNotOptimize(pelcro::build_decision_index(*decisions));
  }
}

void BM_NextGroupId(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    pelcro::results::ResultsFile file(f.path);
    auto next = pelcro::results::next_group_id(file);
    if (!next) return skip_on(state, next.error());
  }
}

// The target read: the groups as one id list, every row kept by id.
template <class Visitor>
void read_groups(benchmark::State& state, const std::vector<std::int64_t>& ids) {
  Fixture& f = fixture(state.range(0));
  std::size_t groups = 0;
  for (auto _ : state) {
    Visitor visit;
    pelcro::results::ResultsFile file(f.path);
    auto walk = pelcro::results::for_each_group(file, f.record,
                                                {.ids = std::span<const std::int64_t>(ids)}, visit);
    if (!walk) return skip_on(state, walk.error());
    if constexpr (std::is_same_v<Visitor, pelcro::results::MapGroupRow>) {
      groups = visit.rows.size();
    } else {
      groups = visit.keys.size();
    }
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_ReadMatchGroups(benchmark::State& state) {
  read_groups<pelcro::results::MapGroupRow>(state, spread_breaks(state.range(0), state.range(1)));
}
void BM_ReadCohortGroups(benchmark::State& state) {
  read_groups<pelcro::CompareGroupRow>(state, cohort_groups(state.range(0), state.range(1)));
}

// The cohort's groups as the target reads them: in pages of ids bounded by their range.
void BM_CohortGroupKeys(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const std::vector<std::int64_t> ids = cohort_groups(state.range(0), state.range(1));
  std::size_t groups = 0;
  for (auto _ : state) {
    pelcro::results::ResultsFile file(f.path);
    auto keys = pelcro::cohort_group_keys(file, f.record, ids);
    if (!keys) return skip_on(state, keys.error());
    groups = keys->size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

// The match evidence from the rows read: each item's explanation, comparison and entry, and the
// nets of their balances.
void BM_MatchEvidence(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const std::vector<std::int64_t> ids = spread_breaks(state.range(0), state.range(1));
  pelcro::results::MapGroupRow rows;
  pelcro::results::ResultsFile file(f.path);
  if (auto walk = pelcro::results::for_each_group(
          file, f.record, {.ids = std::span<const std::int64_t>(ids)}, rows);
      !walk) {
    return skip_on(state, walk.error());
  }
  for (auto _ : state) {
    json entries = json::array();
    std::vector<pelcro::MatchBalance> balances;
    for (const auto& entry : rows.rows) {
      const pelcro::results::GroupRow& row = entry.second;
      pelcro::review::ItemExplanation explained = pelcro::item_explanation(row);
      const pelcro::review::ItemComparison comparison = pelcro::review::compare_item_fields(row);
      pelcro::append_match_balances(comparison, balances);
      entries.push_back(pelcro::match_item_entry(
          pelcro::match_item_evidence(row, std::move(explained.primary.code), comparison)));
    }
    auto nets = pelcro::match_nets(balances);
    if (!nets) return skip_on(state, nets.error());
    benchmark::DoNotOptimize(pelcro::match_evidence(std::move(entries), std::move(*nets)));
  }
}

void BM_FindCohort(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const std::vector<std::string> values = {std::string(counterparty(state.range(1)))};
  std::uint64_t count = 0;
  const double before = pelcro::bench::resident_mib();
  pelcro::bench::reset_peak_memory();
  for (auto _ : state) {
    auto cohort = pelcro::in_read_transaction(f.session->read_store, [&] {
      return pelcro::review::find_cohort(f.session->read_store, "run-1", "counterparty", values);
    });
    if (!cohort) return skip_on(state, cohort.error());
    count = cohort->count;
  }
  state.counters["breaks"] = static_cast<double>(count);
  state.counters["rise_MiB"] = pelcro::bench::peak_memory_mib() - before;
}

void BM_ReadTrackedBreaks(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto tracked = pelcro::read_tracked_breaks(f.session->read_store, "run-1");
    if (!tracked) return skip_on(state, tracked.error());
    benchmark::DoNotOptimize(tracked->size());
  }
}

// ---- the raw C API baseline -------------------------------------------------------------------

// The cohort's sightings as SQLite gives them: the statement find_cohort runs, stepped on a
// connection of its own with every cell read.
void BM_Baseline_RawCohortSightings(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  sqlite3* db = nullptr;
  const std::string path = (f.ws->folder() / "control.sqlite").string();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("control.sqlite does not open");
    return;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT b.id, b.recon, b.period, b.break_key, b.key_values, b.first_run, b.first_as_at, "
      "b.recurs_from, b.state, b.closure, b.closed_run, b.closed_at, b.closed_by, s.run, "
      "s.group_id, s.state, s.reason, s.identity, s.counterparty, s.source, s.segment, "
      "s.priority, s.priority_rule, s.\"values\", s.ratio, s.age_days FROM tracked_seen s JOIN "
      "tracked_break b ON b.id = s.break WHERE s.run = ?1 AND CAST(s.state AS TEXT) = 'open' AND "
      "(?2 IS NULL OR CAST(s.reason AS TEXT) = ?2) AND (?3 IS NULL OR CAST(s.counterparty AS "
      "TEXT) = ?3) AND (?4 IS NULL OR CAST(s.source AS TEXT) = ?4) AND (?5 IS NULL OR "
      "CAST(s.segment AS TEXT) = ?5) AND (?6 IS NULL OR CAST(s.ratio AS TEXT) = ?6) ORDER BY b.id",
      -1, &statement, nullptr);
  const std::string named(counterparty(state.range(1)));
  std::size_t rows = 0;
  for (auto _ : state) {
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, "run-1", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 3, named.c_str(), -1, SQLITE_STATIC);
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
      ++rows;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  state.counters["rows"] = static_cast<double>(rows);
}

enum class Open { fresh, one_connection };

struct Borrowed {
  const RawDatabase* db;
  duckdb_connection connection() const { return db->connection(); }
};

// The reader's statements of one page of the groups, as the id list selects them.
void raw_groups(benchmark::State& state, const std::vector<std::int64_t>& ids, Open open) {
  Fixture& f = fixture(state.range(0));
  const ResultsFilter filter{.ids = std::span<const std::int64_t>(ids)};
  const std::string condition = pelcro::results::results_filter_sql(filter, "group_id");
  const std::string member_condition = pelcro::results::results_filter_sql(filter, "m.group_id");
  const pelcro::results::PageColumns columns = pelcro::results::page_columns(f.record.plan);
  std::size_t groups = 0;
  const double before = pelcro::bench::resident_mib();
  pelcro::bench::reset_peak_memory();
  for (auto _ : state) {
    if (open == Open::fresh) {
      groups = pelcro::bench::raw_page(condition, member_condition, columns,
                                       [&] { return std::make_unique<RawDatabase>(f.path); });
    } else {
      const RawDatabase db(f.path);
      groups = pelcro::bench::raw_page(condition, member_condition, columns,
                                       [&] { return std::make_unique<Borrowed>(Borrowed{&db}); });
    }
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["rise_MiB"] = pelcro::bench::peak_memory_mib() - before;
}

void BM_Baseline_RawMatchGroups(benchmark::State& state, Open open) {
  raw_groups(state, spread_breaks(state.range(0), state.range(1)), open);
}
void BM_Baseline_RawCohortGroups(benchmark::State& state, Open open) {
  raw_groups(state, cohort_groups(state.range(0), state.range(1)), open);
}

// The reader's statements of the cohort's pages (the ids sorted, at most kCohortPageIds a page,
// each bounded by its range), with a fresh open per statement.
void BM_Baseline_RawCohortPages(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  const std::vector<std::int64_t> ids = cohort_groups(state.range(0), state.range(1));
  const pelcro::results::PageColumns columns = pelcro::results::page_columns(f.record.plan);
  std::size_t groups = 0;
  const double before = pelcro::bench::resident_mib();
  pelcro::bench::reset_peak_memory();
  for (auto _ : state) {
    groups = 0;
    for (std::size_t at = 0; at < ids.size(); at += pelcro::kCohortPageIds) {
      const auto page = std::span<const std::int64_t>(ids).subspan(
          at, std::min(pelcro::kCohortPageIds, ids.size() - at));
      const ResultsFilter filter{.ids = page, .range = {{page.front(), page.back() + 1}}};
      groups +=
          pelcro::bench::raw_page(pelcro::results::results_filter_sql(filter, "group_id"),
                                  pelcro::results::results_filter_sql(filter, "m.group_id"),
                                  columns, [&] { return std::make_unique<RawDatabase>(f.path); });
    }
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["rise_MiB"] = pelcro::bench::peak_memory_mib() - before;
}

// Each run size, and the items (2 or 500) a match names in it.
void run_sizes(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) bench->Arg(groups);
  bench->Unit(benchmark::kMillisecond);
}
void matches(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) {
    for (const std::int64_t items : {2, 500}) bench->Args({groups, items});
  }
  bench->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ProposeMatch)->Apply(matches);
BENCHMARK(BM_ProposeMatch_Target)->Apply(matches);
BENCHMARK(BM_ResolveDoneRun)->Apply(run_sizes);
BENCHMARK(BM_LoadDecisionIndex)->Apply(run_sizes);
BENCHMARK(BM_NextGroupId)->Apply(run_sizes);
BENCHMARK(BM_ReadMatchGroups)->Apply(matches);
BENCHMARK(BM_MatchEvidence)->Apply(matches);
BENCHMARK_CAPTURE(BM_Baseline_RawMatchGroups, fresh_opens, Open::fresh)->Apply(matches);
BENCHMARK_CAPTURE(BM_Baseline_RawMatchGroups, one_connection, Open::one_connection)->Apply(matches);

// Each run size with its small cohort (0), and with the large one (1) where the run holds it.
void cohorts(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t groups : pelcro::bench::kRunSizes) {
    for (const std::int64_t which : {0, 1}) {
      if (has_cohort(groups, which)) bench->Args({groups, which});
    }
  }
  bench->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ProposeExplanation)->Apply(cohorts);
BENCHMARK(BM_ProposeExplanation_Target)->Apply(cohorts);
BENCHMARK(BM_ServedProposeExplanation)->Apply(cohorts)->Iterations(2);
BENCHMARK(BM_FindCohort)->Apply(cohorts);
BENCHMARK(BM_ReadTrackedBreaks)->Apply(run_sizes);
BENCHMARK(BM_Baseline_RawCohortSightings)->Apply(cohorts);
BENCHMARK(BM_ReadCohortGroups)->Apply(cohorts);
BENCHMARK(BM_CohortGroupKeys)->Apply(cohorts);
BENCHMARK_CAPTURE(BM_Baseline_RawCohortGroups, fresh_opens, Open::fresh)->Apply(cohorts);
BENCHMARK_CAPTURE(BM_Baseline_RawCohortGroups, one_connection, Open::one_connection)
    ->Apply(cohorts);
BENCHMARK(BM_Baseline_RawCohortPages)->Apply(cohorts);

}  // namespace
