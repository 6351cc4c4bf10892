#pragma once
// Work done in a child process made by fork (no exec), so that no work can hold the caller past
// its time or take more memory than it was given: the child reads and writes nothing of its
// parent's standard input and output, its data (heap, anonymous mappings, thread stacks) is
// limited, it hands its reply over a pipe and leaves without running destructors or exit
// handlers. The parent reads the reply until the deadline, kills the child at the deadline or
// when the reply passes its cap, and always reaps it before returning. On Linux the child also
// dies with its parent, should the parent be killed while it waits.
//
// Fork copies only the calling thread: the caller must be the process's only thread, so that
// no lock the child needs was held by a thread that does not exist there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/function_ref.hpp"

namespace pelcro {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

struct ChildBounds {
  // Past it the child is killed.
  std::chrono::steady_clock::time_point deadline{};
  // The most data the child may map, in bytes; none: no limit (see memory_limit_applies).
  std::optional<std::uint64_t> memory{};
  // The longest reply read; past it the child is killed.
  std::size_t reply_cap = 64 * kMiB;
};

enum class ChildEnd {
  TimedOut,     // killed at the deadline
  TooLarge,     // killed when its reply passed the cap
  OutOfMemory,  // an allocation of the work failed, or the system killed it
  Crashed,      // ended by a signal of its own
  NoReply,      // left without a whole reply
  NotStarted,   // the pipe or the child could not be made
};

struct ChildFailure {
  ChildEnd end = ChildEnd::NoReply;
  int signal = 0;  // Crashed: the signal that ended it
  int error = 0;   // NotStarted: the errno of the call that failed
  std::uint64_t peak_bytes = 0;  // as ChildReply's, where the child was reaped
};

struct ChildReply {
  std::string bytes;
  // The most memory the child held resident, in bytes (0 where the system does not say).
  std::uint64_t peak_bytes = 0;
};

// Runs `work` in a child and gives what it returned. `work` runs only in the child; what it
// throws ends the child (a std::bad_alloc as OutOfMemory, anything else as NoReply).
std::expected<ChildReply, ChildFailure> run_bounded_child(const ChildBounds& bounds,
                                                          FunctionRef<std::string()> work);

// True where the system holds the child to its memory limit: Linux, which counts every
// private writable mapping against RLIMIT_DATA. Elsewhere RLIMIT_AS is set, which some systems
// enforce and macOS ignores. Under AddressSanitizer no limit is set, since its shadow memory
// would count against it.
bool memory_limit_applies();

// How the child ended, in a few words for a test's message ("timed out", "crashed by signal 11").
std::string child_end_words(const ChildFailure& failure);

}  // namespace pelcro
