// The bounds on one call that reads a workspace's files, through the server process: a walk of
// a run's results ends by the call's deadline whatever the file holds, holds no lock on the
// control database meanwhile, and no value or answer grows past its bound. Each call is
// answered, a bounded one within its bound, and the server answers a ping after it.
#include <duckdb.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bounded_worker.hpp"
#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/duckdb_files.hpp"
#include "support/file_events.hpp"
#include "support/hostile_files.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTimePassed =
    "the results of run run-1 were not read: reading them passed the time this call may take";
constexpr std::uint64_t kExcluded = 1'000'000;

// Five breaks, then a million groups a filter excluded: a walk past the breaks reads them all.
RunDescription excluded_run() {
  RunDescription run;
  run.run = "run-1";
  run.groups = {
      {.code = "value_differs", .count = 5},
      {.code = "excluded_by_filter", .count = kExcluded, .left = 1, .right = 0, .filter = 1}};
  run.exclusions = {
      {.side = 0, .expr = "amount <> 0", .filters = {{1, "bank_statement", "amount is zero"}}}};
  return run;
}

// A workspace with a done run-1 of r1 and connection c1 whose calls may take `seconds`.
struct Served {
  explicit Served(const RunDescription& run, std::uint32_t seconds = 600,
                  std::string_view workspace_name = "Books") {
    ws.add_workspace("ws1", workspace_name);
    ws.add_connection({.limits = ConnectionLimits{.max_seconds = seconds}});
    ws.add_recon("r1", "bank");
    ws.add_run(done_run_row(run));
    write_run_record(ws.folder(), run);
    write_run_results(ws.folder(), run);
  }

  LineProcess serve() const {
    return LineProcess(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  }

  WorkspaceBuilder ws;
};

// The reply to a call, or a failure when none came within `wait`.
json answer_within(LineProcess& server, std::chrono::milliseconds wait) {
  const auto line = server.receive_within(wait);
  if (!line) {
    server.kill();
    throw std::runtime_error("no answer within the bound");
  }
  return json::parse(*line);
}

void expect_ping(LineProcess& server) {
  server.send(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  const auto pong = server.receive_within(kHangWait);
  ASSERT_TRUE(pong) << "no answer to the ping";
  EXPECT_EQ(json::parse(*pong), (json{{"jsonrpc", "2.0"}, {"id", 99}, {"result", json::object()}}));
}

std::string result_text(const json& reply) {
  if (!reply.contains("result")) return reply.dump().substr(0, 2000);
  return reply["result"]["content"][0]["text"];
}

TEST(ResultsDeadline, AWalkOverAMillionExcludedGroupsEndsByTheConnectionsSeconds) {
  Served served(excluded_run(), 2);
  LineProcess server = served.serve();
  const auto began = std::chrono::steady_clock::now();
  server.send(tool_call_message(1, "list_breaks", {{"run", "run-1"}, {"cursor", 3}}));
  const json reply = answer_within(server, 2s + kPastTheBound);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s + kPastTheBound);
  EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
  EXPECT_EQ(result_text(reply), kTimePassed);
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
  const auto rows = served_rows(served.ws);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].response, kTimePassed);
}

