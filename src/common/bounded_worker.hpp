#pragma once
// A child process made by fork (no exec) that does work one request at a time, so that no work
// can hold the caller past its time or take more memory than it was given: the child reads and
// writes nothing of its parent's standard input and output, its data (heap, anonymous
// mappings, thread stacks) is limited, it answers over a socket, and it leaves by _exit, never
// running destructors or exit handlers. A call waits for the reply until its deadline; at the
// deadline, when the reply passes its cap or when the child dies, the child is killed and
// reaped before the call returns, and the next call starts another. Between calls the child
// waits, keeping what it has warmed (its heap, its mapped code), so that a call costs a round
// trip rather than a new process; it dies with its parent (on Linux) and with its owner.
//
// Fork copies only the calling thread: the caller must be the process's only thread when a
// call starts a child, so that no lock the child needs was held by a thread that does not
// exist there. A call that would start one from a process of several threads starts none; a
// thread just joined, which the system still counts for a moment, is waited for. The thread of
// the deadline watches (deadline_watch.hpp) is ended first, where no watch is armed.
//
// The child keeps of its parent's descriptors only its socket, and /dev/null as its standard
// input, output and error (under AddressSanitizer its parent's standard error, where reports
// go), and the threads it starts get a stack of a fixed size, whatever the stack limit it
// inherited, since every stack counts against its memory.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pelcro {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The stack of each thread a child starts (with the system's default attributes), which its
// memory limit must leave room for.
inline constexpr std::size_t kChildThreadStack = 8 * kMiB;

// What a call waiting for its child does once its watched descriptor is readable.
enum class WatchVerdict {
  Wait,     // wait on, watching it still
  Unwatch,  // wait on, no longer watching it (it ended, or will stay readable)
  Cancel,   // end the call now: the child is killed
};

struct ChildBounds {
  // Past it the child is killed.
  std::chrono::steady_clock::time_point deadline{};
  // The most data the child may map beyond what it starts with (its parent's, shared until
  // written), in bytes; none: no limit (see PELCRO_MEMORY_LIMIT_APPLIES). A child started with
  // another limit is replaced.
  std::optional<std::uint64_t> memory{};
  // The longest reply read; past it the child is killed.
  std::size_t reply_cap = 64 * kMiB;
  // A child whose resident memory has grown by more than this since it started, once it has
  // replied, is replaced, so that what one request left allocated never counts against the
  // next one's limit.
  std::uint64_t retire_above = std::numeric_limits<std::uint64_t>::max();
  // A child kept waiting since an earlier call that has not taken the request this long after
  // it was sent (stopped, or not given the processor) is replaced, and the request sent to a
  // new one, which has until the deadline.
  std::chrono::milliseconds take_within{1000};
  // A descriptor looked at while the call waits for the child (-1: none), and what is asked
  // each time it is readable. The callback must take what made it readable (read what is
  // there), or answer Unwatch, since it is asked again as long as the descriptor is readable.
  int watch = -1;
  std::function<WatchVerdict()> on_watch{};
  // A descriptor whose hang-up ends the call as Cancelled (-1: none): the end of a pipe or
  // socket whose reader has gone, as a host's standard output is once it stops reading.
  int hangup = -1;
};

enum class ChildEnd {
  TimedOut,     // killed at the deadline
  TooLarge,     // killed when its reply passed the cap
  OutOfMemory,  // an allocation of the work failed, or it was killed holding its whole limit
  Killed,       // killed from outside (SIGKILL) while it held less than its limit
  Crashed,      // ended by a signal of its own
  NoReply,      // left without a whole reply
  NotStarted,   // the socket or the child could not be made
  NotAlone,     // not started: this process had other threads than the caller's
  Cancelled,    // killed when the watched descriptor's callback asked to end the call, or
                // the hang-up descriptor hung up
};

struct ChildFailure {
  ChildEnd end = ChildEnd::NoReply;
  int signal = 0;                // Crashed: the signal that ended it
  int error = 0;                 // NotStarted: the errno of the call that failed
  long threads = 0;              // NotAlone: how many threads this process had
  std::uint64_t peak_bytes = 0;  // as ChildReply's, where the child was reaped
};

struct ChildReply {
  std::string bytes;
  // The most memory the child has held resident in its life, in bytes (0 where the system
  // does not say).
  std::uint64_t peak_bytes = 0;
};

// What the child does with one request: it gets the request's bytes and gives the reply's.
// It runs only in the child, so it may rely on nothing its parent changes after the child
// started; what it throws ends the child (a std::bad_alloc as OutOfMemory, anything else as
// NoReply). What it keeps between requests lives in the child only, for the child's life.
using WorkerHandler = std::function<std::string(std::string_view request)>;

class BoundedWorker {
 public:
  explicit BoundedWorker(WorkerHandler handler) noexcept : handler_(std::move(handler)) {}
  BoundedWorker(BoundedWorker&& other) noexcept;
  BoundedWorker& operator=(BoundedWorker&& other) noexcept;
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;
  // Kills and reaps the child, if one is running.
  ~BoundedWorker();

  // The child's reply to the request; the child is started first when none is running.
  std::expected<ChildReply, ChildFailure> call(std::string_view request, const ChildBounds& bounds);

  // The running child's process id; -1 when none is running.
  pid_t pid() const { return pid_; }

 private:
  std::expected<void, ChildFailure> start(std::optional<std::uint64_t> memory);
  // Kills the child (when `kill`), reaps it and forgets it; what its end was.
  ChildFailure stop(bool kill);

  WorkerHandler handler_;
  pid_t pid_ = -1;
  int channel_ = -1;
  std::optional<std::uint64_t> memory_;  // the running child's limit
};

// 1 where the system holds the child to its memory limit: Linux, which counts every private
// writable mapping against RLIMIT_DATA. Elsewhere RLIMIT_AS is set, which some systems enforce
// and macOS ignores. Under AddressSanitizer no limit is set, since its shadow memory would count
// against it. A macro, so that tests of the limit are built only where it holds.
#if defined(__SANITIZE_ADDRESS__)
#define PELCRO_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELCRO_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__linux__) && !defined(PELCRO_UNDER_ADDRESS_SANITIZER)
#define PELCRO_MEMORY_LIMIT_APPLIES 1
#else
#define PELCRO_MEMORY_LIMIT_APPLIES 0
#endif

// What the limits on this process's memory leave it to map, in bytes: its address-space limit
// less all it has mapped, and on Linux its data limit less its data (the soft limits, which a
// child forked from it starts under, with what it has mapped). None when neither is set, or
// where the system does not say what is mapped.
std::optional<std::uint64_t> memory_left_by_limits();

// How the child ended, in a few words for a test's message ("timed out", "crashed by signal 11").
std::string child_end_words(const ChildFailure& failure);

// How many threads this process has; none where the system does not say.
std::optional<long> process_threads();

// How long a count of threads above what is awaited is looked at again. A thread just joined has
// run its last code, but the system counts it until its exit is done, which takes a moment more
// on a loaded machine; only a thread still running may hold a lock across a fork.
inline constexpr std::chrono::seconds kThreadsSettleWithin{1};

// The process's threads once they number at most `at_most`, or the count kThreadsSettleWithin
// later; none where the system does not say.
std::optional<long> settled_threads(long at_most);

}  // namespace pelcro
