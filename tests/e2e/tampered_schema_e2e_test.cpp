// A control store whose schema or rows were changed by another program: the ledger's writes
// delete or rewrite none of the application's rows, nothing in the schema runs code on a read
// or a write, and a statement that runs long or asks for much memory fails its call alone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "server_binary.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPastDeadline =
    "a statement on the control store was still running at this call's deadline, so it was "
    "stopped and this call has no answer";
constexpr const char* kPastHeapBound =
    "a statement on the control store needed more than the 512 MiB of memory SQLite may hold, so "
    "it was stopped and this call has no answer";

// Every row of every table, byte for byte, up to the last row each table held when taken.
class StoredRows {
 public:
  explicit StoredRows(WorkspaceBuilder& ws) : last_(last_rows(ws)), text_(rows_up_to(ws, last_)) {}
  // The same rows as they are now; rows added since are not taken.
  std::string now(WorkspaceBuilder& ws) const { return rows_up_to(ws, last_); }
  const std::string& then() const { return text_; }

 private:
  using Last = std::map<std::string, std::int64_t>;

  static void each_row(WorkspaceBuilder& ws, const std::string& sql,
                       const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(ws.db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(ws.db()));
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
  }

  static Last last_rows(WorkspaceBuilder& ws) {
    Last last;
    std::vector<std::string> tables;
    each_row(ws, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
             [&](sqlite3_stmt* s) {
               tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
             });
    for (const auto& table : tables) {
      last[table] = ws.scalar("SELECT coalesce(max(rowid), 0) FROM \"" + table + "\"");
    }
    return last;
  }

  static std::string rows_up_to(WorkspaceBuilder& ws, const Last& last) {
    std::string text;
    for (const auto& [table, rowid] : last) {
      text += table + ":\n";
      each_row(ws,
               "SELECT * FROM \"" + table + "\" WHERE rowid <= " + std::to_string(rowid) +
                   " ORDER BY rowid",
               [&](sqlite3_stmt* s) {
                 for (int c = 0; c < sqlite3_column_count(s); ++c) {
                   const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, c));
                   text += std::to_string(sqlite3_column_type(s, c)) + "|";
                   if (bytes != nullptr) text.append(bytes, sqlite3_column_bytes(s, c));
                   text += "|";
                 }
                 text += "\n";
               });
    }
    return text;
  }

  Last last_;
  std::string text_;
};

// Declares `table` again as the application's schema does, with `from` in its text replaced
// by `to`, keeping its rows (the way SQLite's documentation changes a table's declaration).
void redeclare(WorkspaceBuilder& ws, const std::string& table, const std::string& from,
               const std::string& to) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(ws.db(), "SELECT sql FROM sqlite_schema WHERE name = ?1", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("no table " + table);
  std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  const auto at = sql.find(from);
  if (at == std::string::npos) throw std::runtime_error(from + " is not in " + table);
  sql.replace(at, from.size(), to);
  sql.replace(0, ("CREATE TABLE " + table).size(), "CREATE TABLE " + table + "_redeclared");
  ws.exec(sql + "; INSERT INTO " + table + "_redeclared SELECT * FROM " + table + "; DROP TABLE " +
          table + "; ALTER TABLE " + table + "_redeclared RENAME TO " + table);
}

// "UNIQUE ({column}) ON CONFLICT REPLACE" added to the table's constraints.
void replace_on_conflict(WorkspaceBuilder& ws, const std::string& table,
                         const std::string& column) {
  redeclare(ws, table, "\n)", ",\n  UNIQUE (" + column + ") ON CONFLICT REPLACE\n)");
}

class TamperedStore : public ::testing::Test {
 protected:
  TamperedStore() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection({.limits = ConnectionLimits{.max_seconds = 2}});
    ws.add_recon("r1", "bank");
    ws.add_recon("r2", "cards");
    for (const char* run : {"run-1", "run-2", "run-3"}) ws.add_run({.id = run});
    ws.insert("agent_served", {{"connection", "c1"},
                               {"session", "0123456789abcdef"},
                               {"tool", "list_runs"},
                               {"arguments", "{}"},
                               {"outcome", "served"},
                               {"response", "{}"},
                               {"at", 1}});
  }
  LineProcess serve() {
    return LineProcess(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  }
  WorkspaceBuilder ws;
};