// The application's writer, as it commits: BEGIN IMMEDIATE, a write, COMMIT, waiting at most
// 1 s for a lock; the result code of the first step that fails, SQLITE_OK when none did.
int application_commit(const fs::path& control) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(control.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (code == SQLITE_OK) code = sqlite3_busy_timeout(db, 1000);
  for (const char* sql :
       {"BEGIN IMMEDIATE", "UPDATE workspace SET name = name WHERE id = 'ws1'", "COMMIT"}) {
    if (code != SQLITE_OK) break;
    code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return code;
}

#ifdef __linux__
TEST(ResultsDeadline, TheApplicationCommitsWhileListBreaksWalksAMillionGroups) {
  Served served(excluded_run(), 4);
  // The walk is under way once the server opens the results, which it does only once its
  // reads of the control database are over.
  FileEvents events(served.ws.run_folder("run-1"), "results.duckdb");
  LineProcess server = served.serve();
  server.send(tool_call_message(1, "list_breaks", {{"run", "run-1"}, {"cursor", 3}}));
  std::optional<FileEvents::Event> event;
  do {
    event = events.next_within(kHangWait);
  } while (event && *event != FileEvents::Event::Opened);
  ASSERT_TRUE(event) << "the server did not open the results";
  EXPECT_EQ(application_commit(served.ws.control_path()), SQLITE_OK);
  const json reply = answer_within(server, 4s + kPastTheBound);
  EXPECT_EQ(result_text(reply), kTimePassed);
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
}
#endif

// Groups 0 and 1 value_differs: breaks with a line on each side.
RunDescription two_breaks() {
  RunDescription run;
  run.run = "run-1";
  run.groups = {{.code = "value_differs", .count = 2}};
  return run;
}

// DuckDB reads a file's whole catalog as it opens it, where nothing interrupts it: with a type
// of 320 MB each open takes seconds and the server's memory passes 600 MB. Each call tries the
// open in the process that can be stopped, ends by its deadline with the sentence, and the
// server never opens the file itself. How long a trial takes is the machine's: here each one
// is held from its first moment, so that on any machine it outlasts the call.
TEST(ResultsDeadline, ACatalogSlowToOpenEndsEachCallByTheConnectionsSeconds) {
  constexpr auto kSeconds = 3s;
  Served served(two_breaks(), kSeconds.count());
  constexpr std::uint64_t kTypeBytes = 16 * 20'000'000;
  write_duckdb(served.ws.run_folder("run-1") / "results.duckdb",
               "CREATE TYPE long_enum AS ENUM (SELECT i || repeat('E', 20000000) FROM range(16) "
               "t(i))");
  const std::pair<std::string, json> calls[] = {
      {"open_break", {{"run", "run-1"}, {"item", 0}}},
      {"list_breaks", {{"run", "run-1"}}},
      {"propose_match", {{"run", "run-1"}, {"items", {0, 1}}, {"reason", "the same payment"}}},
  };
  // Before the server, which takes the environment as it starts.
  TestSignalPipe signal;
  signal.hold("open");
  LineProcess server = served.serve();
  expect_ping(server);
  int id = 1;
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    const auto began = std::chrono::steady_clock::now();
    server.send(tool_call_message(id++, tool, arguments));
    const std::optional<int> trier = signal.next("open", kSeconds + kPastTheBound);
    ASSERT_TRUE(trier) << "the call tried no open";
    EXPECT_NE(*trier, server.pid()) << "the open was tried where nothing can stop it";
    const json reply = answer_within(server, kHangWait);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(process_ended(*trier)) << "the trial outlived its call";
    EXPECT_GE(took, kSeconds) << "answered before the call's seconds were over";
    EXPECT_LT(took, kSeconds + kPastTheBound);
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    EXPECT_EQ(result_text(reply), kTimePassed);
  }
  expect_ping(server);
  // The type, which every open of the file reads whole, never reached the server.
  EXPECT_LT(server.peak_rss_bytes(), kTypeBytes);
  EXPECT_EQ(server.finish(), 0);
}

// Every text of the value within one value's bound (64 KiB, written), and one cut.
void expect_values_within(const json& value, bool& cut) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    EXPECT_LE(text.size(), 65'536u);
    if (text.ends_with("\u2026")) cut = true;
  } else if (value.is_structured()) {
    for (const json& element : value) expect_values_within(element, cut);
  }
}

