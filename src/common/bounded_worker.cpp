#include "common/bounded_worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common/deadline_watch.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

#if defined(PELCRO_UNDER_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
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

// A peer that has gone is an error of the call, never a SIGPIPE (macOS has SO_NOSIGPIPE on
// the socket instead).
#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// How the child leaves besides 0, which it does when its parent closes the socket.
constexpr int kOutOfMemoryExit = 120;
constexpr int kNoReplyExit = 121;

// A reply starts with its length, the child's peak, and how much its resident memory has grown
// since it started.
struct ReplyHeader {
  std::uint64_t size = 0;
  std::uint64_t peak = 0;
  std::uint64_t grown = 0;
};

// ru_maxrss is in kibibytes on Linux and in bytes on macOS.
std::uint64_t peak_of(const struct rusage& usage) {
  const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss < 0 ? 0 : usage.ru_maxrss);
#if defined(__APPLE__)
  return peak;
#else
  return peak * 1024;
#endif
}

// A size of this process now, in bytes, from /proc/self/statm (0 where there is none): its
// first figure is all it has mapped, its second the resident memory, its sixth the data and
// stack.
enum class Statm { Mapped = 0, Resident = 1, Data = 5 };
std::uint64_t statm_bytes(Statm figure) {
  const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[256];
  const ssize_t got = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long figures[6] = {};
  if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &figures[0], &figures[1], &figures[2],
                  &figures[3], &figures[4], &figures[5]) != 6) {
    return 0;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? figures[static_cast<int>(figure)] * static_cast<std::uint64_t>(page) : 0;
}

bool prepare_socket(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return false;
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
  return true;
}

// The child's blocking reads and writes: false when the parent has gone.
bool read_exactly(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exactly(int fd, const void* from, std::size_t size) {
  const auto* bytes = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, kNoSignal);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Where the child keeps its socket: the one descriptor it holds besides its standard streams.
constexpr int kChildSocket = 3;

// Closes every descriptor from `lowest` up: at once where the system can (close_range), else
// each one the process lists as open, else each number below the descriptor limit.
void close_from(int lowest) {
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0) return;
#endif
#if defined(__linux__)
  const char* listing = "/proc/self/fd";
#else
  const char* listing = "/dev/fd";
#endif
  if (DIR* folder = ::opendir(listing)) {
    std::vector<int> open;
    while (const struct dirent* entry = ::readdir(folder)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd >= lowest && fd != ::dirfd(folder)) {
        open.push_back(static_cast<int>(fd));
      }
    }
    ::closedir(folder);
    for (const int fd : open) ::close(fd);
    return;
  }
  struct rlimit files {};
  const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? files.rlim_cur
                          : 65536;
  for (rlim_t fd = static_cast<rlim_t>(lowest); fd < most; ++fd) ::close(static_cast<int>(fd));
}

// The child's descriptors: /dev/null as its standard input, output and error, and the socket
// at kChildSocket; nothing else of its parent's (the control database opened for writing
// among them). What a library writes on standard error as it fails (the C library out of
// memory for a thread, DuckDB's allocator) would reach the server's own, on which nothing is
// written while it serves; how the child ended is told by its reply or its exit. Under
// AddressSanitizer it keeps its parent's, where the sanitizer reports. False when they cannot
// be had.
bool keep_own_descriptors(int channel) {
  // Out of the way of the standard streams first, in case the parent had one of them closed.
  const int socket = channel > STDERR_FILENO ? channel : ::fcntl(channel, F_DUPFD, kChildSocket);
  const int null = ::open("/dev/null", O_RDWR);
  if (socket < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
      (!kAddressSanitizer && ::dup2(null, STDERR_FILENO) < 0)) {
    return false;
  }
  if (socket != kChildSocket && ::dup2(socket, kChildSocket) < 0) return false;
  close_from(kChildSocket + 1);
  return true;
}

// Threads started with the default attributes get a stack of kChildThreadStack. glibc sizes
// them by the stack limit the process inherited (1 GiB for a host that raised it), each of
// which would count against the child's memory limit; macOS and musl give a fixed size of
// their own, below this one.
void fix_thread_stacks() {
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kChildThreadStack) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
#endif
}

