#include "common/test_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pelcro {

void signal_test(std::string_view work) noexcept {
  const char* path = std::getenv(kTestSignalVariable);
  if (path == nullptr || *path == '\0') return;
  // A named pipe no one reads refuses the open (ENXIO) rather than holding it.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  bool written = false;
  try {
    const std::string line = std::string(work) + " " + std::to_string(::getpid()) + "\n";
    written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  } catch (...) {
  }
  ::close(fd);
  // Held only once the test has been told which process to wait on.
  const char* held = std::getenv(kTestHoldVariable);
  if (written && held != nullptr && work == held) ::raise(SIGSTOP);
}

}  // namespace pelcro