// Serves each call in turn: each answered, its text and every ledger row after held to a
// mebibyte, and some value of each answer cut.
void expect_each_within_a_mebibyte(Served& served, LineProcess& server,
                                   std::span<const json> calls) {
  int id = 1;
  for (const json& call : calls) {
    SCOPED_TRACE(call["name"].get<std::string>());
    server.send(tool_call_message(id++, call["name"], call["arguments"]));
    const json reply = answer_within(server, kHangWait);
    ASSERT_EQ(reply["result"]["isError"], false) << result_text(reply).substr(0, 400);
    EXPECT_LT(result_text(reply).size(), 1u << 20);
    bool cut = false;
    expect_values_within(reply["result"]["structuredContent"], cut);
    EXPECT_TRUE(cut);
  }
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
  for (const ServedRowView& row : served_rows(served.ws)) EXPECT_LT(row.response.size(), 1u << 20);
}

TEST(ValueBound, ALineOfSixteenMebibytesIsCutInEveryAnswerAndItsRow) {
  Served served(two_breaks());
  write_duckdb(served.ws.run_folder("run-1") / "results.duckdb",
               "UPDATE prepared_left SET reference = repeat('x', 16777216)");
  LineProcess server = served.serve();
  const json calls[] = {
      {{"name", "list_breaks"}, {"arguments", {{"run", "run-1"}}}},
      {{"name", "open_break"}, {"arguments", {{"run", "run-1"}, {"item", 0}}}},
  };
  expect_each_within_a_mebibyte(served, server, calls);
}

// A name of the control database is no results cell: it is served whole, in every answer and
// its row.
TEST(ValueBound, AFiftyMegabyteWorkspaceNameIsServedWholeInEveryAnswer) {
  const std::string name(50'000'000, 'n');
  Served served(two_breaks(), 600, name);
  LineProcess server = served.serve();
  const json calls[] = {
      {{"name", "list_runs"}, {"arguments", {{"reconciliation", "r1"}}}},
      {{"name", "list_breaks"}, {"arguments", {{"run", "run-1"}}}},
      {{"name", "describe_workspace"}, {"arguments", json::object()}},
  };
  // Looked for in the texts rather than read: reading each reply whole would take most of the
  // test's time.
  const std::string workspace = R"("workspace":{"id":"ws1","name":")" + name + R"("})";
  int id = 1;
  for (const json& call : calls) {
    SCOPED_TRACE(call["name"].get<std::string>());
    server.send(tool_call_message(id++, call["name"], call["arguments"]));
    const auto reply = server.receive_within(kHangWait);
    ASSERT_TRUE(reply) << "no answer";
    EXPECT_NE(reply->find(R"("isError":false,"structuredContent":)"), std::string::npos);
    EXPECT_NE(reply->find(workspace), std::string::npos);
  }
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
  const auto rows = served_rows(served.ws);
  ASSERT_EQ(rows.size(), 3u);
  for (const ServedRowView& row : rows) EXPECT_NE(row.response.find(workspace), std::string::npos);
}

// The four tools that read a run's results, each saying why a file with a log beside it is
// not read: the question's two without its path.
TEST(WriteAheadLog, EveryToolThatReadsTheResultsSaysWhy) {
  Served served(two_breaks());
  const fs::path results = served.ws.run_folder("run-1") / "results.duckdb";
  std::ofstream(results.string() + ".wal") << "log";
  const std::string with_path =
      "cannot be read while its write-ahead log " + results.string() + ".wal exists";
  const std::string without_path =
      "the result of run run-1 cannot be read while its write-ahead log exists";
  struct Call {
    std::string tool;
    json arguments;
    bool refused;
    std::string says;
  };
  const Call calls[] = {
      {"list_breaks", {{"run", "run-1"}}, true, with_path},
      {"open_break", {{"run", "run-1"}, {"item", 0}}, true, with_path},
      {"list_relations", {{"run", "run-1"}}, false, without_path},
      {"query_run",
       {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM items"}},
       true,
       without_path},
  };
  LineProcess server = served.serve();
  int id = 1;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.tool);
    server.send(tool_call_message(id++, call.tool, call.arguments));
    const json reply = answer_within(server, kHangWait);
    EXPECT_EQ(reply["result"]["isError"], call.refused) << reply.dump();
    EXPECT_NE(result_text(reply).find(call.says), std::string::npos) << result_text(reply);
  }
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
}

