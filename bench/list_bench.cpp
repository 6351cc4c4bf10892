// The listing tools over large control databases: list_runs over a reconciliation with
// 100,000 runs (its first and its last page) and list_proposals over 10,000 proposals, each
// beside the sqlite3 command reading the same rows with the same statements; and the peak
// memory of a server process answering one list_proposals call over 10^3, 10^5 and 10^6
// proposals, beside the same server answering a ping and sqlite3 printing every proposal.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "agent/dispatcher.hpp"
#include "agent/session.hpp"
#include "bench_session.hpp"
#include "store/control_store.hpp"
#include "store/runs.hpp"
#include "store/transaction_scope.hpp"
#include "support/open_store.hpp"
#include "support/process.hpp"
#include "support/workspace_builder.hpp"

namespace {

using nlohmann::json;
using pelcro::testing::LineProcess;
using pelcro::testing::WorkspaceBuilder;

constexpr int kRuns = 100'000;
constexpr int kProposals = 10'000;

// The statements the tools run, written out for the command-line baseline.
const std::string kRunCount = "SELECT count(*) FROM run WHERE recon = 'bank'";
std::string run_page(int offset) {
  return fmt::format(
      "SELECT {} FROM run WHERE recon = 'bank' ORDER BY queued_at DESC, id DESC LIMIT 50 OFFSET "
      "{}",
      pelcro::kRunColumns, offset);
}
const std::string kProposalsAll =
    "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
    "p.evidence, p.base, p.fingerprint, p.made_at, d.kind, d.reason, d.by, d.at, d.outcome FROM "
    "agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE 1 = 1 ORDER BY p.id "
    "DESC";

// The proposal rows of a workspace: every kind of proposal, a third of them decided, one in a
// hundred a configuration proposal presented in its draft's conversation and answered there.
// The configuration proposals share 50 drafts, or one per 200 proposals in larger workspaces,
// so a draft's conversation stays as long as a person's would.
void add_proposals(WorkspaceBuilder& w, int count) {
  const int drafts = std::max(50, count / 200);
  // The schema a store of version 34 is sure to hold: no index on the decisions' proposal or
  // the turns' scope.
  w.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO agent_proposal (connection, session, client, kind, recon, target, request, "
      "evidence, base, fingerprint, made_at) "
      "SELECT CASE WHEN i % 3 = 0 THEN 'c2' ELSE 'c1' END, '0123456789abcdef', 'bench', "
      "CASE i % 4 WHEN 0 THEN 'match' WHEN 1 THEN 'explanation' WHEN 2 THEN 'configuration' "
      "ELSE 'run' END, 'bank', 'run-000001', "
      "CASE i % 4 "
      "WHEN 0 THEN '{{\"kind\":\"match\",\"run\":\"run-000001\",\"items\":[3,5,8],"
      "\"reason\":\"same invoice\"}}' "
      "WHEN 1 THEN '{{\"kind\":\"explanation\",\"run\":\"run-000001\",\"grouped_on\":\"reason\","
      "\"values\":[\"value_differs\"],\"text\":\"rounding\"}}' "
      "WHEN 2 THEN '{{\"kind\":\"configuration\",\"draft\":\"d' || (i % {1}) || '\","
      "\"changes\":[\"tolerance amount 0.01\"],\"note\":\"\"}}' "
      "ELSE '{{\"kind\":\"run\",\"recon\":\"bank\",\"note\":\"\"}}' END, "
      "'{{\"groups\":[{{\"id\":3,\"left\":\"10.00\",\"right\":\"10.01\"}}],\"total\":\"0.01\"}}', "
      "'{{\"config_hash\":\"cfg1\"}}', printf('fp%d', i), i * 1000000 FROM n",
      count, drafts));
  w.exec(
      "INSERT INTO agent_decision (proposal, kind, reason, by, at, outcome) "
      "SELECT id, CASE WHEN id % 100 = 2 THEN 'presented' WHEN id % 2 = 0 THEN 'accepted' "
      "ELSE 'rejected' END, NULL, 'ann', made_at + 1, "
      "CASE WHEN id % 100 = 2 THEN '{\"seq\":' || id || '}' ELSE '{}' END "
      "FROM agent_proposal WHERE id % 3 = 2 OR id % 100 = 2");
  w.exec(
      fmt::format("INSERT INTO chat_turn (scope, seq, at, by, kind, body) "
                  "SELECT 'draft:d' || (id % {}), id + 1, made_at + 2, 'ann', 'accepted', "
                  "'{{\"proposal\":' || id || '}}' FROM agent_proposal WHERE id % 100 = 2",
                  drafts));
}

