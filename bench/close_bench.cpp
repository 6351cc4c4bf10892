// read_close over a year of the certification close: 12 months, 4 quarters and the year, with
// their events and the closes stored when they were closed; 500 accounts of 50 reconciliations
// with a year of weekly runs and events; 50 schedules with a year of daily fires; locations
// with a year of expected deliveries; staged datasets whose versions carry findings. The open
// period (computed) and a closed one (read back) are each measured beside the same statements,
// with the same parameters, run through SQLite directly: the statements a call runs are taken
// once from SQLite's own trace, then replayed, every column of every row read. The closed one is
// also served whole, as a tools/call line read and its reply line written, beside the statements
// of both connections (the reads, the ledger row written) replayed the same way.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/dispatcher.hpp"
#include "agent/session.hpp"
#include "bench_session.hpp"
#include "control_replay.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/server.hpp"
#include "served_line.hpp"
#include "store/control_store.hpp"
#include "store/transaction_scope.hpp"
#include "support/close_rows.hpp"
#include "support/protocol_lines.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace {

using pelcro::bench::Executed;
using pelcro::bench::Replay;

using nlohmann::json;
using pelcro::testing::WorkspaceBuilder;

constexpr int kAccounts = 500;
constexpr int kRecons = 50;
constexpr std::int64_t kDay = 86'400'000'000;
const std::string kOpen = "2026-12";
const std::string kClosed = "2026-06";

struct PeriodDef {
  std::string id;
  std::string kind;
  std::string first;
  std::string last;
  bool closed;
};

std::vector<PeriodDef> periods_of_2026() {
  static const char* const kLast[] = {"31", "28", "31", "30", "31", "30",
                                      "31", "31", "30", "31", "30", "31"};
  std::vector<PeriodDef> out;
  for (int m = 1; m <= 12; ++m) {
    out.push_back({fmt::format("2026-{:02}", m), "month", fmt::format("2026-{:02}-01", m),
                   fmt::format("2026-{:02}-{}", m, kLast[m - 1]), m < 12});
  }
  for (int q = 1; q <= 4; ++q) {
    const int last_month = q * 3;
    out.push_back({fmt::format("2026-Q{}", q), "quarter",
                   fmt::format("2026-{:02}-01", last_month - 2),
                   fmt::format("2026-{:02}-{}", last_month, kLast[last_month - 1]), q < 4});
  }
  out.push_back({"2026", "year", "2026-01-01", "2026-12-31", false});
  return out;
}

// The close of a period as the application stores it when the period is closed.
std::string stored_close(const PeriodDef& period) {
  json accounts = json::array();
  for (int a = 1; a <= kAccounts; ++a) {
    accounts.push_back({{"code", fmt::format("A{:04}", a)},
                        {"name", fmt::format("Account {}", a)},
                        {"owner", fmt::format("person-{:02}", a % 20)},
                        {"risk", "high"},
                        {"level", "balance"},
                        {"frequency", "monthly"},
                        {"recon", fmt::format("recon-{:02}", a % kRecons)},
                        {"due", period.last},
                        {"category", "certified"},
                        {"days_overdue", nullptr},
                        {"runs", 4},
                        {"submitted_by", "person-01"},
                        {"certified_by", "person-02"},
                        {"automatic", false},
                        {"separation", "on"},
                        {"reason", nullptr},
                        {"barred", nullptr}});
  }
  return json{{"period", period.id},     {"label", "Period " + period.id},
              {"kind", period.kind},     {"first_day", period.first},
              {"last_day", period.last}, {"as_of", period.last},
              {"in_scope", kAccounts},   {"counts", {{"certified", kAccounts}}},
              {"accounts", accounts},    {"expected", json::array()},
              {"all_certified", true}}
      .dump();
}

