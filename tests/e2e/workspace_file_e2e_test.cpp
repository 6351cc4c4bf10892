// The server's start-up on the control database as it finds it: a workspace folder whose name
// SQLite could read as a URI, and a database left behind by a writer killed mid-commit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "server_binary.hpp"
#include "support/agent_rows.hpp"
#include "support/current_directory.hpp"
#include "support/killed_writer.hpp"
#include "support/process.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kDescribe =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"describe_workspace","arguments":{}}})"
    "\n";

// The workspace name describe_workspace answered, or the whole output when it answered none.
std::string served_name(const ProcessResult& result) {
  const auto answer = json::parse(result.out, nullptr, false);
  const auto name = json::json_pointer("/result/structuredContent/workspace/name");
  if (answer.is_discarded() || !answer.contains(name)) return result.out;
  return answer[name].get<std::string>();
}

struct FolderCase {
  std::string name;
  std::string folder;  // the --workspace value, relative to the current directory
  std::string decoy;   // the folder a URI reading of it would name, holding another workspace
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.folder; }

class WorkspaceFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WorkspaceFolder, TheLedgerRowLandsInTheCheckedDatabase) {
  const auto& c = GetParam();
  WorkspaceBuilder parent;
  WorkspaceBuilder checked(parent.folder() / c.folder);
  checked.add_workspace("ws1", "Books");
  checked.add_connection();
  std::optional<WorkspaceBuilder> decoy;
  if (!c.decoy.empty()) {
    decoy.emplace(parent.folder() / c.decoy);
    decoy->add_workspace("ws2", "Decoy");
    decoy->add_connection();
  }
  CurrentDirectory here(parent.folder());
  const auto result =
      run_process(kBinary, {"--workspace", c.folder, "--connection", "c1"}, kDescribe);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(served_name(result), "Books");
  EXPECT_EQ(served_rows(checked).size(), 1u);
  if (decoy) {
    EXPECT_EQ(served_rows(*decoy).size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, WorkspaceFolder,
                         ::testing::Values(FolderCase{"file_prefix", "file:ws", "ws"},
                                           FolderCase{"file_prefix_and_escape", "file:p%41", "pA"},
                                           FolderCase{"question_mark", "a?b", ""},
                                           FolderCase{"number_sign", "c#d", ""},
                                           FolderCase{"percent_sign", "e%41", ""}),
                         [](const auto& param_info) { return param_info.param.name; });

struct KilledWriterCase {
  std::string name;
  JournalMode mode;
  std::string committed;  // run before the killed transaction
  std::string expected;   // the workspace name the server must serve
};

void PrintTo(const KilledWriterCase& c, std::ostream* os) { *os << c.name; }

class KilledWriter : public ::testing::TestWithParam<KilledWriterCase> {};

// Nothing else opens the database between the kill and the server's start-up: the server
// itself must recover it.
TEST_P(KilledWriter, TheServerStartsOnTheCommittedData) {
  const auto& c = GetParam();
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  ws.add_connection();
  kill_writer_mid_transaction(ws.control_path(), c.mode, c.committed,
                              "UPDATE workspace SET name = 'Never committed'");
  const auto result =
      run_process(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"}, kDescribe);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(served_name(result), c.expected);
  EXPECT_FALSE(fs::exists(ws.folder() / "control.sqlite-journal"));
  EXPECT_EQ(ws.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'dying_writer_filler'"), 0);
  EXPECT_EQ(served_rows(ws).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, KilledWriter,
    ::testing::Values(KilledWriterCase{"hot_rollback_journal", JournalMode::Rollback, "", "Books"},
                      KilledWriterCase{"log_with_an_unfinished_transaction", JournalMode::Wal,
                                       "UPDATE workspace SET name = 'Books in the log'",
                                       "Books in the log"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pelcro::testing
