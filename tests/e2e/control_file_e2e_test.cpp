// The control database's file itself failing the server: one this process cannot write, one
// that is no database, one another program keeps locked at start, each refused at start naming
// the file and what to do; and one replaced while the session serves, which fails each call
// saying so while the session goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server_binary.hpp"
#include "server_for_user.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/stored_rows.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Root writes whatever a file's modes say: a test run as root starts the server as nobody, from
// a copy that nobody can reach.
std::optional<std::uint32_t> user_held_by_modes() {
  constexpr std::uint32_t kNobody = 65534;
  // The effective user is what the kernel checks modes against. An empty result means the server
  // runs as the test's own user, from the binary where it was built.
  if (::geteuid() == 0) return kNobody;
  return std::nullopt;
}

void set_modes(const fs::path& path, mode_t modes) {
  // chmod sets the modes exactly, with no umask applied, and a failure throws so that no case goes
  // on with modes it did not get.
  if (::chmod(path.c_str(), modes) != 0) throw std::runtime_error("chmod " + path.string());
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One way for the control file to fail at start. Both members are functions of the workspace
// because its paths are known only once the fixture has made it.
struct StartCase {
  std::string name;
  // Changes the workspace before the server starts; gives what undoes it (or nothing).
  std::function<std::function<void()>(WorkspaceBuilder&)> change;
  // The whole sentence expected on stderr, without the program's name before it or the newline
  // after it.
  std::function<std::string(const WorkspaceBuilder&)> sentence;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Starts each case from a workspace with a connection, so that what the case changes is the one
// thing left to refuse.
class AControlFile : public ::testing::TestWithParam<StartCase> {
 protected:
  AControlFile() {
    ws.add_workspace("ws1", "Books");
    ws.add_connection();
  }
  WorkspaceBuilder ws;
};

TEST_P(AControlFile, IsRefusedAtStartNamingItAndWhatToDo) {
  const StartCase& c = GetParam();
  // Rows and bytes are both taken before the change, as the state that a refused start must leave
  // behind.
  const StoredRows before(ws);
  const std::string bytes = file_bytes(ws.control_path());
  const std::optional<std::uint32_t> user = user_held_by_modes();
  std::optional<ServerForUser> copy;
  if (user) {
    copy.emplace(*user);
    // Skipping is possible here without cleaning up, because the workspace has not been changed
    // yet.
    if (copy->binary().empty()) GTEST_SKIP() << copy->unreachable();
  }
  // Nothing may open and close control.sqlite in this process between the change and its undoing:
  // SQLite's locks on Unix are POSIX locks, which a process loses when it closes any descriptor of
  // the file, and the locked case holds one.
  const auto undo = c.change(ws);
  const auto result = run_process(copy ? copy->binary() : kBinary,
                                  {"--workspace", ws.folder().string(), "--connection", "c1"},
                                  tool_call(1, "describe_workspace"), {.seconds = 60, .user = user},
                                  copy ? copy->environment() : std::vector<std::string>{});
  // Undone before the checks, which read the file again and may need its lock released. A case
  // with nothing to undo gives an empty function, and calling that would throw.
  if (undo) undo();
  EXPECT_EQ(result.exit_code, 1);
  // Standard output carries the protocol, so a refusal leaves it empty and speaks on stderr alone.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pelcro-mcp: " + c.sentence(ws) + "\n");
  // The rows are compared only where the bytes are as they were: the case that fills the file with
  // 4096 x's leaves no rows to read.
  if (file_bytes(ws.control_path()) == bytes) {
    EXPECT_EQ(before.now(ws), before.then());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AControlFile,
    ::testing::Values(
        StartCase{"a_file_this_process_cannot_write",
                  [](WorkspaceBuilder& ws) -> std::function<void()> {
                    // The folder is open to everyone, so a journal could be created there and only
                    // the file's own modes, read-only for all, stand in the way.
                    set_modes(ws.folder(), 0777);
                    set_modes(ws.control_path(), 0444);
                    // Holding ws by reference is sound because it belongs to the fixture, which
                    // outlives the call that undoes the change.
                    return [&ws] {
                      set_modes(ws.control_path(), 0644);
                      set_modes(ws.folder(), 0700);
                    };
                  },
                  [](const WorkspaceBuilder& ws) {
                    return ws.control_path().string() +
                           " cannot be written by this process, and every call the server "
                           "answers is recorded there; give the user this server runs as write "
                           "access to it, then start the server again";
                  }},
        StartCase{"a_folder_this_process_cannot_write",
                  [](WorkspaceBuilder& ws) -> std::function<void()> {
                    // The reverse of the case before: the file can be written by anyone, but 0555
                    // lets no one create an entry beside it, and SQLite's rollback journal is such
                    // an entry.
                    set_modes(ws.folder(), 0555);
                    set_modes(ws.control_path(), 0666);
                    return [&ws] {
                      set_modes(ws.folder(), 0700);
                      set_modes(ws.control_path(), 0644);
                    };
                  },
                  [](const WorkspaceBuilder& ws) {
                    return "the folder " + ws.folder().string() +
                           " cannot be written by this process, and SQLite writes the journal "
                           "of control.sqlite there for every call the server records; give "
                           "the user this server runs as write access to the folder, then "
                           "start the server again";
                  }},
        StartCase{"a_folder_this_process_cannot_write_in_wal_mode",
                  [](WorkspaceBuilder& ws) -> std::function<void()> {
                    // This must come before the folder loses its write permission, since SQLite
                    // creates the log and its shared memory file beside the database. The mode is
                    // stored in the database itself, so the server finds it on opening.
                    ws.exec("PRAGMA journal_mode = WAL");
                    set_modes(ws.folder(), 0555);
                    set_modes(ws.control_path(), 0666);
                    return [&ws] {
                      set_modes(ws.folder(), 0700);
                      set_modes(ws.control_path(), 0644);
                    };
                  },
                  [](const WorkspaceBuilder& ws) {
                    return "the folder " + ws.folder().string() +
                           " cannot be written by this process, and SQLite keeps the "
                           "write-ahead log of control.sqlite there (control.sqlite-wal and "
                           "control.sqlite-shm) for every call the server records; give the "
                           "user this server runs as write access to the folder, then start "
                           "the server again";
                  }},
        StartCase{"a_file_that_is_no_database",
                  [](WorkspaceBuilder& ws) -> std::function<void()> {
                    // A SQLite file opens with a fixed header text; 4096 x's do not match it, so
                    // SQLite gives the error quoted in the sentence below.
                    std::ofstream(ws.control_path(), std::ios::binary | std::ios::trunc)
                        << std::string(4096, 'x');
                    // The folder and file are readable by the server whoever runs it.
                    set_modes(ws.folder(), 0755);
                    // With write access for all, the contents are the only thing left to refuse.
                    set_modes(ws.control_path(), 0666);
                    return {};
                  },
                  [](const WorkspaceBuilder& ws) {
                    return ws.control_path().string() +
                           " is not a SQLite database (file is not a database), so it is no "
                           "workspace's control store: it was damaged, or another file was "
                           "put in its place; restore control.sqlite from a backup of the "
                           "workspace";
                  }},
        StartCase{"a_file_the_application_keeps_locked",
                  [](WorkspaceBuilder& ws) -> std::function<void()> {
                    set_modes(ws.folder(), 0777);
                    set_modes(ws.control_path(), 0666);
                    // The lock is held by the connection of ws, in the test's process, for the
                    // server's whole run. The server gives up after its 5 seconds, well within the
                    // 60 the run is allowed.
                    ws.exec("BEGIN EXCLUSIVE");
                    return [&ws] { ws.exec("ROLLBACK"); };
                  },
                  [](const WorkspaceBuilder& ws) {
                    return ws.control_path().string() +
                           " stayed locked by another program writing it (most likely pelcro "
                           "itself) for the 5 seconds this server waits, so the server did not "
                           "start; start it again once pelcro has finished writing";
                  }}),
    CaseName{});

// control.sqlite replaced by rename while the session serves (a restore, or a copy moved into
// place): the session's file is no longer the workspace's, so each call says so and to start
// again, and neither file is written.
TEST(AReplacedControlFile, FailsEachCallUntilTheServerStartsAgain) {
  WorkspaceBuilder ws;
  ws.add_workspace("ws1", "Books");
  ws.add_connection();
  LineProcess server(kBinary, {"--workspace", ws.folder().string(), "--connection", "c1"});
  server.send(tool_call_message(1, "describe_workspace"));
  // An answered call shows that the session has opened the original file before it is replaced.
  ASSERT_EQ(json::parse(server.receive())["result"]["isError"], false);

  const StoredRows before(ws);  // the file the session opened, which ws still holds open
  const fs::path copy = ws.folder() / "control.sqlite.restored";
  // The copy has the same contents but is another file, so only the file's identity can tell the
  // server of the change. Copying first and renaming after means the path always names a complete
  // database.
  fs::copy_file(ws.control_path(), copy);
  fs::rename(copy, ws.control_path());
  const std::string replacement = file_bytes(ws.control_path());

  const std::string sentence = ws.control_path().string() +
                               " is no longer the file this session opened: it was replaced, "
                               "moved or removed while the server was running, so nothing more "
                               "is served from it; start the server again to serve the "
                               "workspace as it is now";
  // Calls take ids 2 and 4 and the pings after them 3 and 5, so no id repeats. The first call only
  // describes the workspace, the second would begin an investigation, and both must fail with the
  // same sentence.
  for (int id : {2, 4}) {
    server.send(tool_call_message(id, id == 2 ? "describe_workspace" : "begin_investigation",
                                  id == 2 ? json::object() : json{{"question", "why?"}}));
    const auto reply = server.receive_within(60s);
    ASSERT_TRUE(reply);
    const json failed = json::parse(*reply);
    // The failure comes as a tool result marked as an error, not as a protocol error.
    EXPECT_EQ(failed["result"]["isError"], true) << failed;
    EXPECT_EQ(failed["result"]["content"][0]["text"], sentence);
    // A ping answered after each failed call shows that the session is still being served.
    server.send(request_message(id + 1, "ping"));
    EXPECT_EQ(json::parse(server.receive())["id"], id + 1);
  }
  EXPECT_EQ(server.finish(), 0);
  // The rows come through the handle ws kept on the old file, so they show that the failed calls
  // were not recorded there; the bytes at the path show the same for the replacement.
  EXPECT_EQ(before.now(ws), before.then());
  EXPECT_EQ(file_bytes(ws.control_path()), replacement);
}

}  // namespace
}  // namespace pelcro::testing