// The child: never returns. It leaves by _exit, so nothing of the parent's (its SQLite
// handles, its buffered output, its exit handlers) is flushed, closed or run twice.
[[noreturn]] void be_worker(int channel, pid_t parent, std::optional<std::uint64_t> memory,
                            const WorkerHandler& handler) {
  // A group of its own: a stopped child, or the job control of the group the server runs in
  // (a hang-up sent to a group left orphaned with a stopped member), never reaches the other.
  ::setpgid(0, 0);
#if defined(__linux__)
  // A parent that is itself killed takes the child with it; one already gone by now has left
  // the child to another.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kNoReplyExit);
#else
  (void)parent;
#endif
  if (!keep_own_descriptors(channel)) ::_exit(kNoReplyExit);
  channel = kChildSocket;
  fix_thread_stacks();
  if (memory && !kAddressSanitizer) {
    // What the child starts with is its parent's, shared until written: the limit is on what
    // it maps beyond that.
    std::uint64_t most = 0;
    if (__builtin_add_overflow(*memory, statm_bytes(Statm::Data), &most)) {
      most = std::numeric_limits<std::uint64_t>::max();
    }
    const struct rlimit limit = {static_cast<rlim_t>(most), static_cast<rlim_t>(most)};
    // Where the system refuses the limit or does not hold to it (macOS accepts RLIMIT_AS and
    // ignores it), the work's own limits are all that bound it.
    ::setrlimit(kDataLimit, &limit);
  }
  const std::uint64_t resident_at_start = statm_bytes(Statm::Resident);
  try {
    std::string request;
    while (true) {
      std::uint64_t size = 0;
      if (!read_exactly(channel, &size, sizeof size)) ::_exit(0);
      request.resize(size);
      if (!read_exactly(channel, request.data(), request.size())) ::_exit(0);
      // Taken: from here the parent waits for the reply until its deadline.
      constexpr char kTaken = 1;
      if (!write_exactly(channel, &kTaken, 1)) ::_exit(0);
      const std::string reply = handler(request);
      struct rusage usage {};
      ::getrusage(RUSAGE_SELF, &usage);
      const std::uint64_t resident = statm_bytes(Statm::Resident);
      const ReplyHeader header{reply.size(), peak_of(usage),
                               resident > resident_at_start ? resident - resident_at_start : 0};
      if (!write_exactly(channel, &header, sizeof header) ||
          !write_exactly(channel, reply.data(), reply.size())) {
        ::_exit(kNoReplyExit);
      }
    }
  } catch (const std::bad_alloc&) {
    ::_exit(kOutOfMemoryExit);
  } catch (...) {
    ::_exit(kNoReplyExit);
  }
}

enum class Io { Done, TimedOut, Closed, Failed, Cancelled };