// What a change to the schema makes of a session that writes every ledger table it can: the
// start-up line that refuses the store, or the error of its first served call (none when it is
// served).
struct SchemaCase {
  std::string name;
  std::function<void(WorkspaceBuilder&)> change;
  std::optional<std::string> refused{};     // the objects the start-up line names
  std::optional<std::string> call_error{};  // the first call's error, when it is served
};
void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

class SchemaChange : public TamperedStore, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(SchemaChange, LeavesTheApplicationsRowsAsTheyWere) {
  const SchemaCase& c = GetParam();
  c.change(ws);
  const StoredRows before(ws);
  const auto result = run_process(
      kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"},
      tool_call(1, "list_reconciliations") +
          tool_call(2, "begin_investigation", {{"question", "why the gap?"}}) +
          tool_call(3, "list_runs", {{"reconciliation", "r1"}}) +
          tool_call(4, "conclude_investigation",
                    {{"investigation", 1}, {"reached", false}, {"conclusion", "no time"}}) +
          request(5, "ping"),
      {.seconds = static_cast<unsigned>(kHangWait.count())});
  EXPECT_EQ(before.now(ws), before.then());
  if (c.refused) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "pelcro-mcp: the control store holds what schema version 34 does not "
              "define (" +
                  *c.refused + "), so nothing is served from it\n");
    EXPECT_EQ(result.out, "");
    return;
  }
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // A ping may be answered while a call runs, so the replies are taken by their ids.
  std::map<int, json> by_id;
  for (const json& line : replies(result.out)) by_id[line.value("id", 0)] = line;
  ASSERT_EQ(by_id.size(), 5u) << result.out;
  const json& first = by_id[1]["result"];
  EXPECT_EQ(first["isError"], c.call_error.has_value()) << first;
  if (c.call_error) {
    EXPECT_EQ(first["content"][0]["text"], *c.call_error);
  }
  for (int id = 2; id < 5; ++id) EXPECT_TRUE(by_id[id].contains("result")) << by_id[id];
  EXPECT_EQ(by_id[5], (json{{"jsonrpc", "2.0"}, {"id", 5}, {"result", json::object()}}));
}

