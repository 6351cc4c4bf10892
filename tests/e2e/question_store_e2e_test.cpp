// What a question costs the control database, through the server: while its DuckDB part runs
// the server holds no lock on it, so the application's writes go through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_rows.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/results_writer.hpp"
#include "support/run_record_writer.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kBinary = PELCRO_MCP_BINARY;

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

  // The reply to a tools/call of query_run over run-1, "" when none came within a minute.
  std::string ask(int id, const std::string& query) {
    server_->send(tool_call_message(id, "query_run", {{"run", "run-1"}, {"query", query}}));
    return server_->receive_within(60s).value_or("");
  }

  WorkspaceBuilder ws_;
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

using ControlLock = QuestionServer;

// A cross join that runs until the connection's 8 seconds end it; a second after it began the
// application writes, waiting at most 3 s, which a lock held for the question would fail.
TEST_F(ControlLock, TheApplicationWritesWhileAQuestionRuns) {
  start(8);
  // Warm: the question process is started and waiting, so the next question runs at once.
  ASSERT_NE(ask(1, "SELECT count(*) FROM items"), "");
  server_->send(tool_call_message(
      2, "query_run",
      {{"run", "run-1"}, {"query", "SELECT count(*) FROM items a, items b, items c, items d"}}));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(application_write(ws_.control_path()), "");

  const auto answered = server_->receive_within(60s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(json::parse(*answered)["result"]["content"][0]["text"],
            "Cancelled while it ran: nothing was answered.")
      << *answered;
  const auto rows = served_rows(ws_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].outcome, "refused");
  EXPECT_EQ(server_->finish(), 0);
}

// The process that lists the relations is stopped once the call has sent it the request, so
// the call waits for its 8 seconds; meanwhile the application writes.
TEST_F(ControlLock, TheApplicationWritesWhileTheRelationsAreRead) {
  start(8);
  ASSERT_NE(ask(1, "SELECT count(*) FROM items"), "");
  if (child_processes(server_->pid()).size() != 1) {
    GTEST_SKIP() << "the system does not list a process's children";
  }
  // A new process that answers before the test has stopped it leaves nothing to see: asked
  // again, the kept one is that process, stopped.
  for (int id = 2; id < 5; ++id) {
    // The kept process, stopped, does not take the request: the call replaces it by a new one,
    // which is stopped in turn as soon as it is seen.
    const int kept = child_processes(server_->pid()).at(0);
    ASSERT_EQ(::kill(kept, SIGSTOP), 0);
    server_->send(tool_call_message(id, "list_relations", {{"run", "run-1"}}));
    int replaced = -1;
    for (const auto until = Clock::now() + 20s; replaced < 0 && Clock::now() < until;) {
      for (const int child : child_processes(server_->pid())) {
        if (child != kept) replaced = child;
      }
    }
    ASSERT_GT(replaced, 0) << "no process replaced the stopped one";
    ASSERT_EQ(::kill(replaced, SIGSTOP), 0);
    EXPECT_EQ(application_write(ws_.control_path()), "");

    const auto answered = server_->receive_within(60s);
    ASSERT_TRUE(answered);
    const json result = json::parse(*answered)["result"];
    if (result["isError"] == false) continue;
    EXPECT_EQ(result["content"][0]["text"],
              "the relations of run run-1 were not listed: reading them passed the time this "
              "call may take")
        << *answered;
    EXPECT_EQ(server_->finish(), 0);
    return;
  }
  FAIL() << "each new process answered before it was stopped";
}

}  // namespace
}  // namespace pelcro::testing
