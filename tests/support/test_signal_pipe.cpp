/*
 * Receives lines of the form "work number" through a named pipe whose path is published in an
 * environment variable. The constructor makes the pipe and sets the variable, `next` waits for a
 * line about one work, and the destructor restores the environment and removes the folder.
 */
#include "support/test_signal_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "common/test_signal.hpp"

namespace pelcro::testing {

TestSignalPipe::TestSignalPipe() {
  // `mkdtemp` writes the chosen name over the X's, so it needs a string of its own.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelcro-signal-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = pattern;
  path_ = folder_ / "signal";
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Read and write: a writer's open never waits for a reader, and the pipe never reads as ended
  // between two writers.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path_.string());
  if (const char* set = std::getenv(kTestSignalVariable)) previous_ = set;
  ::setenv(kTestSignalVariable, path_.c_str(), 1);
}

namespace {

void restore(const char* variable, const std::optional<std::string>& previous) {
  if (previous) {
    ::setenv(variable, previous->c_str(), 1);
  } else {
    ::unsetenv(variable);
  }
}

}  // namespace

TestSignalPipe::~TestSignalPipe() {
  restore(kTestSignalVariable, previous_);
  if (holding_) restore(kTestHoldVariable, previous_hold_);
  ::close(fd_);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void TestSignalPipe::hold(std::string_view work) {
  // Only the first hold saves the earlier value; a later one would save this object's own setting
  // instead.
  if (!holding_) {
    if (const char* set = std::getenv(kTestHoldVariable)) previous_hold_ = set;
    holding_ = true;
  }
  ::setenv(kTestHoldVariable, std::string(work).c_str(), 1);
}

std::optional<int> TestSignalPipe::next(std::string_view work, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
      const std::string line = buffer_.substr(0, end);
      // Lines about other works are dropped on the way, so works must be asked for in the order
      // they arrive.
      buffer_.erase(0, end + 1);
      // Splits at the last space, so a work may contain spaces: "load file 42" is work "load file"
      // with 42.
      const std::size_t space = line.rfind(' ');
      if (space != std::string::npos && std::string_view(line).substr(0, space) == work) {
        return std::atoi(line.c_str() + space + 1);
      }
    }
    // Rounded up, so that 0.4 ms left waits 1 ms instead of ending early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char bytes[512];
    const ssize_t got = ::read(fd_, bytes, sizeof bytes);
    // A line may arrive in pieces; the part without a newline stays in the buffer for the next
    // read or call.
    if (got > 0) buffer_.append(bytes, static_cast<std::size_t>(got));
  }
}

}  // namespace pelcro::testing
