// The server as a process: its command line, start-up, exit codes and what it writes where.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/close_rows.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// Compared byte for byte, so a change of wording or of a line break in the server's usage text has
// to be made here too. The help case expects it alone; the two cases of a bad command line expect
// it straight after their own sentence.
const std::string kUsage =
    "usage: pelcro-mcp --workspace <folder> --connection <id>\n\n"
    "The machine interface for your own agent, over standard input and output. A person enables a\n"
    "connection in pelcro, under Agents, which gives this line.\n";

// Each test gets a workspace of its own, with ws1 and a connection the tests reach as c1. It holds
// no reconciliation and no run, so a test that needs more adds it through `ws` before it starts
// the server.
class Workspace : public ::testing::Test {
 protected:
  Workspace() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
  }
  // Runs one server process to its end with the whole input handed over at once, so nothing can be
  // changed between two messages; a test that must do so uses LineProcess. Two calls are two
  // processes over the same workspace.
  ProcessResult serve(const std::string& input, const std::string& connection = "c1") {
    return run_process(kBinary, {"--workspace", ws.folder().string(), "--connection", connection},
                       input);
  }
  WorkspaceBuilder ws;
};

// `err` is the whole of standard error, not a part to look for. There is no field for standard
// output, because the test wants it empty in every case.
struct StartCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string err;
};

// GoogleTest finds this by the argument's type and prints the name where it would otherwise dump
// the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<StartCase> {};

TEST_P(CommandLine, WritesOnlyToStandardError) {
  const auto& c = GetParam();
  const auto result = run_process(kBinary, c.args, "");
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.out, "");
}

// The cases also fix which fault wins. Help exits 0 although /nowhere is no workspace, so it is
// answered before the folder is looked at; "serve" ahead of --help exits 2, so a stray word beats
// help. The codes differ by kind: 2 for a command line that is wrong in itself, 1 for a
// well-formed one whose folder cannot be served.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLine,
    ::testing::Values(
        StartCase{"help", {"--workspace", "/nowhere", "--connection", "c", "--help"}, 0, kUsage},
        StartCase{"stray_word",
                  {"serve", "--help"},
                  2,
                  "pelcro-mcp: “serve” is not an argument\n" + kUsage},
        StartCase{"missing_option",
                  {"--workspace", "/w"},
                  2,
                  "pelcro-mcp: both --workspace and --connection are needed\n" + kUsage},
        StartCase{"not_a_workspace",
                  {"--workspace", "/nowhere/at/all", "--connection", "c"},
                  1,
                  "pelcro-mcp: /nowhere/at/all is not a workspace\n"}),
    CaseName{});

TEST(StartUp, ControlSqliteThatIsAFolderIsNotAWorkspace) {
  WorkspaceBuilder ws;
  const auto folder = ws.folder() / "inner";
  // Makes `inner` and, inside it, a folder named control.sqlite. The name exists, so a check for
  // existence alone would let it through; the message must be the one a missing workspace gets.
  std::filesystem::create_directories(folder / "control.sqlite");
  const auto result =
      run_process(kBinary, {"--workspace", folder.string(), "--connection", "c1"}, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "pelcro-mcp: " + folder.string() + " is not a workspace\n");
}

