#pragma once
// The reading end of the server's test signal (common/test_signal.hpp): a named pipe in a
// folder of its own, named in PELCRO_TEST_SIGNAL for as long as this object lives, so that
// every process started meanwhile (a server, the question process it forks, a worker forked
// here) writes a line to it as its work begins. A test waits for that line instead of sleeping.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/waits.hpp"

namespace pelcro::testing {

class TestSignalPipe {
 public:
  TestSignalPipe();
  TestSignalPipe(const TestSignalPipe&) = delete;
  TestSignalPipe& operator=(const TestSignalPipe&) = delete;
  ~TestSignalPipe();

  const std::filesystem::path& path() const { return path_; }
  // From now on, for as long as this object lives, each process started meanwhile that begins
  // `work` stops itself once its line is written: that work never ends unless the process is
  // killed (or continued), however fast the machine.
  void hold(std::string_view work);
  // The process id of the next line for `work` ("question", "relations"), lines of other work
  // passed over; none when none came within `wait`.
  std::optional<int> next(std::string_view work, std::chrono::milliseconds wait = kHangWait);

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::string buffer_;
  std::optional<std::string> previous_;  // the variable as it was
  std::optional<std::string> previous_hold_;
  bool holding_ = false;
};

}  // namespace pelcro::testing