WorkspaceBuilder& workspace() {
  static const std::unique_ptr<WorkspaceBuilder> ws = [] {
    auto built = std::make_unique<WorkspaceBuilder>();
    WorkspaceBuilder& w = *built;
    w.add_workspace("ws1", "Books");
    w.add_connection();
    w.add_connection({.id = "c2", .name = "Other"});
    w.add_recon("bank", "bank");
    w.add_recon_version("bank", 1);
    // The indexes a workspace of this size would have (the test schema has none); the tools
    // and the baseline read through the same ones.
    w.exec("CREATE INDEX run_recon_queued ON run (recon, queued_at, id)");
    w.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO run (id, state, config_hash, recon, origin, requested_by, queued_at, "
        "started_at, finished_at, cancel_requested, superseded_by, groups, matched, breaks) "
        "SELECT printf('run-%06d', i), CASE WHEN i % 10 = 0 THEN 'failed' ELSE 'done' END, "
        "'cfg1', 'bank', 'app', 'ann', i * 1000000, i * 1000000 + 1, i * 1000000 + 2, 0, "
        "CASE WHEN i < {0} THEN printf('run-%06d', i + 1) END, 1000, 990, 10 FROM n",
        kRuns));
    add_proposals(w, kProposals);
    return built;
  }();
  return *ws;
}

pelcro::AgentSession& session() {
  static pelcro::AgentSession s = pelcro::bench::bench_session(workspace());
  return s;
}

// One reading call as the gate makes it: inside its own read transaction.
void call_tool(benchmark::State& state, std::string_view tool, const json& arguments) {
  pelcro::AgentSession& s = session();
  for (auto _ : state) {
    auto answer = pelcro::in_read_transaction(
        s.read_store, [&] { return pelcro::serve_read_tool(s, tool, arguments, {}); });
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->answer.dump());
  }
}