void fill(WorkspaceBuilder& w) {
  namespace rows = pelcro::testing;
  w.add_workspace("ws1", "Books");
  w.add_connection();
  // The indexes a workspace of this size has (the test schema has none); read_close and the
  // baseline read through the same ones.
  w.exec(
      "CREATE INDEX run_recon ON run (recon, state); CREATE INDEX prep_run_run ON prep_run "
      "(run_id);"
      "CREATE INDEX run_input_run ON run_input (run_id, position);"
      "CREATE INDEX cert_period_event_period ON cert_period_event (period, seq);"
      "CREATE INDEX cert_due_period ON cert_due (period, seq);"
      "CREATE INDEX cert_account_version_key ON cert_account_version (account, version);"
      "CREATE INDEX schedule_fire_due ON schedule_fire (schedule, due_at, id);"
      "CREATE INDEX expectation_event_location ON expectation_event (location, seq);"
      "CREATE INDEX staged_version_dataset ON staged_version (dataset_id, version);");
  for (const PeriodDef& p : periods_of_2026()) {
    rows::add_period(w, {.id = p.id, .kind = p.kind, .first_day = p.first, .last_day = p.last});
    rows::add_period_event(w, p.id, "opened");
    if (p.closed) rows::add_period_event(w, p.id, "closed", stored_close(p), "all certified");
  }
  for (int i = 0; i < 20; ++i) rows::add_person(w, fmt::format("person-{:02}", i));
  w.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO cert_account_version (account, version, attributes, changed_at, changed_by) "
      "SELECT printf('A%04d', i), v, json_object('code', printf('A%04d', i), 'name', "
      "'Account ' || i, 'owner', printf('person-%02d', i % 25), 'risk', "
      "CASE i % 3 WHEN 0 THEN 'high' WHEN 1 THEN 'medium' ELSE 'low' END, 'acceptable', "
      "json_object('amount', json_object('units', 100, 'scale', 2), 'unit', 'EUR'), 'frequency', "
      "CASE WHEN i % 20 = 0 THEN 'annually' WHEN i % 7 = 0 THEN 'quarterly' ELSE 'monthly' END, "
      "'level', 'balance', 'recon', printf('recon-%02d', i % {1})), 1, 'ann' "
      "FROM n, (SELECT 1 AS v UNION ALL SELECT 2)",
      kAccounts, kRecons));
  // Ten accounts are excluded in their newest version.
  w.exec(
      "UPDATE cert_account_version SET attributes = json_set(attributes, '$.excluded', 'sold') "
      "WHERE version = 2 AND CAST(substr(account, 2) AS INTEGER) % 50 = 0");
  // Each account submitted and certified in every closed month; in December some of it.
  w.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}), "
      "m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12) "
      "INSERT INTO cert_event (period, account, kind, actor, origin, at, text, snapshot, "
      "separation, criteria) "
      "SELECT printf('2026-%02d', k), printf('A%04d', i), e.kind, printf('person-%02d', i % 20), "
      "'app', k * 1000 + e.o, NULL, NULL, CASE WHEN e.kind = 'certified' THEN 'on' END, NULL "
      "FROM n, m, (SELECT 'submitted' AS kind, 0 AS o UNION ALL SELECT 'certified', 1) e "
      "WHERE k < 12 OR (i % 5 < 2 AND (e.kind = 'submitted' OR i % 5 = 0)) ORDER BY k, i, e.o",
      kAccounts));
  for (int a = 1; a <= 20; ++a) {
    rows::add_exemption(w, kOpen, fmt::format("A{:04}", a * 3), "dormant");
    rows::add_due(w, kOpen, fmt::format("A{:04}", a * 4), "2026-12-08");
  }
  // A weekly done run of every reconciliation, reported on its day, reading two inputs.
  w.exec(fmt::format(
      "WITH RECURSIVE r(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM r WHERE k < {0} - 1), "
      "wk(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM wk WHERE j < 51) "
      "INSERT INTO run (id, state, config_hash, recon, origin, requested_by, queued_at, "
      "started_at, finished_at, cancel_requested) "
      "SELECT printf('run-%02d-%02d', k, j), 'done', 'cfg1', printf('recon-%02d', k), 'app', "
      "'ann', {1} + j * 7 * {2}, {1} + j * 7 * {2} + 1, {1} + j * 7 * {2} + 2 + k, 0 FROM r, wk",
      kRecons, 1'767'225'600'000'000, kDay));  // 2026-01-01
  w.exec(
      "INSERT INTO prep_run (run_id, reporting_date) SELECT id, date(queued_at / 1000000, "
      "'unixepoch') FROM run");
  w.exec(
      "INSERT INTO run_input (run_id, position, name, live, coordinate, rows, digest) "
      "SELECT id, 0, 'bank-' || substr(recon, 7), 0, '{}', 10, 'd' FROM run UNION ALL "
      "SELECT id, 1, 'ledger', 0, '{}', 10, 'd' FROM run");
  // The staged datasets of those inputs, three versions each, the newest with findings.
  for (int k = 0; k <= kRecons; ++k) {
    const std::string name = k == kRecons ? "ledger" : fmt::format("bank-{:02}", k);
    rows::add_staged_dataset(w, "ds-" + name, name);
    for (int v = 1; v <= 3; ++v) {
      rows::add_staged_version_with(
          w, "ds-" + name, v,
          v < 3 ? "[]"
                : "[" +
                      rows::findings_attestation(
                          {{"GB-" + name, 41, 40, 42}, {"GB-" + name, 57, 56, 58}}) +
                      R"(,{"kind":"row_count","rows":10}])");
    }
  }
  // A schedule per reconciliation, fired daily at 06:00 London time for the year; each fire
  // started that week's run, one in thirty was missed.
  for (int k = 0; k < kRecons; ++k) {
    rows::add_schedule(w, {.name = fmt::format("nightly-{:02}", k),
                           .kind = "run",
                           .target = fmt::format("recon-{:02}", k),
                           .stage_first = 1});
  }
  w.exec(fmt::format(
      "WITH RECURSIVE r(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM r WHERE k < {0} - 1), "
      "d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < 364) "
      "INSERT INTO schedule_fire (schedule, due_at, outcome, run_id, detail, at) "
      "SELECT printf('nightly-%02d', k), {1} + j * {2} + 6 * 3600000000, "
      "CASE WHEN (j + k) % 30 = 0 THEN 'missed' ELSE 'fired' END, "
      "CASE WHEN (j + k) % 30 = 0 THEN NULL ELSE printf('run-%02d-%02d', k, min(j / 7, 51)) END, "
      "'the workstation was asleep', {1} + j * {2} FROM r, d ORDER BY 2",
      kRecons, 1'767'225'600'000'000, kDay));
  // Five locations expecting a daily delivery; one in twenty never came.
  std::string locations;
  for (int l = 0; l < 5; ++l) {
    locations += fmt::format(
        "[[location]]\nname = \"sftp-{}\"\ntype = \"sftp\"\naddress = \"sftp{}.example\"\n"
        "directory = \"/out\"\npattern = \"*.csv\"\n[location.expect]\nfrequency = \"daily\"\n"
        "by = \"07:30\"\nzone = \"Europe/London\"\n",
        l, l);
  }
  std::ofstream(w.folder() / "locations.toml") << locations;
  w.exec(
      "WITH RECURSIVE l(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM l WHERE k < 4), "
      "d(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM d WHERE j < 364) "
      "INSERT INTO expectation_event (location, due, state, detail, at) "
      "SELECT 'sftp-' || k, date('2026-01-01', '+' || j || ' days'), "
      "CASE WHEN (j + k) % 20 = 0 THEN 'missing' ELSE 'arrived' END, 'statement file', j "
      "FROM l, d ORDER BY j, k");
  w.exec("ANALYZE");
}

WorkspaceBuilder& workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto built = std::make_unique<WorkspaceBuilder>();
    fill(*built);
    return built;
  }();
  return *ws;
}

pelcro::AgentSession& session() {
  // 2026-12-15 at noon UTC, in London.
  static pelcro::AgentSession s = pelcro::bench::bench_session(
      workspace(),
      std::make_shared<pelcro::FixedClock>(
          pelcro::Instant{pelcro::parse_day("2026-12-15")->days * kDay + kDay / 2}),
      pelcro::certify::LocalZone::named("Europe/London"));
  return s;
}

pelcro::ReadResult read_close(const json& arguments) {
  pelcro::AgentSession& s = session();
  return pelcro::in_read_transaction(
      s.read_store, [&] { return pelcro::serve_read_tool(s, "read_close", arguments, {}); });
}

// ---- the baseline: the statements of one call, replayed through SQLite itself

// The statements one read_close call runs on the read-only connection, in order.
std::vector<Executed> statements_of(const json& arguments) {
  std::optional<pelcro::ReadResult> answer;
  auto executed = pelcro::bench::recorded_statements(session().read_store.native_handle(), nullptr,
                                                     [&] { answer = read_close(arguments); });
  if (!*answer) throw std::runtime_error(pelcro::describe_error(answer->error()));
  return executed;
}

const std::string& closed_call_line() {
  static const std::string line =
      pelcro::testing::tool_call(1, "read_close", {{"period", kClosed}});
  return line;
}

// The closed period's read_close served as the server serves it: the line read, the call
// gated, its ledger row written, the reply line written.
std::string served_reply() { return pelcro::bench::served_line(session(), closed_call_line()); }

[[gnu::noinline]] std::size_t serve_closed_call() { return served_reply().size(); }

// The reply line and the ledger row are the bytes the library's own writer gives for the same
// answer (the answer holds no fraction and no integer beyond 64 bits, so its text reads back
// and is written again unchanged).
void check_served_bytes() {
  const std::string reply = served_reply();
  const std::string line = reply.substr(0, reply.size() - 1);
  const json parsed = json::parse(line);
  const std::string rewritten = parsed.dump(-1, ' ', false, json::error_handler_t::replace);
  const json& result = parsed.at("result");
  const std::string answer =
      result.at("structuredContent").dump(-1, ' ', false, json::error_handler_t::replace);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(workspace().db(),
                     "SELECT response FROM agent_served ORDER BY rowid DESC LIMIT 1", -1, &stmt,
                     nullptr);
  std::string response;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    response.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  if (rewritten != line || result.at("content").at(0).at("text") != answer || response != answer) {
    throw std::runtime_error("the served bytes differ from the library's writing of the answer");
  }
}

// The statements that serving runs on both connections, in order.
std::vector<Executed> served_statements() {
  std::size_t replied = 0;
  auto executed = pelcro::bench::recorded_statements(session().read_store.native_handle(),
                                                     session().write_store.native_handle(),
                                                     [&] { replied = serve_closed_call(); });
  if (replied == 0) throw std::runtime_error("the served call gave no reply");
  return executed;
}

void call(benchmark::State& state, const json& arguments) {
  for (auto _ : state) {
    auto answer = read_close(arguments);
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->answer.dump());
  }
}

