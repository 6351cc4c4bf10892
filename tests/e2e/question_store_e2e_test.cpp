// What a question costs the control database, through the server: while its DuckDB part runs
// the server holds no lock on it, so the application's writes go through; and the cells and
// column names of its answer are stored within 1 MiB as they are written, whatever their
// characters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The server of a workspace whose done run-1 of r1 has 1,200 groups, over connection c1 with
// that max_seconds.
class QuestionServer : public ::testing::Test {
 protected:
  void start(std::uint32_t max_seconds) {
    ws_.add_workspace("ws1", "Books");
    ws_.add_connection({.limits = ConnectionLimits{.max_seconds = max_seconds}});
    ws_.add_recon("r1", "bank");
    RunDescription run;
    run.run = "run-1";
    run.groups = {{.code = "matched", .count = 1200}};
    ws_.add_run(done_run_row(run));
    write_run_record(ws_.folder(), run);
    write_run_results(ws_.folder(), run);
    server_.emplace(kBinary, std::vector<std::string>{"--workspace", ws_.folder().string(),
                                                      "--connection", "c1"});
  }

  // The reply to a tools/call of query_run over run-1, "" when none came (a hung server).
  std::string ask(int id, const std::string& query) {
    server_->send(tool_call_message(id, "query_run", {{"run", "run-1"}, {"query", query}}));
    return server_->receive_within(kHangWait).value_or("");
  }

  std::uint64_t control_bytes() const { return std::filesystem::file_size(ws_.control_path()); }

  WorkspaceBuilder ws_;
  // Before the server, which writes to it as a question or a listing of relations begins.
  TestSignalPipe signal_;
  std::optional<LineProcess> server_;
};

// A write as the application makes one, on a connection of its own that waits up to 3 s for
// another's lock: "" when it is committed, else SQLite's complaint.
std::string application_write(const std::filesystem::path& control) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(control.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "the control database does not open";
  }
  sqlite3_busy_timeout(db, 3000);
  char* error = nullptr;
  const int written = sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE workspace SET name = name; COMMIT",
                                   nullptr, nullptr, &error);
  std::string said = written == SQLITE_OK ? "" : error != nullptr ? error : sqlite3_errstr(written);
  sqlite3_free(error);
  if (written != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return said;
}

// While a call's DuckDB work runs, the application writes; then the call ends with `text`.
class ControlLock : public QuestionServer {
 protected:
  void expect_write_then_answer(const std::string& text) {
    EXPECT_EQ(application_write(ws_.control_path()), "");
    const auto answered = server_->receive_within(kHangWait);
    ASSERT_TRUE(answered);
    EXPECT_EQ(json::parse(*answered)["result"]["content"][0]["text"], text) << *answered;
  }
};

// A cross join that runs until the connection's 8 seconds end it; once it is under way the
// application writes, waiting at most 3 s, which a lock held for the question would fail.
TEST_F(ControlLock, TheApplicationWritesWhileAQuestionRuns) {
  start(8);
  // Warm: the question process is started and waiting, so the next question runs at once.
  ASSERT_NE(ask(1, "SELECT count(*) FROM items"), "");
  ASSERT_TRUE(signal_.next("question"));
  server_->send(tool_call_message(
      2, "query_run",
      {{"run", "run-1"}, {"query", "SELECT count(*) FROM items a, items b, items c, items d"}}));
  ASSERT_TRUE(signal_.next("question")) << "the question did not begin";
  expect_write_then_answer(
      "the query was not answered: running it passed the 8 s a call may take on this "
      "connection.");
  const auto rows = served_rows(ws_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].outcome, "refused");
  EXPECT_EQ(server_->finish(), 0);
}

// The process that lists the relations stops itself as the listing begins, so the call waits
// for its 8 seconds on any machine; meanwhile the application writes.
TEST_F(ControlLock, TheApplicationWritesWhileTheRelationsAreRead) {
  signal_.hold("relations");
  start(8);
  server_->send(tool_call_message(1, "list_relations", {{"run", "run-1"}}));
  ASSERT_TRUE(signal_.next("relations")) << "the relations were not read";
  expect_write_then_answer(
      "the relations of run run-1 were not listed: reading them passed the time this call may "
      "take");
  EXPECT_EQ(server_->finish(), 0);
}

const std::string kNamesTooLong =
    "the query could not be run: the names of its columns hold more than 1,048,576 bytes, more "
    "than an answer can show.";

struct StoredCase {
  std::string name;
  std::string query;
  bool answered;  // else refused with `refusal`
  std::string refusal = kNamesTooLong;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

// A first column of 100 rows of 10,486 characters each: 1 MiB as given, and several as written.
StoredCase long_cells(const std::string& name, const std::string& character) {
  return {name + " in cells", "SELECT repeat(" + character + ", 10486) AS c FROM items", true};
}

// One column name of 5,000 characters shown 200 times: within 1 MiB as given, not as written.
// The character is written in the query as `written` (a quote doubled in a quoted name).
StoredCase long_names(const std::string& name, const std::string& written) {
  std::string stars = "*";
  for (int copy = 1; copy < 200; ++copy) stars += ", *";
  std::string alias;
  for (int copy = 0; copy < 5000; ++copy) alias += written;
  return {name + " in column names", "SELECT " + stars + " FROM (SELECT 1 AS \"" + alias + "\")",
          false};
}

std::vector<StoredCase> stored_cases() {
  return {long_cells("control characters", "chr(1)"), long_cells("quotes", "'\"'"),
          long_cells("backslashes", "'\\'"),
          // A question's text holds no control character: refused before it runs.
          StoredCase{long_names("control characters", "\x01").name,
                     long_names("control characters", "\x01").query, false,
                     "the query contains the character U+0001, which is refused: an agent's text "
                     "is shown as it is written, and that character could change how it reads"},
          long_names("backslashes", "\\"), long_names("quotes", "\"\"")};
}

class StoredAnswer : public QuestionServer, public ::testing::WithParamInterface<StoredCase> {};

// Each call adds at most 1 MiB and what surrounds the cells (the query twice, escaped, and
// the answer's other members) to the control database; its reply line holds the answer twice,
// once as the text content, where each escape's backslash and each quote is escaped again.
TEST_P(StoredAnswer, AddsAtMostItsBoundToTheControlDatabase) {
  const StoredCase& c = GetParam();
  start(600);
  const std::uint64_t around = 12 * c.query.size() + 64 * 1024;
  ASSERT_NE(ask(1, "SELECT count(*) FROM items"), "");
  for (int call = 2; call < 5; ++call) {
    const std::uint64_t before = control_bytes();
    const std::string reply = ask(call, c.query);
    ASSERT_NE(reply, "");
    const json result = json::parse(reply)["result"];
    ASSERT_EQ(result["isError"], !c.answered) << result["content"][0]["text"];
    if (!c.answered) {
      EXPECT_EQ(result["content"][0]["text"], c.refusal);
    }
    const std::uint64_t grown = control_bytes() - before;
    EXPECT_LE(grown, kMiB + around) << "call " << call;
    EXPECT_LE(reply.size(), 3 * (kMiB + around)) << "call " << call;
  }
  EXPECT_EQ(server_->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Escaped, StoredAnswer, ::testing::ValuesIn(stored_cases()), CaseName{});

}  // namespace
}  // namespace pelcro::testing