// The sqlite3 command opening the same database read-only and printing the same rows.
void run_sqlite3(benchmark::State& state, const std::string& sql) {
  const std::string command =
      "sqlite3 -readonly '" + workspace().control_path().string() + "' \"" + sql + "\" 2>&1";
  std::size_t bytes = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    char buf[65536];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) bytes += got;
    if (pclose(pipe) != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_ListRuns(benchmark::State& state) {
  call_tool(state, "list_runs",
            {{"reconciliation", "bank"}, {"offset", state.range(0)}, {"limit", 50}});
}
BENCHMARK(BM_ListRuns)->Arg(0)->Arg(kRuns - 50)->Unit(benchmark::kMicrosecond);

void BM_Baseline_Sqlite3ListRuns(benchmark::State& state) {
  run_sqlite3(state, kRunCount + "; " + run_page(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Baseline_Sqlite3ListRuns)->Arg(0)->Arg(kRuns - 50)->Unit(benchmark::kMicrosecond);

void BM_ListProposals(benchmark::State& state) {
  call_tool(state, "list_proposals", {{"offset", state.range(0)}, {"limit", 50}});
}
BENCHMARK(BM_ListProposals)->Arg(0)->Arg(kProposals - 50)->Unit(benchmark::kMillisecond);

void BM_ListProposalsAccepted(benchmark::State& state) {
  call_tool(state, "list_proposals", {{"state", "accepted"}, {"mine", true}});
}
BENCHMARK(BM_ListProposalsAccepted)->Unit(benchmark::kMillisecond);

void BM_Baseline_Sqlite3ListProposals(benchmark::State& state) {
  run_sqlite3(state, kProposalsAll);
}
BENCHMARK(BM_Baseline_Sqlite3ListProposals)->Unit(benchmark::kMillisecond);

// ---- list_proposals over the stored proposals, beside its floor ----

const WorkspaceBuilder& proposals_workspace(int count);

// The session of each size, kept for the whole run.
pelcro::AgentSession& proposals_session(int count) {
  static std::map<int, std::unique_ptr<pelcro::AgentSession>> sessions;
  auto& s = sessions[count];
  if (!s) {
    s = std::make_unique<pelcro::AgentSession>(
        pelcro::bench::bench_session(proposals_workspace(count)));
  }
  return *s;
}

// What another connection commits before each call, out of the timing.
enum class Listing {
  // Nothing: the session has read and checked every row at a call before.
  Kept,
  // Every call reads every row, as a session's first call does.
  Anew,
  // Another session's served row.
  AfterServedRow,
  // A person's decision on a proposal the page does not show.
  AfterDecision,
};

// Another connection of the database, the application's or another agent session's.
struct OtherWriter {
  explicit OtherWriter(const WorkspaceBuilder& ws) {
    sqlite3_open_v2(ws.control_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;
  ~OtherWriter() { sqlite3_close(db); }

  void served_row() {
    sqlite3_exec(db,
                 "INSERT INTO agent_served (connection, session, tool, arguments, outcome, "
                 "response, rows, scanned, narrative, at) VALUES ('c2', 'fedcba9876543210', "
                 "'describe_workspace', '{}', 'served', '{}', 0, 0, 0, 1)",
                 nullptr, nullptr, nullptr);
  }
  // Decides the next proposal of the lower half that no one decided, which no first page shows.
  // Gives its id.
  sqlite3_int64 decision(sqlite3_int64 count) {
    static std::map<sqlite3_int64, sqlite3_int64> undecided;
    sqlite3_int64& next = undecided[count];
    do {
      if (++next > count / 2) next = 1;
    } while (next % 3 == 2 || next % 100 == 2);
    const std::string sql = fmt::format(
        "INSERT INTO agent_decision (proposal, kind, reason, by, at, outcome) VALUES ({}, "
        "'accepted', NULL, 'bob', 1, '{{}}')",
        next);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return next;
  }

  sqlite3* db = nullptr;
};

// The first page of 50 over `count` stored proposals, through the gate's two parts: the call's
// read transaction, then its step.
void list_stored_proposals(benchmark::State& state, Listing listing) {
  pelcro::AgentSession& s = proposals_session(static_cast<int>(state.range(0)));
  const WorkspaceBuilder& ws = proposals_workspace(static_cast<int>(state.range(0)));
  OtherWriter other(ws);
  const json arguments = {{"limit", 50}};
  const auto call = [&]() -> pelcro::ReadResult {
    auto prepared = pelcro::in_read_transaction(s.read_store, [&] {
      return pelcro::prepare_read_tool(s, "list_proposals", arguments, {});
    });
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return pelcro::finish_read_tool(std::move(*prepared));
  };
  if (auto first = call(); !first) {
    state.SkipWithError(pelcro::describe_error(first.error()).c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    switch (listing) {
      case Listing::Kept: break;
      case Listing::Anew: s.proposal_listing = {}; break;
      case Listing::AfterServedRow: other.served_row(); break;
      case Listing::AfterDecision: other.decision(state.range(0)); break;
    }
    state.ResumeTiming();
    auto answer = call();
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->answer.size());
  }
}
void BM_ListProposalsStored(benchmark::State& state) {
  list_stored_proposals(state, Listing::Kept);
}
void BM_ListProposalsStoredAnew(benchmark::State& state) {
  list_stored_proposals(state, Listing::Anew);
}
void BM_ListProposalsStoredAfterServedRow(benchmark::State& state) {
  list_stored_proposals(state, Listing::AfterServedRow);
}
void BM_ListProposalsStoredAfterDecision(benchmark::State& state) {
  list_stored_proposals(state, Listing::AfterDecision);
}

// The same SQLite calls made directly, in one process, nothing parsed. Anew (and after another
// connection's commit, which has every row read anew): the data version, every decision and
// then every proposal (each column read) and the conversation of each configuration proposal a
// person presented; then, as Kept: the data version, the rows above the highest id (none), each
// of the page's 50 proposals read by its id, with its conversation when presented, and the
// names of the page's two connections.
void raw_stored_proposals(benchmark::State& state, Listing listing) {
  const WorkspaceBuilder& ws = proposals_workspace(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  sqlite3* writer = nullptr;
  if (sqlite3_open_v2(ws.control_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open_v2(ws.control_path().c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK) {
    state.SkipWithError("sqlite3_open_v2 failed");
    return;
  }
  OtherWriter other(ws);
  const auto prepare = [&](sqlite3* on, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(on, sql, -1, &statement, nullptr);
    return statement;
  };
  std::size_t bytes = 0;
  const auto each_row = [&](sqlite3_stmt* statement, auto&& row) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        sqlite3_column_text(statement, c);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      }
      row(statement);
    }
    sqlite3_reset(statement);
  };
  sqlite3_stmt* name = prepare(
      db,
      "SELECT c.id, c.name, c.created_by, c.created_at, h.enabled, h.by, h.at FROM "
      "agent_connection c JOIN agent_connection_change h ON h.id = (SELECT id FROM "
      "agent_connection_change WHERE connection = c.id ORDER BY id DESC LIMIT 1) WHERE c.id = ?1 "
      "COLLATE BINARY ORDER BY c.created_at, c.id LIMIT 1");
  sqlite3_stmt* turns = prepare(
      db, "SELECT scope, seq, at, by, kind, body FROM chat_turn WHERE scope = ?1 ORDER BY seq");
  sqlite3_stmt* decisions = prepare(
      db,
      "SELECT rowid, CASE WHEN proposal = CAST(proposal AS NUMERIC) AND CAST(proposal AS NUMERIC) "
      "= CAST(CAST(proposal AS NUMERIC) AS INTEGER) THEN CAST(CAST(proposal AS NUMERIC) AS "
      "INTEGER) END, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, kind, reason, by, "
      "at, outcome FROM agent_decision WHERE rowid >= ?1 ORDER BY rowid");
  sqlite3_stmt* proposals = prepare(
      db,
      "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
      "p.evidence, p.base, p.fingerprint, p.made_at FROM agent_proposal p WHERE p.id <= ?1 ORDER "
      "BY p.id DESC");
  sqlite3_stmt* proposal_at = prepare(
      db,
      "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
      "p.evidence, p.base, p.fingerprint, p.made_at FROM agent_proposal p WHERE p.id = ?1");
  sqlite3_stmt* decision_at = prepare(
      db,
      "SELECT rowid, CASE WHEN proposal = CAST(proposal AS NUMERIC) AND CAST(proposal AS NUMERIC) "
      "= CAST(CAST(proposal AS NUMERIC) AS INTEGER) THEN CAST(CAST(proposal AS NUMERIC) AS "
      "INTEGER) END, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, kind, reason, by, "
      "at, outcome FROM agent_decision WHERE rowid = ?1");
  sqlite3_stmt* connection_of =
      prepare(db,
              "SELECT connection FROM agent_proposal WHERE id = ?1 AND typeof(connection) = "
              "'text'");
  sqlite3_stmt* added = prepare(
      db,
      "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
      "p.evidence, p.base, p.fingerprint, p.made_at FROM agent_proposal p WHERE p.id > ?1 ORDER "
      "BY p.id DESC");
  sqlite3_stmt* version = prepare(writer, "PRAGMA data_version");
  // The conversation of a presented proposal's row when it is a configuration request; `kind`
  // and `request` are the columns of its kind and its request.
  const auto conversation = [&](sqlite3_stmt* row, int kind, int request) {
    const auto* proposal_kind = sqlite3_column_text(row, kind);
    if (std::string_view(reinterpret_cast<const char*>(proposal_kind)) != "configuration") return;
    const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(row, request)));
    const std::size_t from = text.find(R"("draft":")") + 9;
    const std::string scope =
        "draft:" + std::string(text.substr(from, text.find('"', from) - from));
    sqlite3_bind_text(turns, 1, scope.c_str(), static_cast<int>(scope.size()), SQLITE_TRANSIENT);
    each_row(turns, [](sqlite3_stmt*) {});
  };
  const auto count = static_cast<sqlite3_int64>(state.range(0));
  // The page's decisions by their proposals, as the session keeps them.
  std::map<sqlite3_int64, sqlite3_int64> page_decisions;
  {
    sqlite3_stmt* of_page =
        prepare(db, "SELECT proposal, rowid FROM agent_decision WHERE proposal > ?1");
    sqlite3_bind_int64(of_page, 1, count - 50);
    while (sqlite3_step(of_page) == SQLITE_ROW) {
      page_decisions[sqlite3_column_int64(of_page, 0)] = sqlite3_column_int64(of_page, 1);
    }
    sqlite3_finalize(of_page);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (listing == Listing::AfterServedRow) other.served_row();
    if (listing == Listing::AfterDecision) other.decision(count);
    state.ResumeTiming();
    if (listing != Listing::Kept) {
      each_row(version, [](sqlite3_stmt*) {});
      // Which proposals were presented, by the decisions' pass; their requests by the proposals'.
      std::vector<sqlite3_int64> presented;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_bind_int64(decisions, 1, std::numeric_limits<sqlite3_int64>::min());
      each_row(decisions, [&](sqlite3_stmt* row) {
        const auto* kind = sqlite3_column_text(row, 12);
        if (kind != nullptr &&
            std::string_view(reinterpret_cast<const char*>(kind)) == "presented") {
          presented.push_back(sqlite3_column_int64(row, 1));
        }
      });
      std::sort(presented.begin(), presented.end());
      sqlite3_bind_int64(proposals, 1, std::numeric_limits<sqlite3_int64>::max());
      each_row(proposals, [&](sqlite3_stmt* row) {
        if (std::binary_search(presented.begin(), presented.end(), sqlite3_column_int64(row, 0))) {
          conversation(row, 4, 7);
        }
      });
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(added, 1, count);
    each_row(added, [](sqlite3_stmt*) {});
    each_row(version, [](sqlite3_stmt*) {});
    for (sqlite3_int64 id = count; id > count - 50; --id) {
      sqlite3_bind_int64(connection_of, 1, id);
      each_row(connection_of, [](sqlite3_stmt*) {});
    }
    for (const char* connection : {"c1", "c2"}) {
      sqlite3_bind_text(name, 1, connection, -1, SQLITE_STATIC);
      each_row(name, [](sqlite3_stmt*) {});
    }
    for (sqlite3_int64 id = count; id > count - 50; --id) {
      bool presented = false;
      if (auto decided = page_decisions.find(id); decided != page_decisions.end()) {
        sqlite3_bind_int64(decision_at, 1, decided->second);
        each_row(decision_at, [&](sqlite3_stmt* row) {
          const auto* kind = sqlite3_column_text(row, 12);
          presented = std::string_view(reinterpret_cast<const char*>(kind)) == "presented";
        });
      }
      sqlite3_bind_int64(proposal_at, 1, id);
      each_row(proposal_at, [&](sqlite3_stmt* row) {
        if (presented) conversation(row, 4, 7);
      });
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  for (sqlite3_stmt* statement : {name, turns, decisions, proposals, proposal_at, decision_at,
                                  connection_of, added, version}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  sqlite3_close(writer);
  benchmark::DoNotOptimize(bytes);
}
void BM_Baseline_SqliteProposalsStored(benchmark::State& state) {
  raw_stored_proposals(state, Listing::Kept);
}
void BM_Baseline_SqliteProposalsStoredAnew(benchmark::State& state) {
  raw_stored_proposals(state, Listing::Anew);
}
void BM_Baseline_SqliteProposalsStoredAfterServedRow(benchmark::State& state) {
  raw_stored_proposals(state, Listing::AfterServedRow);
}
void BM_Baseline_SqliteProposalsStoredAfterDecision(benchmark::State& state) {
  raw_stored_proposals(state, Listing::AfterDecision);
}

// 10^6 stored proposals take a while to write: run them with a filter naming 1000000.
void over_stored_proposals(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListProposalsStored)->Apply(over_stored_proposals);
BENCHMARK(BM_Baseline_SqliteProposalsStored)->Apply(over_stored_proposals);
BENCHMARK(BM_ListProposalsStoredAnew)->Apply(over_stored_proposals);
BENCHMARK(BM_Baseline_SqliteProposalsStoredAnew)->Apply(over_stored_proposals);
BENCHMARK(BM_ListProposalsStoredAfterServedRow)->Apply(over_stored_proposals);
BENCHMARK(BM_Baseline_SqliteProposalsStoredAfterServedRow)->Apply(over_stored_proposals);
BENCHMARK(BM_ListProposalsStoredAfterDecision)->Apply(over_stored_proposals);
BENCHMARK(BM_Baseline_SqliteProposalsStoredAfterDecision)->Apply(over_stored_proposals);

// ---- an application writer beside list_proposals ----

// The application's writer, in the rollback journal it keeps: every 50 ms it writes a run row
// and a comment in one "BEGIN IMMEDIATE" transaction, waiting at most 5 s for a lock, until
// stopped. Counts its commits and failures and keeps its longest wait, from BEGIN IMMEDIATE to
// its commit's end (its own writing to disk with it), and counts the waits past 100 ms.
class ApplicationWriter {
 public:
  explicit ApplicationWriter(const WorkspaceBuilder& ws) : path_(ws.control_path().string()) {
    thread_ = std::thread([this] { write(); });
  }
  ApplicationWriter(const ApplicationWriter&) = delete;
  ApplicationWriter& operator=(const ApplicationWriter&) = delete;
  ~ApplicationWriter() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void report(benchmark::State& state) {
    stop();
    state.counters["writer_longest_ms"] = static_cast<double>(longest_us_) / 1000.0;
    state.counters["writer_commits"] = static_cast<double>(commits_);
    state.counters["writer_failures"] = static_cast<double>(failures_);
    state.counters["writer_over_100ms"] = static_cast<double>(over_100ms_);
  }

 private:
  void write() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    static std::atomic<long> written_runs = 0;
    auto tick = std::chrono::steady_clock::now();
    while (!stop_) {
      tick += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(tick);
      const auto began = std::chrono::steady_clock::now();
      const std::string run = fmt::format("writer-{}", ++written_runs);
      const std::string sql = fmt::format(
          "INSERT INTO run (id, state, config_hash, recon, origin, requested_by, queued_at) "
          "VALUES ('{0}', 'queued', 'cfg1', 'bank', 'app', 'ann', 1); "
          "INSERT INTO comment (run, group_id, body, author, written_at) "
          "VALUES ('{0}', 1, 'looked at', 'ann', 1)",
          run);
      bool written = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (!written) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - began)
                                                .count());
      longest_us_ = std::max<long>(longest_us_, waited);
      if (waited > 100'000) ++over_100ms_;
      ++(written ? commits_ : failures_);
    }
    sqlite3_close(db);
  }

  std::string path_;
  std::atomic<bool> stop_ = false;
  std::atomic<long> commits_ = 0;
  std::atomic<long> failures_ = 0;
  std::atomic<long> longest_us_ = 0;
  std::atomic<long> over_100ms_ = 0;
  std::thread thread_;
};

// The sizes, and 40 calls (or spans of 1.5 s, alone) in real time.
void beside_the_writer(benchmark::internal::Benchmark* bench) {
  bench->Arg(100'000)->Arg(400'000)->Arg(800'000)->Iterations(40)->UseRealTime();
  bench->Unit(benchmark::kMillisecond);
}

// The application's writer beside a session paging list_proposals over 10^5, 4*10^5 and
// 8*10^5 stored proposals. The session's first call reads every row, and so does every tenth
// call after it (its kept rows put aside); the others page through them 50 at a time. Beside
// the writer's counters, the longest of the calls' own read transactions
// (call_transaction_longest_ms); the reading of every row holds its snapshots 20 ms each.
void BM_WriterBesideListProposals(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const WorkspaceBuilder& ws = proposals_workspace(count);
  pelcro::AgentSession& s = proposals_session(count);
  s.proposal_listing = {};
  ApplicationWriter writer(ws);
  std::chrono::steady_clock::duration longest{};
  int call = 0;
  for (auto _ : state) {
    if (call % 10 == 0) s.proposal_listing = {};
    const json arguments = {{"limit", 50}, {"offset", (call % 10) * 50}};
    ++call;
    const auto began = std::chrono::steady_clock::now();
    auto prepared = pelcro::in_read_transaction(s.read_store, [&] {
      return pelcro::prepare_read_tool(s, "list_proposals", arguments, {});
    });
    longest = std::max(longest, std::chrono::steady_clock::now() - began);
    auto answer = prepared ? pelcro::finish_read_tool(std::move(*prepared))
                           : pelcro::ReadResult(std::unexpected(std::move(prepared.error())));
    if (!answer) {
      state.SkipWithError(pelcro::describe_error(answer.error()).c_str());
      break;
    }
  }
  writer.report(state);
  state.counters["call_transaction_longest_ms"] =
      std::chrono::duration<double, std::milli>(longest).count();
}
BENCHMARK(BM_WriterBesideListProposals)->Apply(beside_the_writer);

// Its floor: the writer alone on the same workspace for 60 s, no session beside it.
void BM_Baseline_WriterAlone(benchmark::State& state) {
  const WorkspaceBuilder& ws = proposals_workspace(static_cast<int>(state.range(0)));
  ApplicationWriter writer(ws);
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  writer.report(state);
}
BENCHMARK(BM_Baseline_WriterAlone)->Apply(beside_the_writer);

// ---- peak memory ----

// A workspace of `count` proposals, built once per size for the whole run.
const WorkspaceBuilder& proposals_workspace(int count) {
  static std::map<int, std::unique_ptr<WorkspaceBuilder>> built;
  auto& ws = built[count];
  if (!ws) {
    ws = std::make_unique<WorkspaceBuilder>();
    ws->add_workspace("ws1", "Books");
    ws->add_connection();
    ws->add_connection({.id = "c2", .name = "Other"});
    add_proposals(*ws, count);
  }
  return *ws;
}

// One fresh process per size: its peak is the figure, so one run of each suffices.
void over_proposal_counts(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

void report_peak(benchmark::State& state, std::uint64_t bytes) {
  state.counters["peak_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A fresh server process answering one message: the most memory it held resident by then.
void server_peak(benchmark::State& state, const std::string& message) {
  const WorkspaceBuilder& ws = proposals_workspace(static_cast<int>(state.range(0)));
  std::uint64_t peak = 0;
  for (auto _ : state) {
    LineProcess server(PELCRO_MCP_BINARY,
                       {"--workspace", ws.folder().string(), "--connection", "c1"});
    server.send(message);
    const std::string reply = server.receive();
    if (reply.find("\"isError\":true") != std::string::npos ||
        reply.find("\"error\"") != std::string::npos) {
      state.SkipWithError(reply.c_str());
      return;
    }
    peak = std::max(peak, server.peak_rss_bytes());
    server.finish();
  }
  report_peak(state, peak);
}

void BM_ListProposalsPeakMemory(benchmark::State& state) {
  server_peak(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                     R"({"name":"list_proposals","arguments":{"limit":50}}})");
}
BENCHMARK(BM_ListProposalsPeakMemory)->Apply(over_proposal_counts);

void BM_Baseline_PingPeakMemory(benchmark::State& state) {
  server_peak(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
}
BENCHMARK(BM_Baseline_PingPeakMemory)->Apply(over_proposal_counts);

// sqlite3 stepping through every proposal row (printed to /dev/null), then showing its own
// high-water mark through a shell it starts.
void BM_Baseline_Sqlite3ProposalsPeakMemory(benchmark::State& state) {
  const WorkspaceBuilder& ws = proposals_workspace(static_cast<int>(state.range(0)));
  const std::string command = "sqlite3 -readonly '" + ws.control_path().string() +
                              "' '.output /dev/null' \"" + kProposalsAll +
                              "\" '.output stdout' '.shell grep VmHWM /proc/$PPID/status'";
  std::uint64_t peak = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    unsigned long long kib = 0;
    if (std::fscanf(pipe, " VmHWM: %llu", &kib) != 1) kib = 0;
    pclose(pipe);
    peak = std::max<std::uint64_t>(peak, kib * 1024);
  }
  report_peak(state, peak);
}
BENCHMARK(BM_Baseline_Sqlite3ProposalsPeakMemory)->Apply(over_proposal_counts);

}  // namespace
