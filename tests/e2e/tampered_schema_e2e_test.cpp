// A control store whose schema or rows were changed by another program: the ledger's writes
// delete or rewrite none of the application's rows, nothing in the schema runs code on a read
// or a write, and a statement that runs long or asks for much memory fails its call alone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "server_binary.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/review_rows.hpp"
#include "support/run_record_writer.hpp"
#include "support/staging_rows.hpp"
#include "support/stored_rows.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPastDeadline =
    "a statement on the control store was still running at this call's deadline, so it was "
    "stopped and this call has no answer";
// A ledger row whose CHECK or DEFAULT builds a value longer than the row may take, its counts
// as numbers_as_n shows them.
constexpr const char* kBuiltPast =
    "writing a row into control.sqlite's agent_served made a value longer than the N,N,N bytes "
    "a row of N bytes may take, so nothing was written and this call has no answer: the table "
    "declares more than schema version N does (a column's default, or a CHECK constraint, that "
    "builds more than the row); restore control.sqlite from a backup of the workspace";

// The sentence of a ledger row a table's constraint refused, SQLite's words inside it.
std::string refused_row(const std::string& table, const std::string& words) {
  return "control.sqlite's " + table + " refused the server's row (" + words +
         "), so nothing was written and this call has no answer: the table declares a "
         "constraint schema version 34 does not; restore control.sqlite from a backup of the "
         "workspace";
}

// "UNIQUE ({column}) ON CONFLICT REPLACE" added to the table's constraints.
void replace_on_conflict(WorkspaceBuilder& ws, const std::string& table,
                         const std::string& column) {
  redeclare(ws, table, "\n)", ",\n  UNIQUE (" + column + ") ON CONFLICT REPLACE\n)");
}

std::string numbers_as_n(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      out += text[i];
      continue;
    }
    out += 'N';
    while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
  }
  return out;
}

// A served call of an earlier session, which every ledger write must leave as it is.
void add_earlier_served_row(WorkspaceBuilder& ws) {
  ws.insert("agent_served", {{"connection", "c1"},
                             {"session", "0123456789abcdef"},
                             {"tool", "list_runs"},
                             {"arguments", "{}"},
                             {"outcome", "served"},
                             {"response", "{}"},
                             {"at", 1}});
}

class TamperedStore : public ::testing::Test {
 protected:
  TamperedStore() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
    ws.add_recon("r1", "bank");
    ws.add_recon("r2", "cards");
    for (const char* run : {"run-1", "run-2", "run-3"}) ws.add_run({.id = run});
    add_earlier_served_row(ws);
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
      .call_error =
          refused_row("agent_served", "UNIQUE constraint failed: agent_served.connection")});
  cases.push_back(SchemaCase{
      .name = "not_null_replaced_by_a_default",
      .change =
          [](WorkspaceBuilder& ws) {
            redeclare(ws, "agent_served", "investigation /* INTEGER */",
                      "investigation INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 999");
          },
      .call_error =
          refused_row("agent_served", "NOT NULL constraint failed: agent_served.investigation")});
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
// ledger write builds a value past what the row may take, which fails the call alone, well
// within SQLite's heap bound.
TEST_F(TamperedStore, ACheckThatAllocatesFailsTheCallWithinTheRowsBound) {
  redeclare(ws, "agent_served", "\n)",
            ",\n  CHECK (tool IS NULL OR length(hex(zeroblob(300000000))) > 0)\n)");
  const StoredRows before(ws);
  LineProcess server = serve();
  server.send(tool_call_message(1, "list_reconciliations"));
  const auto reply = server.receive_within(kHangWait);
  ASSERT_TRUE(reply);
  const json failed = json::parse(*reply);
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(numbers_as_n(failed["result"]["content"][0]["text"]), kBuiltPast);
  const std::uint64_t peak = server.peak_rss_bytes();
  if (peak != 0) {
    EXPECT_LT(peak, std::uint64_t{700} << 20);
  }
  server.send(request_message(2, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 2);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(before.now(ws), before.then());
}

// A statement a call runs that the store's rows alone make slow: open_break asks of each of the
// item's comments whether another replaces it, and comment has no index on what a comment
// replaces, so 2 * 10^5 comments on one item are 4 * 10^10 rows read, minutes on any machine.
// The call ends at the connection's seconds with the sentence and the session goes on; once
// they are gone the item opens as usual. The connection's seconds are read at each call: the
// ordinary calls have 900 s, so no load on the machine ends them, and only the slow one is held
// to a few seconds.
TEST_F(TamperedStore, AStatementSlowByItsRowsEndsAtTheCallsDeadline) {
  constexpr auto kSeconds = 10s;
  const auto allow = [&](std::chrono::seconds seconds) {
    ws.exec("UPDATE agent_connection_limit SET max_seconds = " + std::to_string(seconds.count()) +
            " WHERE connection = 'c1'");
  };
  const RunDescription run = review_run("run-4");
  ws.add_run(done_run_row(run));
  write_run_record(ws.folder(), run);
  write_run_results(ws.folder(), run);
  const json open = {{"run", "run-4"}, {"item", 1}};
  allow(900s);
  LineProcess server = serve();
  server.send(tool_call_message(1, "open_break", open));
  const json opened = json::parse(server.receive());
  EXPECT_EQ(opened["result"]["isError"], false) << opened.dump();
  allow(kSeconds);
  ws.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
      "INSERT INTO comment (run, group_id, body, author, written_at) "
      "SELECT 'run-4', 1, 'asked the bank', 'ann', i FROM n");
  const auto sent = std::chrono::steady_clock::now();
  server.send(tool_call_message(2, "open_break", open));
  const auto reply = server.receive_within(kHangWait);
  ASSERT_TRUE(reply) << "the call did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kSeconds + kPastTheBound);
  const json stopped = json::parse(*reply);
  EXPECT_EQ(stopped["result"]["isError"], true);
  EXPECT_EQ(stopped["result"]["content"][0]["text"], kPastDeadline);
  server.send(request_message(3, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 3);
  ws.exec("DELETE FROM comment WHERE run = 'run-4'");
  allow(900s);
  server.send(tool_call_message(4, "open_break", open));
  const json reopened = json::parse(server.receive());
  EXPECT_EQ(reopened["result"]["isError"], false) << reopened.dump();
  EXPECT_EQ(server.finish(), 0);
}

// What a ledger table declared otherwise than schema 34 makes of the server's row: the call
// fails with a sentence naming control.sqlite's table, every time, and the session goes on;
// nothing of the application's is changed, and the file grows by no more than the row may.
struct LedgerCase {
  std::string name;
  std::function<void(WorkspaceBuilder&)> change;
  std::string tool;
  json arguments;
  std::string sentence;  // with every number in it written as N
};
void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

// The text with each run of digits written as N, so a sentence that counts a row's bytes
// compares as its words.

class ALedgerTable : public ::testing::TestWithParam<LedgerCase> {
 protected:
  ALedgerTable() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
    ws.insert("staged_dataset", staged_dataset_row("d-bank", "bank"));
    ws.add_recon("r1", "r1");
    ws.add_recon_version("r1", 1, {"d-bank"}, "match on id");
    add_earlier_served_row(ws);
  }
  WorkspaceBuilder ws;
};