void replay(benchmark::State& state, const json& arguments) {
  Replay baseline(workspace().control_path(), statements_of(arguments));
  for (auto _ : state) benchmark::DoNotOptimize(baseline.run());
  state.counters["statements"] = static_cast<double>(baseline.statements());
}

void BM_ReadCloseOpenPeriod(benchmark::State& state) { call(state, json::object()); }
BENCHMARK(BM_ReadCloseOpenPeriod)->Unit(benchmark::kMillisecond);

void BM_Baseline_SqliteReadCloseOpenPeriod(benchmark::State& state) {
  replay(state, json::object());
}
BENCHMARK(BM_Baseline_SqliteReadCloseOpenPeriod)->Unit(benchmark::kMillisecond);

void BM_ReadCloseClosedPeriod(benchmark::State& state) { call(state, {{"period", kClosed}}); }
BENCHMARK(BM_ReadCloseClosedPeriod)->Unit(benchmark::kMillisecond);

void BM_Baseline_SqliteReadCloseClosedPeriod(benchmark::State& state) {
  replay(state, {{"period", kClosed}});
}
BENCHMARK(BM_Baseline_SqliteReadCloseClosedPeriod)->Unit(benchmark::kMillisecond);

void BM_ServedReadCloseClosedPeriod(benchmark::State& state) {
  session();  // the workspace is written before the first call
  for (auto _ : state) benchmark::DoNotOptimize(serve_closed_call());
}
BENCHMARK(BM_ServedReadCloseClosedPeriod)->Unit(benchmark::kMillisecond);

// The floor of the served call: its statements on both connections, the ledger row's insert
// with its bound answer text included.
Replay& served_floor() {
  static Replay floor = [] {
    check_served_bytes();
    return Replay(workspace().control_path(), served_statements());
  }();
  return floor;
}

[[gnu::noinline]] std::size_t replay_served_call(Replay& floor) { return floor.run(); }

void BM_Baseline_SqliteServedReadCloseClosedPeriod(benchmark::State& state) {
  Replay& floor = served_floor();
  for (auto _ : state) benchmark::DoNotOptimize(replay_served_call(floor));
  state.counters["statements"] = static_cast<double>(served_floor().statements());
}
BENCHMARK(BM_Baseline_SqliteServedReadCloseClosedPeriod)->Unit(benchmark::kMillisecond);

}  // namespace