// $HOME pointed at a folder of the test's own, holding DuckDB's sqlite extension where DuckDB
// would look for it, read an hour before it was written: any read of it moves its access time.
class PlantedHome {
 public:
  PlantedHome() {
    std::string pattern = (fs::temp_directory_path() / "pelcro-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no home folder");
    folder_ = pattern;
    const fs::path extensions = folder_ / ".duckdb" / "extensions" / duckdb_library_version();
    for (const char* platform : {"linux_amd64", "linux_arm64"}) {
      const fs::path planted = extensions / platform / "sqlite_scanner.duckdb_extension";
      fs::create_directories(planted.parent_path());
      std::ofstream(planted) << "not an extension";
      struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {0, UTIME_NOW}};
      if (::utimensat(AT_FDCWD, planted.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat");
      planted_.push_back(planted);
    }
    if (const char* home = std::getenv("HOME")) previous_ = home;
    ::setenv("HOME", folder_.c_str(), 1);
  }
  PlantedHome(const PlantedHome&) = delete;
  PlantedHome& operator=(const PlantedHome&) = delete;
  ~PlantedHome() {
    if (!previous_.empty()) {
      ::setenv("HOME", previous_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool any_read() const {
    for (const fs::path& planted : planted_) {
      struct stat status {};
      if (::stat(planted.c_str(), &status) != 0 ||
          status.st_atim.tv_sec > std::time(nullptr) - 3000)
        return true;
    }
    return false;
  }

 private:
  fs::path folder_;
  std::vector<fs::path> planted_;
  std::string previous_;
};

TEST(QuestionProcess, AnSqliteFileAsAnInputIsRefusedWithoutLookingForAnExtension) {
  Served served(two_breaks());
  served.ws.add_run_input({.run_id = "run-1",
                           .name = "bank",
                           .live = 1,
                           .coordinate = R"({"shape":"snapshot","id":"s1"})"});
  const fs::path input = write_live_snapshot(served.ws, "run-1", "bank", "SELECT 1 AS a");
  fs::remove(input);
  make_sqlite(input);
  PlantedHome home;
  LineProcess server = served.serve();
  const json calls[] = {
      {{"name", "list_relations"}, {"arguments", {{"run", "run-1"}}}},
      {{"name", "query_run"},
       {"arguments", {{"run", "run-1"}, {"query", "SELECT count(*) AS n FROM input_bank"}}}},
  };
  int id = 1;
  for (const json& call : calls) {
    SCOPED_TRACE(call["name"].get<std::string>());
    server.send(tool_call_message(id++, call["name"], call["arguments"]));
    const json reply = answer_within(server, kHangWait);
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    EXPECT_NE(result_text(reply).find("not a valid DuckDB database file"), std::string::npos)
        << result_text(reply);
    EXPECT_EQ(result_text(reply).find(".duckdb/extensions"), std::string::npos);
  }
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_FALSE(home.any_read());
}

// One break: a key `members` lines of the left side share, each reference `bytes` bytes long.
struct WideBreak : Served {
  // Each member's reference is `bytes` times the character `character_sql` gives.
  WideBreak(std::uint32_t members, std::size_t bytes, std::string_view character_sql = "'x'")
      : Served(run(members)) {
    write_duckdb(
        ws.run_folder("run-1") / "results.duckdb",
        fmt::format("UPDATE prepared_left SET reference = repeat({}, {})", character_sql, bytes));
  }
  static RunDescription run(std::uint32_t members) {
    RunDescription run;
    run.run = "run-1";
    run.groups = {{.code = "duplicate_key",
                   .count = 1,
                   .left = members,
                   .right = 1,
                   .occurrences = static_cast<std::int32_t>(members)}};
    return run;
  }
};

// What the server holds once it has answered, read after a ping: the ping is served only once
// the reply before it was written and what it held was given back.
std::uint64_t resident_after_ping(LineProcess& server) {
  expect_ping(server);
  return server.rss_bytes();
}

// An answer of tens of megabytes leaves the server holding about what it held before the call.
TEST(AnswerMemory, ALargeAnswerIsGivenBackBeforeTheNextCall) {
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "this system has no /proc";
#ifdef PELCRO_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer holds what is freed in its quarantine";
#endif
  constexpr std::uint64_t kKept = std::uint64_t{20} << 20;
  WideBreak served(400, 60'000);
  LineProcess server = served.serve();
  const json open = {{"run", "run-1"}, {"item", 0}};
  // The first of them warms what any call of the kind leaves in place (DuckDB, the caches).
  server.send(tool_call_message(1, "list_breaks", {{"run", "run-1"}}));
  answer_within(server, kHangWait);
  const std::uint64_t before = resident_after_ping(server);
  for (int id = 2; id < 5; ++id) {
    SCOPED_TRACE(id);
    server.send(tool_call_message(id, "open_break", open));
    const auto line = server.receive_within(kHangWait);
    ASSERT_TRUE(line) << "no answer within the bound";
    EXPECT_GT(line->size(), std::size_t{10'000'000});
    EXPECT_LT(resident_after_ping(server), before + kKept);
  }
  EXPECT_EQ(server.finish(), 0);
}

// Past the bound of an answer, open_break stops reading the members: nothing is served or
// recorded, and the server goes on.
TEST(AnswerMemory, AnOpenBreakPastTheAnswersBoundIsRefused) {
#ifdef PELCRO_UNDER_ADDRESS_SANITIZER
  // Writing 128 MiB of members is several times slower there: the 10 s a results statement may
  // take would end the reading before the answer's bound does.
  GTEST_SKIP() << "too slow under AddressSanitizer to reach the answer's bound";
#endif
  // A control character is written as six ("\u0001"), so each member's 10,900 of them take
  // about the 64 KiB a value may: the bound is passed after a sixth of the reading plain
  // letters would take, which no load brings near the 10 s a results statement may run.
  WideBreak served(2'400, 10'900, "chr(1)");
  LineProcess server = served.serve();
  server.send(tool_call_message(1, "open_break", {{"run", "run-1"}, {"item", 0}}));
  const json reply = answer_within(server, kHangWait);
  EXPECT_EQ(reply["result"]["isError"], true) << result_text(reply);
  const std::string text = result_text(reply);
  EXPECT_TRUE(
      text.starts_with("the answer passed the 128 MiB an answer may hold, `members` taking ") &&
      text.ends_with(" bytes of it; nothing was served"))
      << text;
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_TRUE(served_rows(served.ws).empty());
}

// A column name used as an identifier is never cut: the file is refused, naming it.
TEST(ResultsFileRefused, AColumnNamePastAValuesBoundIsNotCut) {
  Served served(two_breaks());
  const fs::path results = served.ws.run_folder("run-1") / "results.duckdb";
  write_duckdb(results, fmt::format("ALTER TABLE prepared_left ADD COLUMN \"{}\" VARCHAR",
                                    std::string(100'000, 'n')));
  LineProcess server = served.serve();
  server.send(tool_call_message(1, "open_break", {{"run", "run-1"}, {"item", 0}}));
  const json reply = answer_within(server, kHangWait);
  EXPECT_EQ(reply["result"]["isError"], true) << reply.dump().substr(0, 2000);
  EXPECT_EQ(result_text(reply),
            results.string() +
                " holds a column of prepared_left whose name passes the 64 KiB a name may take, "
                "so it is not read");
  expect_ping(server);
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace pelcro::testing