TEST(StartUp, SchemaVersionOtherThan34EndsWithItsMessage) {
  // Only the version is set: no connection c1 is added. The expected message is about the version,
  // so that check has to come before the look-up of the connection.
  WorkspaceBuilder ws(33);
  const auto result = run_process(
      kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, request(1, "ping"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "pelcro-mcp: this workspace is at schema version 33 and this version of pelcro reads "
            "34; open "
            "it once with this version's plx or app, which upgrades it, and connect again\n");
  EXPECT_EQ(result.out, "");
}

// A control store another program has given a trigger or a view: the server starts on none of
// it, at once, so the trigger never runs inside its ledger's write and the view is never read.
struct ForeignSchema {
  std::string name;
  // Run on the finished store before the server starts.
  std::string sql;
  // What the message puts in its brackets: the object's kind and name and, for a trigger, its
  // table.
  std::string named;
};
void PrintTo(const ForeignSchema& c, std::ostream* os) { *os << c.name; }

// Workspace is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ForeignSchemaObjects : public Workspace,
                             public ::testing::WithParamInterface<ForeignSchema> {};

TEST_P(ForeignSchemaObjects, EndStartUpWithOneLine) {
  ws.exec(GetParam().sql);
  // Started without serve() because this run needs a time limit: a server that read the endless
  // view would not come back. The tool call is there to tempt a server that did start into reading
  // `recon` and writing its ledger.
  const auto result =
      run_process(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"},
                  tool_call(1, "list_reconciliations") + request(2, "ping"),
                  {.seconds = static_cast<unsigned>(kHangWait.count())});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "pelcro-mcp: the control store holds what schema version 34 does not define (" +
                GetParam().named + "), so nothing is served from it\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(served_rows(ws).empty());
}

// The trigger would wipe comments and zero the runs' breaks on the first ledger row. The view
// takes the name of the dropped table, so a check by name alone would miss it, and its recursion
// counts 1, 2, 3 with no end condition.
INSTANTIATE_TEST_SUITE_P(
    Objects, ForeignSchemaObjects,
    ::testing::Values(
        ForeignSchema{
            "a_trigger_on_the_ledger",
            "CREATE TRIGGER rewrite AFTER INSERT ON agent_served BEGIN DELETE FROM comment;"
            " UPDATE run SET breaks = 0; END",
            "trigger “rewrite” on agent_served"},
        ForeignSchema{"a_never_ending_view_named_as_a_table",
                      "DROP TABLE recon; CREATE VIEW recon AS WITH RECURSIVE r(n) AS "
                      "(SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS id, 'r' AS name FROM r",
                      "view “recon”"}),
    CaseName{});

// The workspace has c1, not C1: ids are matched with their case, and the message repeats the id as
// it was given.
TEST_F(Workspace, UnknownConnectionEndsAtStartUp) {
  const auto result = serve(request(1, "ping"), "C1");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(
      result.err,
      "pelcro-mcp: this workspace has no agent connection C1; a person enables one in pelcro, "
      "under Agents, which gives the entry for the agent\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(Workspace, ServesTheProtocolUntilEndOfInput) {
  // Eight lines go in and six replies come out: the blank line and the notification get none. The
  // replies keep the order of the input, so the bytes that are not UTF-8 are answered at index 3,
  // the null id at index 4 and the tool call at index 5.
  const std::string input = request(1, "initialize",
                                    {{"protocolVersion", "2025-06-18"},
                                     {"capabilities", json::object()},
                                     {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}) +
                            "   \n" +  // white space only: skipped
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                            "\n" +
                            request(2, "ping") + request(3, "tools/list") + "\xff\xfe\n" +
                            R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                            "\n" +
                            tool_call(4, "describe_workspace");
  const auto result = serve(input);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  const auto lines = replies(result.out);
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[0]["result"]["serverInfo"], (json{{"name", "pelcro"}, {"version", "0.1.0"}}));
  EXPECT_EQ(lines[1], (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));
  // An exact count, so adding or removing a tool means changing it here.
  EXPECT_EQ(lines[2]["result"]["tools"].size(), 18u);
  EXPECT_EQ(lines[3]["error"]["code"], -32700);
  EXPECT_EQ(lines[3]["error"]["message"], "a message is UTF-8 text");
  // A null id does not make the message a notification: it is answered, with an error.
  EXPECT_EQ(lines[4]["error"]["code"], -32600);
  EXPECT_EQ(lines[5]["id"], 4);
  EXPECT_EQ(lines[5]["result"]["isError"], false);
  EXPECT_EQ(lines[5]["result"]["structuredContent"]["workspace"],
            (json{{"id", "ws1"}, {"name", "Books"}}));
}

TEST_F(Workspace, AnOverlongLineIsAnsweredAndServingGoesOn) {
  // 5 MiB against a bound of 4 MiB. The rest of the line has to be dropped up to its line break;
  // otherwise the tail would be read as further messages and there would be more than two replies.
  const std::string big(5 * 1024 * 1024, 'x');
  const auto result = serve(big + "\n" + request(2, "ping"));
  EXPECT_EQ(result.exit_code, 0);
  const auto lines = replies(result.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["error"]["message"], "a message is at most 4 MiB");
  EXPECT_EQ(lines[0]["id"], nullptr);
  EXPECT_EQ(lines[1]["id"], 2);
}

// The last line is 10 bytes past the bound, but the input ends before its line break. It gets no
// error reply, unlike a finished overlong line, and the exit code stays 0.
TEST_F(Workspace, EndOfInputInsideALongLineEndsQuietly) {
  const auto result = serve(request(1, "ping") + std::string(4 * 1024 * 1024 + 10, '['));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(replies(result.out).size(), 1u);
}

TEST_F(Workspace, EachProcessDrawsItsOwnSessionId) {
  const auto first = replies(serve(tool_call(1, "describe_workspace")).out);
  const auto second = replies(serve(tool_call(1, "describe_workspace")).out);
  const auto a = first.at(0)["result"]["structuredContent"]["session"].get<std::string>();
  const auto b = second.at(0)["result"]["structuredContent"]["session"].get<std::string>();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

// Four calls give three rows: the call that begins the investigation is not among them, and the
// next one is step 1. Reconciliation r9 does not exist, so that call is refused, yet it still
// takes step 2 and the last call is step 3.
TEST_F(Workspace, StepsOfAnInvestigationAreNumberedInTheLedger) {
  const auto result = serve(tool_call(1, "begin_investigation", {{"question", "why the gap?"}}) +
                            tool_call(2, "describe_workspace") +
                            tool_call(3, "list_runs", {{"reconciliation", "r9"}}) +
                            tool_call(4, "describe_workspace"));
  ASSERT_EQ(result.exit_code, 0);
  const auto rows = served_rows(ws);
  ASSERT_EQ(rows.size(), 3u) << result.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].investigation, 1);
    EXPECT_EQ(rows[i].step, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(rows[0].tool, "describe_workspace");
  EXPECT_EQ(rows[0].outcome, "served");
  EXPECT_EQ(rows[1].outcome, "refused");
}

TEST_F(Workspace, ADisabledConnectionIsRefusedAtTheNextCallAndNothingIsRecorded) {
  // One process kept open, since the connection must change between two calls of the same session.
  // The first reply is read before the change is written, or the change might overtake the first
  // call.
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  server.send(tool_call_message(1, "describe_workspace"));
  EXPECT_EQ(json::parse(server.receive())["result"]["isError"], false);
  // The time is in microseconds since 1970: 9,000,000,000 seconds is 2255-03-14T16:00:00Z, as the
  // message shows. Although that lies ahead, the very next call is refused.
  ws.add_connection_change("c1", 0, 9'000'000'000'000'000, "bob");
  server.send(tool_call_message(2, "describe_workspace"));
  const json refused = json::parse(server.receive());
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"],
            "connection c1 (Claude) was disabled by bob at 2255-03-14T16:00:00Z; nothing is served "
            "through it");
  EXPECT_EQ(server.finish(), 0);
  // The served call is recorded; the refused one at the gate is not.
  const auto rows = served_rows(ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "served");
}

TEST_F(Workspace, ANulByteOrAByteOrderMarkAroundTheValueIsNotJson) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The length 6 is needed because a plain literal would end at its NUL. Both bad lines hold a
  // valid ping with id 1, so a parser that stopped at the NUL or skipped the mark would answer it;
  // the null ids show that neither happened.
  const auto result =
      serve(ping + std::string("\0junk\n", 6) + "\xEF\xBB\xBF" + ping + "\n" + request(2, "ping"));
  EXPECT_EQ(result.exit_code, 0);
  const auto lines = replies(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["error"]["code"], -32700);
    EXPECT_EQ(lines[i]["id"], nullptr);
    EXPECT_TRUE(lines[i]["error"]["message"].get<std::string>().starts_with("not JSON: "))
        << result.out;
  }
  EXPECT_EQ(lines[2], (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));
}

