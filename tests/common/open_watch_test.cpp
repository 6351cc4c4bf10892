// The watch over a call that may block in the system: an open of a named pipe that no one
// writes to ends once the bound has passed, and a call done in time is left alone.
#include "common/open_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "support/hostile_files.hpp"
#include "support/waits.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro {
namespace {

using namespace std::chrono_literals;

TEST(OpenWatch, EndsAnOpenThatWaitsForAWriter) {
  testing::WorkspaceBuilder ws;
  const std::filesystem::path pipe = ws.folder() / "pipe";
  testing::make_fifo(pipe);
  const auto started = std::chrono::steady_clock::now();
  int descriptor = -1;
  int error = 0;
  bool fired = false;
  {
    OpenWatch watch(200ms);
    descriptor = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
    error = errno;
    fired = watch.fired();
  }
  EXPECT_EQ(descriptor, -1);
  EXPECT_EQ(error, EINTR);
  EXPECT_TRUE(fired);
  // Without the watch the open waits for good.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms + testing::kPastTheBound);
}

TEST(OpenWatch, LeavesACallDoneInTimeAlone) {
  testing::WorkspaceBuilder ws;
  const std::filesystem::path file = ws.folder() / "file";
  testing::make_sparse(file, 10);
  OpenWatch watch(10s);
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(descriptor, 0);
  EXPECT_FALSE(watch.fired());
  ::close(descriptor);
}

}  // namespace
}  // namespace pelcro
