#include "common/bounded_child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace pelcro {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Linux counts every private writable mapping (heap, anonymous maps, thread stacks) against
// RLIMIT_DATA; elsewhere only the whole address space can be limited.
#if defined(__linux__)
constexpr auto kDataLimit = RLIMIT_DATA;
#else
constexpr auto kDataLimit = RLIMIT_AS;
#endif

// How the child leaves besides 0, which says its whole reply was written.
constexpr int kOutOfMemoryExit = 120;
constexpr int kNoReplyExit = 121;

// ru_maxrss is in kibibytes on Linux and in bytes on macOS.
std::uint64_t peak_of(const struct rusage& usage) {
  const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss < 0 ? 0 : usage.ru_maxrss);
#if defined(__APPLE__)
  return peak;
#else
  return peak * 1024;
#endif
}

bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The child: never returns. Only async-signal-safe calls surround the work, and it leaves by
// _exit, so nothing of the parent's (its SQLite handles, its buffered output, its exit
// handlers) is flushed, closed or run twice.
[[noreturn]] void be_child(int reply, pid_t parent, const ChildBounds& bounds,
                           FunctionRef<std::string()> work) {
#if defined(__linux__)
  // A parent that is itself killed takes the child with it; one already gone by now has left
  // the child to another.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kNoReplyExit);
#else
  (void)parent;
#endif
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
    ::_exit(kNoReplyExit);
  }
  if (null > STDERR_FILENO) ::close(null);
  if (bounds.memory && !kAddressSanitizer) {
    const struct rlimit limit = {static_cast<rlim_t>(*bounds.memory),
                                 static_cast<rlim_t>(*bounds.memory)};
    // Where the system refuses the limit or does not hold to it (macOS accepts RLIMIT_AS and
    // ignores it), the work's own limits are all that bound it.
    ::setrlimit(kDataLimit, &limit);
  }
  std::string bytes;
  try {
    bytes = work();
  } catch (const std::bad_alloc&) {
    ::_exit(kOutOfMemoryExit);
  } catch (...) {
    ::_exit(kNoReplyExit);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(reply, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(kNoReplyExit);
    }
    written += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

enum class Reading { Ended, TimedOut, TooLarge, Failed };

// Reads the reply until its end, the deadline or the cap.
Reading read_reply(int in, const ChildBounds& bounds, std::string& bytes) {
  char buffer[65536];
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= bounds.deadline) return Reading::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - now).count();
    struct pollfd ready = {in, POLLIN, 0};
    const int polled = ::poll(&ready, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return Reading::Failed;
    }
    // Nothing yet: the deadline is looked at again.
    if (polled == 0) continue;
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Reading::Failed;
    }
    if (got == 0) return Reading::Ended;
    if (bytes.size() + static_cast<std::size_t>(got) > bounds.reply_cap) return Reading::TooLarge;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool memory_limit_applies() {
#if defined(__linux__)
  return !kAddressSanitizer;
#else
  return false;
#endif
}

std::expected<ChildReply, ChildFailure> run_bounded_child(const ChildBounds& bounds,
                                                          FunctionRef<std::string()> work) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return std::unexpected(ChildFailure{.end = ChildEnd::NotStarted, .error = errno});
  if (!close_on_exec(ends[0]) || !close_on_exec(ends[1])) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(ChildFailure{.end = ChildEnd::NotStarted, .error = error});
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(ChildFailure{.end = ChildEnd::NotStarted, .error = error});
  }
  if (pid == 0) {
    ::close(ends[0]);
    be_child(ends[1], parent, bounds, work);
  }
  ::close(ends[1]);

  ChildReply reply;
  const Reading reading = read_reply(ends[0], bounds, reply.bytes);
  // A child that is still running is killed before its pipe closes, so it never sees it
  // closed; one that ended is only reaped. The pipe is closed only as the child leaves, so
  // its end means the child is leaving and the wait is short.
  if (reading != Reading::Ended) ::kill(pid, SIGKILL);
  ::close(ends[0]);
  int status = 0;
  struct rusage usage {};
  pid_t reaped = -1;
  do {
    reaped = ::wait4(pid, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);

  ChildFailure failure{.peak_bytes = reaped == pid ? peak_of(usage) : 0};
  switch (reading) {
    case Reading::TimedOut:
      failure.end = ChildEnd::TimedOut;
      return std::unexpected(failure);
    case Reading::TooLarge:
      failure.end = ChildEnd::TooLarge;
      return std::unexpected(failure);
    case Reading::Failed:
      failure.end = ChildEnd::NoReply;
      return std::unexpected(failure);
    case Reading::Ended:
      break;
  }
  if (reaped != pid) {
    failure.end = ChildEnd::NoReply;
    return std::unexpected(failure);
  }
  if (WIFSIGNALED(status)) {
    // Only this function and the system's out-of-memory killer send SIGKILL, and this
    // function did not.
    failure.signal = WTERMSIG(status);
    failure.end = failure.signal == SIGKILL ? ChildEnd::OutOfMemory : ChildEnd::Crashed;
    return std::unexpected(failure);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure.end = WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExit
                      ? ChildEnd::OutOfMemory
                      : ChildEnd::NoReply;
    return std::unexpected(failure);
  }
  reply.peak_bytes = failure.peak_bytes;
  return reply;
}

std::string child_end_words(const ChildFailure& failure) {
  switch (failure.end) {
    case ChildEnd::TimedOut:
      return "timed out";
    case ChildEnd::TooLarge:
      return "replied past its cap";
    case ChildEnd::OutOfMemory:
      return "ran out of memory";
    case ChildEnd::Crashed:
      return fmt::format("crashed by signal {}", failure.signal);
    case ChildEnd::NoReply:
      return "left without a reply";
    case ChildEnd::NotStarted:
      return fmt::format("could not start: {}", std::strerror(failure.error));
  }
  return "ended";
}

}  // namespace pelcro