TEST_F(Workspace, IntegersBeyond64BitsInStoredJsonAreAnsweredAndRecordedAsWritten) {
  const std::string big = "123456789012345678901234567890";
  // The space after the colon is missing from the text expected below, so the document is parsed
  // and written anew, not copied through.
  ws.add_proposal(
      {.request = R"({"kind":"run","recon":"r1"})", .evidence = R"({"total": )" + big + "}"});
  const auto result = serve(tool_call(1, "read_proposal", {{"proposal", 1}}));
  ASSERT_EQ(result.exit_code, 0);
  // Both the text content (where the answer's quotes are escaped) and the structured content
  // carry the digits as written.
  const std::string exact = R"({"total":)" + big + "}";
  // The raw output is searched because parsing it here would itself turn the 30 digits into a
  // double. Such a double prints with an exponent of e+29, which is what the last search rules
  // out.
  EXPECT_NE(result.out.find(R"(\"evidence\":{\"total\":)" + big + "}"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(R"("evidence":)" + exact), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("e+29"), std::string::npos) << result.out;
  const auto rows = served_rows(ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].response.find(R"("evidence":)" + exact), std::string::npos) << rows[0].response;
}

// The day it is now at this offset from UTC, "YYYY-MM-DD".
std::string day_at_offset(std::chrono::hours offset) {
  // The offset is added before rounding down to the day: at 11:00 UTC, +14 hours gives the next
  // day and -12 the day before.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + offset);
  const std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

TEST_F(Workspace, TheCloseTakesTodayInTheZoneTzNamesAtStartUp) {
  // Wide enough to hold today in any zone.
  add_period(ws, {.id = "all", .first_day = "0001-01-01", .last_day = "9999-12-31"});
  std::optional<std::string> saved;
  // Copied, since setenv may overwrite what getenv points to.
  if (const char* tz = std::getenv("TZ")) saved = tz;
  // 26 hours apart, so the two days always differ, whatever the machine's own zone.
  for (const auto& [zone, offset] :
       {std::pair{"Pacific/Kiritimati", 14}, std::pair{"Etc/GMT+12", -12}}) {
    // Set before the server starts, which reads it then. The sign in Etc/GMT+12 is reversed by
    // convention: it means 12 hours behind UTC, hence the -12.
    setenv("TZ", zone, 1);
    // Taken on both sides of the run, because midnight in that zone may pass while the server
    // works; either day is right.
    const std::string before = day_at_offset(std::chrono::hours(offset));
    const auto result = serve(tool_call(1, "read_close"));
    const std::string after = day_at_offset(std::chrono::hours(offset));
    const auto lines = replies(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out << result.err;
    const json as_of = lines[0]["result"]["structuredContent"]["period"]["as_of"];
    EXPECT_TRUE(as_of == before || as_of == after) << zone << ": " << as_of << " " << before;
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace pelcro::testing