std::vector<SchemaCase> schema_cases() {
  // Each ledger table with a column its rows share, made to replace on conflict and given a
  // foreign key that acts when a replaced row goes.
  const std::vector<std::pair<std::string, std::string>> ledger = {
      {"agent_investigation", "connection"},
      {"agent_investigation_end", "by"},
      {"agent_served", "connection"},
      {"agent_proposal", "connection"},
      {"audit_event", "actor"}};
  std::vector<SchemaCase> cases;
  for (const auto& [table, column] : ledger) {
    for (const auto& [action, word, from] :
         {std::tuple{"ON DELETE CASCADE", "cascading", "run"},
          std::tuple{"ON DELETE SET NULL ON UPDATE SET NULL", "setting_null", "recon"}}) {
      cases.push_back(SchemaCase{
          .name = std::string(word) + "_onto_" + table,
          .change =
              [table, column, action, from](WorkspaceBuilder& ws) {
                replace_on_conflict(ws, table, column);
                ws.exec(std::string("ALTER TABLE ") + from + " ADD COLUMN owner REFERENCES " +
                        table + " (" + column + ") " + action);
              },
          .refused = std::string("foreign key “owner” on ") + from + " onto " + table});
    }
  }
  cases.push_back(SchemaCase{
      .name = "replacing_on_conflict_alone",
      .change = [](WorkspaceBuilder& ws) { replace_on_conflict(ws, "agent_served", "connection"); },
      .call_error = "UNIQUE constraint failed: agent_served.connection"});
  cases.push_back(
      SchemaCase{.name = "not_null_replaced_by_a_default",
                 .change =
                     [](WorkspaceBuilder& ws) {
                       redeclare(ws, "agent_served", "investigation /* INTEGER */",
                                 "investigation INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 999");
                     },
                 .call_error = "NOT NULL constraint failed: agent_served.investigation"});
  cases.push_back(
      SchemaCase{.name = "an_expression_index",
                 .change =
                     [](WorkspaceBuilder& ws) {
                       ws.exec("CREATE INDEX heavy ON agent_served (hex(zeroblob(1000000)))");
                     },
                 .refused = "expression index “heavy” on agent_served"});
  cases.push_back(SchemaCase{
      .name = "a_partial_index",
      .change =
          [](WorkspaceBuilder& ws) {
            ws.exec(
                "CREATE INDEX some ON agent_served (tool) WHERE length(hex(zeroblob(1000000)))");
          },
      .refused = "partial index “some” on agent_served"});
  cases.push_back(SchemaCase{
      .name = "a_generated_column",
      .change =
          [](WorkspaceBuilder& ws) {
            ws.exec("ALTER TABLE agent_connection ADD COLUMN pad AS (hex(zeroblob(1000000)))");
          },
      .refused = "generated column “pad” on agent_connection"});
  cases.push_back(SchemaCase{.name = "a_plain_index_is_kept", .change = [](WorkspaceBuilder& ws) {
                               ws.exec("CREATE INDEX by_tool ON agent_served (tool, at)");
                             }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Declarations, SchemaChange, ::testing::ValuesIn(schema_cases()),
                         CaseName{});

// CHECK constraints are the application's to declare: one that asks for 600 MB on every
// ledger write meets SQLite's heap bound, which fails the call alone.
TEST_F(TamperedStore, ACheckThatAllocatesFailsTheCallWithinTheHeapBound) {
  redeclare(ws, "agent_served", "\n)",
            ",\n  CHECK (id = 1 OR length(hex(zeroblob(300000000))) > 0)\n)");
  const StoredRows before(ws);
  LineProcess server = serve();
  server.send(tool_call_message(1, "list_reconciliations"));
  const auto reply = server.receive_within(kHangWait);
  ASSERT_TRUE(reply);
  const json failed = json::parse(*reply);
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], kPastHeapBound);
  const std::uint64_t peak = server.peak_rss_bytes();
  if (peak != 0) {
    EXPECT_LT(peak, std::uint64_t{700} << 20);
  }
  server.send(request_message(2, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 2);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(before.now(ws), before.then());
}

// A call made slow by the rows alone: every call's connection check reads each connection's
// latest change, which a store of 60,000 connections makes about 3.6e9 row visits (minutes).
// It ends at the connection's 2 s with its sentence, and the session goes on.
TEST_F(TamperedStore, AStatementSlowByItsRowsEndsAtTheCallsDeadline) {
  LineProcess server = serve();
  server.send(tool_call_message(1, "describe_workspace"));
  EXPECT_EQ(json::parse(server.receive())["result"]["isError"], false);
  ws.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
      "INSERT INTO agent_connection (id, name, created_by, created_at) "
      "SELECT 'x' || i, 'other', 'ann', i FROM n;"
      "INSERT INTO agent_connection_change (connection, enabled, by, at) "
      "SELECT id, 1, 'ann', 1 FROM agent_connection WHERE id LIKE 'x%'");
  const auto sent = std::chrono::steady_clock::now();
  server.send(tool_call_message(2, "describe_workspace"));
  const auto reply = server.receive_within(kHangWait);
  ASSERT_TRUE(reply) << "the call did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s + kPastTheBound);
  const json stopped = json::parse(*reply);
  EXPECT_EQ(stopped["result"]["isError"], true);
  EXPECT_EQ(stopped["result"]["content"][0]["text"], kPastDeadline);
  server.send(request_message(3, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 3);
  ws.exec(
      "DELETE FROM agent_connection_change WHERE connection LIKE 'x%';"
      "DELETE FROM agent_connection WHERE id LIKE 'x%'");
  server.send(tool_call_message(4, "describe_workspace"));
  EXPECT_EQ(json::parse(server.receive())["result"]["isError"], false);
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace pelcro::testing