// The parent's side: never blocks past the deadline. A peer that closed (or an error of the
// socket, which only a peer that has gone gives) is Closed; a failure of poll itself, Failed.
// The bounds' watched descriptor is polled beside the socket while `watching`, which its
// callback may clear for the rest of the call; the callback may also end the wait, and so does
// the hang-up descriptor's hang-up.
Io exchange(int fd, char* bytes, std::size_t size, bool sending,
            std::chrono::steady_clock::time_point deadline, const ChildBounds& bounds,
            bool& watching) {
  while (size > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Io::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    struct pollfd ready[3] = {{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0}};
    nfds_t count = 1;
    nfds_t watched = 0;
    nfds_t hung = 0;
    if (watching) {
      watched = count;
      ready[count++] = {bounds.watch, POLLIN, 0};
    }
    // No event asked: poll reports a hang-up, an error or a closed descriptor whatever is.
    if (bounds.hangup >= 0) {
      hung = count;
      ready[count++] = {bounds.hangup, 0, 0};
    }
    const int polled = ::poll(ready, count, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (polled < 0 && errno != EINTR) return Io::Failed;
    // Nothing yet: the deadline is looked at again.
    if (polled <= 0) continue;
    if (hung != 0 && (ready[hung].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return Io::Cancelled;
    }
    if (watched != 0 && ready[watched].revents != 0) {
      switch (bounds.on_watch()) {
        case WatchVerdict::Cancel: return Io::Cancelled;
        case WatchVerdict::Unwatch: watching = false; break;
        case WatchVerdict::Wait: break;
      }
    }
    if (ready[0].revents == 0) continue;
    const ssize_t done = sending ? ::send(fd, bytes, size, MSG_DONTWAIT | kNoSignal)
                                 : ::recv(fd, bytes, size, MSG_DONTWAIT);
    if (done < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (done <= 0) return Io::Closed;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return Io::Done;
}

}  // namespace

BoundedWorker::BoundedWorker(BoundedWorker&& other) noexcept
    : handler_(std::move(other.handler_)),
      pid_(std::exchange(other.pid_, -1)),
      channel_(std::exchange(other.channel_, -1)),
      memory_(std::exchange(other.memory_, std::nullopt)) {}

BoundedWorker& BoundedWorker::operator=(BoundedWorker&& other) noexcept {
  if (this != &other) {
    if (pid_ >= 0) stop(true);
    handler_ = std::move(other.handler_);
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::exchange(other.channel_, -1);
    memory_ = std::exchange(other.memory_, std::nullopt);
  }
  return *this;
}

BoundedWorker::~BoundedWorker() {
  if (pid_ >= 0) stop(true);
}

std::optional<long> settled_threads(long at_most) {
  const auto until = std::chrono::steady_clock::now() + kThreadsSettleWithin;
  std::optional<long> threads = process_threads();
  while (threads && *threads > at_most && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = process_threads();
  }
  return threads;
}

std::expected<void, ChildFailure> BoundedWorker::start(std::optional<std::uint64_t> memory) {
  // The deadline watches' thread waits between watches: it ends here, before the fork. A watch
  // still armed keeps it, and then no child is started.
  stop_deadline_thread();
  if (const std::optional<long> threads = settled_threads(1); threads && *threads > 1) {
    return std::unexpected(ChildFailure{.end = ChildEnd::NotAlone, .threads = *threads});
  }
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    return std::unexpected(ChildFailure{.end = ChildEnd::NotStarted, .error = errno});
  }
  const auto fail = [&](int error) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(ChildFailure{.end = ChildEnd::NotStarted, .error = error});
  };
  if (!prepare_socket(ends[0]) || !prepare_socket(ends[1])) return fail(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno);
  if (pid == 0) {
    ::close(ends[0]);
    be_worker(ends[1], parent, memory, handler_);
  }
  ::close(ends[1]);
  pid_ = pid;
  channel_ = ends[0];
  memory_ = memory;
  return {};
}

ChildFailure BoundedWorker::stop(bool kill) {
  const std::optional<std::uint64_t> limit = memory_;
  if (kill) ::kill(pid_, SIGKILL);
  ::close(channel_);
  int status = 0;
  struct rusage usage {};
  pid_t reaped = -1;
  do {
    reaped = ::wait4(pid_, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  pid_ = -1;
  channel_ = -1;
  memory_.reset();

  ChildFailure failure{.peak_bytes = reaped >= 0 ? peak_of(usage) : 0};
  if (reaped < 0) return failure;
  if (WIFSIGNALED(status)) {
    // A kill of ours is told by the caller. Any other SIGKILL came from outside (a person, the
    // system short of memory): the limit itself fails allocations rather than kill, so only
    // a child that held its whole limit is taken to have run out of it.
    failure.signal = WTERMSIG(status);
    if (failure.signal != SIGKILL) {
      failure.end = ChildEnd::Crashed;
    } else if (limit && failure.peak_bytes >= *limit) {
      failure.end = ChildEnd::OutOfMemory;
    } else {
      failure.end = ChildEnd::Killed;
    }
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExit) {
    failure.end = ChildEnd::OutOfMemory;
  }
  return failure;
}

std::expected<ChildReply, ChildFailure> BoundedWorker::call(std::string_view request,
                                                            const ChildBounds& bounds) {
  if (std::chrono::steady_clock::now() >= bounds.deadline) {
    return std::unexpected(ChildFailure{.end = ChildEnd::TimedOut});
  }
  if (pid_ >= 0) {
    // A child that died while it waited (killed from outside) is replaced, as is one held to
    // another limit.
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ::close(channel_);
      pid_ = -1;
      channel_ = -1;
      memory_.reset();
    } else if (memory_ != bounds.memory) {
      stop(true);
    }
  }

  // Killed at the deadline, past the cap or when it cannot be waited for; only reaped when it
  // closed the socket, which it does only as it leaves.
  const auto ended = [&](Io io, ChildEnd end) {
    ChildFailure failure = stop(io != Io::Closed);
    if (io == Io::TimedOut) {
      failure.end = ChildEnd::TimedOut;
    } else if (io == Io::Cancelled) {
      failure.end = ChildEnd::Cancelled;
    } else if (io != Io::Closed) {
      failure.end = end;
    }
    return std::unexpected(failure);
  };
  bool watching = bounds.watch >= 0 && bounds.on_watch;
  std::string frame(sizeof(std::uint64_t) + request.size(), '\0');
  const std::uint64_t size = request.size();
  std::memcpy(frame.data(), &size, sizeof size);
  std::memcpy(frame.data() + sizeof size, request.data(), request.size());
  // A child kept from an earlier call has a short while to take the request; one started for
  // it, the whole call.
  bool kept = pid_ >= 0;
  while (true) {
    if (pid_ < 0) {
      if (auto started = start(bounds.memory); !started) return forward_error(started);
    }
    const auto take_by =
        kept ? std::min(bounds.deadline, std::chrono::steady_clock::now() + bounds.take_within)
             : bounds.deadline;
    Io taken = exchange(channel_, frame.data(), frame.size(), true, take_by, bounds, watching);
    char ack = 0;
    if (taken == Io::Done) taken = exchange(channel_, &ack, 1, false, take_by, bounds, watching);
    if (taken == Io::Done) break;
    if (taken != Io::TimedOut || take_by >= bounds.deadline) return ended(taken, ChildEnd::NoReply);
    stop(true);
    kept = false;
  }
  ReplyHeader header;
  if (const Io got = exchange(channel_, reinterpret_cast<char*>(&header), sizeof header, false,
                              bounds.deadline, bounds, watching);
      got != Io::Done) {
    return ended(got, ChildEnd::NoReply);
  }
  if (header.size > bounds.reply_cap) return ended(Io::Done, ChildEnd::TooLarge);
  ChildReply reply{std::string(header.size, '\0'), header.peak};
  if (const Io got = exchange(channel_, reply.bytes.data(), reply.bytes.size(), false,
                              bounds.deadline, bounds, watching);
      got != Io::Done) {
    return ended(got, ChildEnd::NoReply);
  }
  if (header.grown > bounds.retire_above) stop(true);
  return reply;
}

std::optional<std::uint64_t> memory_left_by_limits() {
  std::optional<std::uint64_t> left;
  const auto limited = [&](int resource, Statm used) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const std::uint64_t mapped = statm_bytes(used);
    if (mapped == 0) return;
    const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
    const std::uint64_t room = most > mapped ? most - mapped : 0;
    left = left ? std::min(*left, room) : room;
  };
  limited(RLIMIT_AS, Statm::Mapped);
#if defined(__linux__)
  limited(RLIMIT_DATA, Statm::Data);
#endif
  return left;
}

std::string child_end_words(const ChildFailure& failure) {
  switch (failure.end) {
    case ChildEnd::TimedOut: return "timed out";
    case ChildEnd::TooLarge: return "replied past its cap";
    case ChildEnd::OutOfMemory: return "ran out of memory";
    case ChildEnd::Killed: return "killed from outside";
    case ChildEnd::Crashed: return fmt::format("crashed by signal {}", failure.signal);
    case ChildEnd::NoReply: return "left without a reply";
    case ChildEnd::NotStarted:
      return fmt::format("could not start: {}", std::strerror(failure.error));
    case ChildEnd::Cancelled: return "cancelled";
    case ChildEnd::NotAlone:
      return fmt::format("not started from a process of {} threads", failure.threads);
  }
  return "ended";
}

std::optional<long> process_threads() {
#if defined(__linux__)
  // The twentieth figure of /proc/self/stat, counted from the end of the process's name
  // (which is in parentheses and may hold spaces): the second.
  const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  char text[1024];
  const ssize_t got = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* name_end = std::strrchr(text, ')');
  long threads = 0;
  if (name_end == nullptr ||
      std::sscanf(name_end + 1,
                  " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %ld",
                  &threads) != 1 ||
      threads <= 0) {
    return std::nullopt;
  }
  return threads;
#elif defined(__APPLE__)
  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t count = 0;
  if (::task_threads(::mach_task_self(), &threads, &count) != KERN_SUCCESS) return std::nullopt;
  for (mach_msg_type_number_t i = 0; i < count; ++i) {
    ::mach_port_deallocate(::mach_task_self(), threads[i]);
  }
  ::vm_deallocate(::mach_task_self(), reinterpret_cast<vm_address_t>(threads),
                  count * sizeof *threads);
  return static_cast<long>(count);
#else
  return std::nullopt;
#endif
}

}  // namespace pelcro
