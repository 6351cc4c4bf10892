// scripts/demo --serve as an agent's host starts it in a fresh clone: with nothing built, and
// beside a built tree. It never builds: a host waits seconds for its server, not a build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/protocol_lines.hpp"
#include "support/waits.hpp"

namespace pelcro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kDemoScript = PELCRO_DEMO_SCRIPT;
const fs::path kServer = PELCRO_MCP_BINARY;
const fs::path kSampleWorkspace = PELCRO_BUILT_SAMPLE_WORKSPACE;

// A folder holding only scripts/demo, as a clone holds it before anything is built.
class DemoServe : public ::testing::Test {
 protected:
  DemoServe() {
    std::string pattern = (fs::temp_directory_path() / "pelcro-clone-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not create a clone");
    clone_ = pattern;
    fs::create_directories(clone_ / "scripts");
    fs::copy_file(kDemoScript, script());
  }
  ~DemoServe() override {
    std::error_code ignored;
    fs::remove_all(clone_, ignored);
  }

  fs::path script() const { return clone_ / "scripts" / "demo"; }

  // What is in the clone, by name.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(clone_))
      names.insert(entry.path().filename().string());
    return names;
  }

  // What the entry starts from, where a build puts it: the server and the sample workspace.
  void build() {
    fs::create_directories(clone_ / "build" / "src");
    fs::create_symlink(kServer, clone_ / "build" / "src" / "pelcro-mcp");
    fs::copy(kSampleWorkspace, clone_ / "build" / "sample-workspace", fs::copy_options::recursive);
  }

  fs::path clone_;
};

const std::string kInitialize =
    request_message(1, "initialize",
                    {{"protocolVersion", "2025-06-18"},
                     {"capabilities", json::object()},
                     {"clientInfo", {{"name", "host"}, {"version", "1"}}}});

TEST_F(DemoServe, WithNothingBuiltFailsAtOnceNamingTheCommandToRun) {
  // A build instead would leave a build folder and other words, or be ended by the alarm.
  const ProcessResult result = run_process(script().string(), {"--serve"}, "",
                                           {.seconds = static_cast<unsigned>(kHangWait.count())});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            fmt::format("demo --serve: nothing is built in {0}/build; run {0}/scripts/demo first\n",
                        clone_.string()));
  EXPECT_FALSE(fs::exists(clone_ / "build"));
  EXPECT_FALSE(fs::exists(clone_ / "sample-workspace"));
}

TEST_F(DemoServe, BuiltItServesTheSampleWorkspaceCopiedAtItsFirstStart) {
  build();
  // The first start copies the workspace; the second serves the one copied, not a new copy.
  const fs::path control = clone_ / "sample-workspace" / "control.sqlite";
  std::optional<ino_t> copied;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    LineProcess server(script().string(), {"--serve"});
    server.send(kInitialize);
    const std::optional<std::string> line = server.receive_within(kHangWait);
    ASSERT_TRUE(line) << "no answer to initialize";
    const json reply = json::parse(*line);
    EXPECT_EQ(reply["result"]["protocolVersion"], "2025-06-18");
    EXPECT_NE(reply["result"]["instructions"].get<std::string>().find("(conn-claude)"),
              std::string::npos)
        << *line;
    EXPECT_EQ(server.finish(), 0);
    struct stat status {};
    ASSERT_EQ(::stat(control.c_str(), &status), 0);
    if (copied) {
      EXPECT_EQ(status.st_ino, *copied);
    }
    copied = status.st_ino;
  }
  // Nothing is left of the folder it was copied into before it was moved into place.
  EXPECT_EQ(entries(), (std::set<std::string>{"build", "sample-workspace", "scripts"}));
}

// Hosts starting the entry all at once the first time: one copy is moved into place, each host
// serves that one, and none finds half a workspace or a copy nested inside another.
TEST_F(DemoServe, HostsStartingAtOnceTheFirstTimeAllServeTheOneCopy) {
  build();
  constexpr int kHosts = 8;
  const fs::path workspace = clone_ / "sample-workspace";
  for (int trial = 1; trial <= 3; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(workspace);
    std::vector<std::unique_ptr<LineProcess>> hosts;
    for (int host = 0; host < kHosts; ++host) {
      hosts.push_back(
          std::make_unique<LineProcess>(script().string(), std::vector<std::string>{"--serve"}));
      hosts.back()->send(kInitialize);
    }
    for (auto& host : hosts) {
      const std::optional<std::string> initialized = host->receive_within(kHangWait);
      ASSERT_TRUE(initialized) << "no answer to initialize";
      EXPECT_TRUE(json::parse(*initialized).contains("result")) << *initialized;
    }
    // Then, host after host, a call that reads the control database and writes the ledger: a
    // half-copied workspace, or one removed under a host, fails it.
    for (auto& host : hosts) {
      host->send(tool_call_message(2, "describe_workspace"));
      const std::optional<std::string> described = host->receive_within(kHangWait);
      ASSERT_TRUE(described) << "no answer to describe_workspace";
      EXPECT_EQ(json::parse(*described)["result"]["isError"], false) << *described;
      EXPECT_EQ(host->finish(), 0);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"build", "sample-workspace", "scripts"}));
    EXPECT_FALSE(fs::exists(workspace / "workspace")) << "a copy nested inside the first";
    EXPECT_TRUE(fs::exists(workspace / "control.sqlite"));
  }
}

}  // namespace
}  // namespace pelcro::testing