// What a ledger row may grow the file by beyond its own bytes, and some room for the bytes
// themselves.
constexpr std::uintmax_t kRowRoom = std::uintmax_t{2} << 20;

TEST_P(ALedgerTable, FailsEachCallNamingTheTableAndTheFileStaysBounded) {
  const LedgerCase& c = GetParam();
  c.change(ws);
  const StoredRows before(ws);
  const std::uintmax_t size = std::filesystem::file_size(ws.control_path());
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  for (int id : {1, 2}) {
    server.send(tool_call_message(id, c.tool, c.arguments));
    const auto reply = server.receive_within(120s);
    ASSERT_TRUE(reply) << "call " << id << " did not end";
    const json failed = json::parse(*reply);
    EXPECT_EQ(failed["result"]["isError"], true) << failed;
    EXPECT_EQ(numbers_as_n(failed["result"]["content"][0]["text"]), c.sentence);
    EXPECT_LE(std::filesystem::file_size(ws.control_path()), size + kRowRoom);
  }
  server.send(request_message(3, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 3);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(before.now(ws), before.then());
  EXPECT_LE(std::filesystem::file_size(ws.control_path()), size + kRowRoom);
}

// agent_served given one more column, `pad`, first without a default (the rows it holds keep
// NULL there), then with `default_sql`.
std::function<void(WorkspaceBuilder&)> padded_with(std::string default_sql) {
  return [default_sql](WorkspaceBuilder& ws) {
    redeclare(ws, "agent_served", "\n)", ",\n  pad BLOB\n)");
    redeclare(ws, "agent_served", "pad BLOB", "pad BLOB DEFAULT (" + default_sql + ")");
  };
}

const std::string kGrownPast =
    "writing a row into control.sqlite's agent_served would have grown the file by more than "
    "the N,N,N bytes a row of N bytes may take, so nothing was written and this call has no "
    "answer: the table declares more than schema version N does (a column's default, or an "
    "index, that writes more than the row); restore control.sqlite from a backup of the "
    "workspace";

std::string id_not_row_id(const std::string& table) {
  return "control.sqlite's " + table +
         ".id is not the row id SQLite gave the server's new row (the column is declared "
         "otherwise than INTEGER PRIMARY KEY), so the row was not kept and this call has no "
         "answer; restore control.sqlite from a backup of the workspace";
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, ALedgerTable,
    ::testing::Values(
        LedgerCase{"a_zeroblob_default", padded_with("zeroblob(500000000)"), "describe_workspace",
                   json::object(), kBuiltPast},
        LedgerCase{"a_randomblob_default", padded_with("randomblob(200000000)"),
                   "describe_workspace", json::object(), kBuiltPast},
        // Many values each within what the row may take, held by the file's bound.
        LedgerCase{"a_default_within_the_row_written_twice_by_an_index",
                   [](WorkspaceBuilder& ws) {
                     padded_with("zeroblob(1000000)")(ws);
                     ws.exec("CREATE INDEX by_pad ON agent_served (pad)");
                   },
                   "describe_workspace", json::object(), kGrownPast},
        LedgerCase{"a_check_that_refuses_every_row",
                   [](WorkspaceBuilder& ws) {
                     ws.exec("DELETE FROM agent_served");
                     redeclare(ws, "agent_served", "\n)", ",\n  CHECK (0)\n)");
                   },
                   "describe_workspace", json::object(),
                   numbers_as_n(refused_row("agent_served", "CHECK constraint failed: 0"))},
        LedgerCase{"an_autoincrement_at_its_last_id",
                   [](WorkspaceBuilder& ws) {
                     redeclare(ws, "agent_served", "(\n",
                               "(\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n");
                     ws.exec(
                         "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = "
                         "'agent_served'");
                   },
                   "describe_workspace", json::object(),
                   "control.sqlite's agent_served has given out its last row id (N) by "
                   "AUTOINCREMENT, so no row can be added to it and this call has no answer "
                   "(database or disk is full); restore control.sqlite from a backup of the "
                   "workspace"},
        LedgerCase{"a_proposal_id_that_is_not_the_row_id",
                   [](WorkspaceBuilder& ws) {
                     redeclare(ws, "agent_proposal", "id INTEGER PRIMARY KEY",
                               "id INT PRIMARY KEY");
                   },
                   "request_run", json{{"reconciliation", "r1"}}, id_not_row_id("agent_proposal")},
        LedgerCase{"an_investigation_id_that_is_not_the_row_id",
                   [](WorkspaceBuilder& ws) {
                     redeclare(ws, "agent_investigation", "id INTEGER PRIMARY KEY",
                               "id INT PRIMARY KEY");
                   },
                   "begin_investigation", json{{"question", "why the gap?"}},
                   id_not_row_id("agent_investigation")}),
    CaseName{});

// A CHECK agent_served declares whose every term would take a good part of a second: the call
// ends within its second and the five a ledger row may take, naming what the table declares,
// and a ping sent while the row is written is answered.
TEST(ASlowLedgerRow, EndsWithinItsBoundAndLeavesPingsAnswered) {
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  ConnectionLimits limits;
  limits.max_seconds = 1;
  ws.add_connection({.limits = limits});
  std::string terms = "length(hex(randomblob(50000000))) > 0";
  for (int term = 1; term < 400; ++term) terms += " AND length(hex(randomblob(50000000))) > 0";
  redeclare(ws, "agent_served", "\n)", ",\n  CHECK (" + terms + ")\n)");
  TestSignalPipe signal;
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  const auto began = std::chrono::steady_clock::now();
  server.send(tool_call_message(1, "describe_workspace", json::object()));
  ASSERT_TRUE(signal.next("ledger row")) << "the row was never written";
  server.send(request_message(2, "ping"));
  std::map<int, json> replies;
  for (int reply = 0; reply < 2; ++reply) {
    const auto line = server.receive_within(kHangWait);
    ASSERT_TRUE(line) << "reply " << reply << " never came";
    const json read = json::parse(*line);
    replies[read["id"].get<int>()] = read;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s + 5s + 1s + kPastTheBound);
  ASSERT_TRUE(replies.contains(1) && replies.contains(2));
  EXPECT_EQ(replies[1]["result"]["isError"], true);
  EXPECT_EQ(numbers_as_n(replies[1]["result"]["content"][0]["text"]),
            "writing a row into control.sqlite's agent_served made a value longer than the "
            "N,N,N bytes a row of N bytes may take, so nothing was written and this call has no "
            "answer: the table declares more than schema version N does (a column's default, "
            "or a CHECK constraint, that builds more than the row); restore control.sqlite from "
            "a backup of the workspace");
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM agent_served"), 0);
  EXPECT_EQ(server.finish(), 0);
}

// A row that fits is written as before, whatever the table's other columns hold by default.
TEST_F(TamperedStore, ASmallDefaultIsWrittenWithTheRow) {
  redeclare(ws, "agent_served", "\n)", ",\n  pad BLOB\n)");
  redeclare(ws, "agent_served", "pad BLOB", "pad BLOB DEFAULT (zeroblob(1000))");
  const auto result =
      run_process(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"},
                  tool_call(1, "describe_workspace"), {.seconds = 60});
  ASSERT_EQ(replies(result.out).size(), 1u) << result.err;
  EXPECT_EQ(replies(result.out)[0]["result"]["isError"], false);
  EXPECT_EQ(ws.scalar("SELECT length(pad) FROM agent_served ORDER BY rowid DESC LIMIT 1"), 1000);
}

// Twelve triggers with names of a million characters: the start-up line names the first ten,
// each cut at 200 characters with the mark that it goes on, and counts the rest.
TEST_F(TamperedStore, LongObjectNamesAreCutInTheStartUpLine) {
  const std::string tail(999'999, 'x');
  for (char first = 'a'; first < 'a' + 12; ++first) {
    ws.exec("CREATE TRIGGER \"" + std::string(1, first) + tail +
            "\" AFTER INSERT ON agent_served BEGIN SELECT 1; END");
  }
  const StoredRows before(ws);
  const auto result = run_process(
      kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, "", {.seconds = 60});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  std::string named;
  for (char first = 'a'; first < 'a' + 10; ++first) {
    named += std::string(named.empty() ? "" : ", ") + "trigger “" + first + std::string(199, 'x') +
             "…” on agent_served";
  }
  EXPECT_EQ(result.err,
            "pelcro-mcp: the control store holds what schema version 34 does not define (" + named +
                " and 2 more), so nothing is served from it\n");
  EXPECT_EQ(before.now(ws), before.then());
}

// A limits row holding what is not a number of its kind: start-up names the column, the
// connection and the value, with what to do; a value changed so while serving fails each call
// alike, and the session goes on.
struct LimitCase {
  std::string name;
  std::string column;
  std::string value;  // as SQL
  std::string shown;  // as the sentence shows it
  std::string words;  // SQLite's, inside the sentence
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ALimitsRow : public TamperedStore, public ::testing::WithParamInterface<LimitCase> {};

std::string odd_limit(const LimitCase& c) {
  const std::string kind = c.column == "max_steps"     ? "a number of steps"
                           : c.column == "max_seconds" ? "a number of seconds"
                                                       : "a number of rows";
  return "agent_connection_limit." + c.column + " of c1 is " + c.shown + ", not " + kind + " (" +
         c.words +
         "); nothing is served through the connection until a person enables it again in "
         "pelcro, under Agents, which writes its limits anew";
}

TEST_P(ALimitsRow, IsNamedAtStartAndInEachCall) {
  const LimitCase& c = GetParam();
  const auto set = [&](const std::string& value) {
    ws.exec("UPDATE agent_connection_limit SET " + c.column + " = " + value);
  };
  const std::string kept =
      std::to_string(ws.scalar("SELECT " + c.column + " FROM agent_connection_limit"));
  set(c.value);
  const StoredRows before(ws);
  const auto refused = run_process(
      kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, "", {.seconds = 60});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "pelcro-mcp: " + odd_limit(c) + "\n");
  EXPECT_EQ(before.now(ws), before.then());

  set(kept);
  LineProcess server = serve();
  server.send(tool_call_message(1, "describe_workspace"));
  EXPECT_EQ(json::parse(server.receive())["result"]["isError"], false);
  set(c.value);
  server.send(tool_call_message(2, "describe_workspace"));
  const json failed = json::parse(server.receive());
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], odd_limit(c));
  server.send(request_message(3, "ping"));
  EXPECT_EQ(json::parse(server.receive())["id"], 3);
  set(kept);
  server.send(tool_call_message(4, "describe_workspace"));
  EXPECT_EQ(json::parse(server.receive())["result"]["isError"], false);
  EXPECT_EQ(server.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ALimitsRow,
    ::testing::Values(LimitCase{"seconds_past_32_bits", "max_seconds", "9223372036854775807",
                                "9223372036854775807",
                                "Integer 9223372036854775807 out of range at index 1"},
                      LimitCase{"seconds_below_zero", "max_seconds", "-1", "-1",
                                "Integer -1 out of range at index 1"},
                      LimitCase{"seconds_as_a_real", "max_seconds", "1e300", "1.0e+300",
                                "Invalid column type Real at index: 1, name: max_seconds"},
                      LimitCase{"seconds_as_a_text", "max_seconds", "'900'", "“900”",
                                "Invalid column type Text at index: 1, name: max_seconds"},
                      LimitCase{"steps_below_zero", "max_steps", "-5", "-5",
                                "Integer -5 out of range at index 0"},
                      LimitCase{"rows_as_null", "max_rows", "NULL", "NULL",
                                "Invalid column type Null at index: 2, name: max_rows"}),
    CaseName{});

}  // namespace
}  // namespace pelcro::testing
