#include "common/bounded_worker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_signal.hpp"
#include "support/process.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"

namespace pelcro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using pelcro::testing::kHangWait;
using pelcro::testing::kPastTheBound;

// A call that must end by `time`. A warm child is given long to take the request (no load
// keeps it from the processor that long), so that only a test of that bound sees it replaced.
ChildBounds within(std::chrono::milliseconds time) {
  return ChildBounds{.deadline = Clock::now() + time, .take_within = kPastTheBound};
}

// What the child does, by the request's first word.
std::string handle(std::string_view request) {
  if (request.starts_with("echo ")) return std::string(request.substr(5));
  if (request == "pid") return std::to_string(::getpid());
  if (request == "sleep") {
    // A test that acts while the child works waits for this.
    signal_test("sleep");
    std::this_thread::sleep_for(60s);
    return "late";
  }
  if (request == "allocate") {
    // Held and touched 16 MiB at a time, so that the peak reaches the limit.
    std::vector<std::vector<char>> held;
    for (int i = 0; i < 1024; ++i) held.emplace_back(16 * kMiB, 'x');
    return "never";
  }
  if (request == "allocate 128") {
    std::vector<char> held(128 * kMiB, 'x');
    return std::to_string(held.size());
  }
  if (request == "hold") {
    // 64 MiB touched and kept: the child's resident memory after its reply.
    static std::vector<char> kept(64 * kMiB, 'x');
    return std::to_string(kept.size());
  }
  if (request == "abort") std::abort();
  if (request == "throw") throw std::runtime_error("no");
  if (request == "kill") ::raise(SIGKILL);
  if (request.starts_with("bytes "))
    return std::string(std::stoul(std::string(request.substr(6))), 'x');
  if (request == "nap") {
    // Past the short bound to take a request of the test below.
    std::this_thread::sleep_for(3s);
    return "rested";
  }
  if (request == "descriptors") {
    // Each descriptor the child holds but the listing's own, in ascending order.
    DIR* listing = ::opendir("/dev/fd");
    if (listing == nullptr) return "unlisted";
    std::vector<int> open;
    while (const struct dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(listing)) {
        open.push_back(std::atoi(entry->d_name));
      }
    }
    ::closedir(listing);
    std::sort(open.begin(), open.end());
    std::string listed;
    for (const int fd : open) listed += (listed.empty() ? "" : " ") + std::to_string(fd);
    return listed;
  }
  if (request == "stderr") return std::to_string(::write(STDERR_FILENO, "failure\n", 8));
  if (request == "limited") {
    // 64 GiB of address space, well above what a test process maps.
    const struct rlimit limit = {rlim_t{64} << 30, rlim_t{64} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return "not limited";
    const std::optional<std::uint64_t> left = memory_left_by_limits();
    return left ? std::to_string(*left) : "none";
  }
  if (request == "stdio") {
    char byte = 0;
    const ssize_t read = ::read(STDIN_FILENO, &byte, 1);
    const ssize_t written = ::write(STDOUT_FILENO, "protocol", 8);
    return std::to_string(read) + " " + std::to_string(written);
  }
  return "?";
}

// No child of this process is left, reaped or not.
void expect_no_child() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

std::string reply_of(BoundedWorker& worker, std::string_view request,
                     ChildBounds bounds = within(kHangWait)) {
  auto reply = worker.call(request, bounds);
  EXPECT_TRUE(reply) << request << ": " << child_end_words(reply.error());
  return reply ? reply->bytes : "";
}

TEST(BoundedWorker, AnswersEachRequestFromTheSameChild) {
  BoundedWorker worker(handle);
  auto first = worker.call(std::string("echo an answer\0with a NUL", 25), within(kHangWait));
  ASSERT_TRUE(first) << child_end_words(first.error());
  EXPECT_EQ(first->bytes, std::string("an answer\0with a NUL", 20));
#if defined(__linux__) || defined(__APPLE__)
  EXPECT_GT(first->peak_bytes, 0u);
#endif
  const std::string pid = reply_of(worker, "pid");
  EXPECT_EQ(pid, std::to_string(worker.pid()));
  EXPECT_EQ(reply_of(worker, "pid"), pid);
  EXPECT_EQ(reply_of(worker, "echo "), "");
}

TEST(BoundedWorker, LongRequestsAndRepliesPassWhole) {
  BoundedWorker worker(handle);
  const std::string request = "echo " + std::string(5 * kMiB + 3, 'y');
  EXPECT_EQ(reply_of(worker, request), request.substr(5));
  EXPECT_EQ(reply_of(worker, "bytes 5242883").size(), 5 * kMiB + 3);
}

TEST(BoundedWorker, TheChildNeitherReadsNorWritesTheParentsStandardStreams) {
  BoundedWorker worker(handle);
  // /dev/null: at its end at once, and taking every byte written.
  EXPECT_EQ(reply_of(worker, "stdio"), "0 8");
}

#if !defined(PELCRO_UNDER_ADDRESS_SANITIZER)
TEST(BoundedWorker, TheChildWritesNothingOnTheParentsStandardError) {
  // This process's standard error, for the call, is a file that would hold what the child
  // wrote on it.
  char path[] = "/tmp/pelcro_worker_stderr_XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(file, STDERR_FILENO);
  BoundedWorker worker(handle);
  const std::string written = reply_of(worker, "stderr");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(written, "8");
  EXPECT_EQ(::lseek(file, 0, SEEK_END), 0);
  ::close(file);
}
#endif

TEST(BoundedWorker, TheChildKeepsOnlyItsSocketAndItsStandardStreams) {
  // As the server holds its control database open for writing, at a number above the socket's
  // too.
  const int file = ::open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  const int high = ::dup2(file, 200);
  ASSERT_EQ(high, 200);
  BoundedWorker worker(handle);
  EXPECT_EQ(reply_of(worker, "descriptors"), "0 1 2 3");
  ::close(file);
  ::close(high);
}

TEST(BoundedWorker, NoChildIsStartedFromAProcessOfSeveralThreads) {
  if (!process_threads()) GTEST_SKIP() << "the system does not say how many threads a process has";
  BoundedWorker worker(handle);
  std::promise<void> release;
  std::thread other([ended = release.get_future()] { ended.wait(); });
  auto refused = worker.call("pid", within(kHangWait));
  release.set_value();
  other.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().end, ChildEnd::NotAlone);
  EXPECT_EQ(refused.error().threads, 2);
  EXPECT_EQ(worker.pid(), -1);
  expect_no_child();
  EXPECT_EQ(reply_of(worker, "echo alone"), "alone");
}

TEST(BoundedWorker, AStoppedChildIsReplacedSoonAndTheRequestAnswered) {
  BoundedWorker worker(handle);
  const std::string stopped = reply_of(worker, "pid");
  ASSERT_EQ(::kill(worker.pid(), SIGSTOP), 0);
  const auto started = Clock::now();
  ChildBounds bounds = within(kHangWait);
  bounds.take_within = ChildBounds{}.take_within;
  const std::string pid = reply_of(worker, "pid", bounds);
  EXPECT_LT(Clock::now() - started, bounds.take_within + kPastTheBound);
  EXPECT_NE(pid, stopped);
  EXPECT_EQ(pid, std::to_string(worker.pid()));
  // The stopped one was killed and reaped.
  errno = 0;
  EXPECT_EQ(::kill(std::stoi(stopped), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(BoundedWorker, AChildThatTookTheRequestHasUntilTheDeadlineToReply) {
  BoundedWorker worker(handle);
  const std::string pid = reply_of(worker, "pid");
  ChildBounds bounds = within(kHangWait);
  // Long enough that a warm child always takes the request within it, shorter than the nap.
  bounds.take_within = 2s;
  EXPECT_EQ(reply_of(worker, "nap", bounds), "rested");
  EXPECT_EQ(reply_of(worker, "pid", bounds), pid);
  // A child started for the call is not held to the short bound.
  BoundedWorker fresh(handle);
  bounds.take_within = 0ms;
  EXPECT_EQ(reply_of(fresh, "echo fresh", bounds), "fresh");
}

TEST(BoundedWorker, AChildPastTheDeadlineIsKilledAtItAndTheNextCallStartsAnother) {
  BoundedWorker worker(handle);
  const std::string before = reply_of(worker, "pid");
  const auto started = Clock::now();
  auto late = worker.call("sleep", within(300ms));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().end, ChildEnd::TimedOut);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + kPastTheBound);
  EXPECT_EQ(worker.pid(), -1);
  expect_no_child();
  EXPECT_NE(reply_of(worker, "pid"), before);
}

TEST(BoundedWorker, ADeadlineAlreadyPastSendsNothing) {
  BoundedWorker worker(handle);
  const std::string pid = reply_of(worker, "pid");
  auto late = worker.call("echo x", ChildBounds{.deadline = Clock::now() - 1s});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().end, ChildEnd::TimedOut);
  EXPECT_EQ(reply_of(worker, "pid"), pid);
}

// Built only where the system holds a process to the limit (not under AddressSanitizer).
#if PELCRO_MEMORY_LIMIT_APPLIES
TEST(BoundedWorker, AllocatingPastTheLimitIsOutOfMemoryAndThePeakStaysWithinIt) {
  constexpr std::uint64_t kLimit = 256 * kMiB;
  BoundedWorker worker(handle);
  ChildBounds bounds = within(60s);
  bounds.memory = kLimit;
  auto reply = worker.call("allocate", bounds);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::OutOfMemory) << child_end_words(reply.error());
  // What the process maps from files (its code) is not data: a little of it comes on top.
  EXPECT_LT(reply.error().peak_bytes, kLimit + 32 * kMiB);
  EXPECT_GT(reply.error().peak_bytes, kLimit / 2);
  bounds.deadline = Clock::now() + 30s;
  EXPECT_EQ(reply_of(worker, "echo after", bounds), "after");
}

// What an address-space limit leaves is the limit less what the process has mapped.
TEST(BoundedWorker, TheRoomAnAddressSpaceLimitLeavesIsWhatIsNotMapped) {
  BoundedWorker worker(handle);
  const std::string left = reply_of(worker, "limited");
  ASSERT_NE(left.find_first_not_of("0123456789"), 0u) << left;
  const std::uint64_t room = std::stoull(left);
  EXPECT_LT(room, std::uint64_t{64} << 30);
  EXPECT_GT(room, std::uint64_t{60} << 30);
}

TEST(BoundedWorker, TheLimitIsOnWhatTheChildMapsBeyondWhatItStartsWith) {
  // The parent holds more than the child's limit; the child shares it, and may still map
  // its own 128 MiB.
  std::vector<char> parents(320 * kMiB, 'p');
  BoundedWorker worker(handle);
  ChildBounds bounds = within(kHangWait);
  bounds.memory = 256 * kMiB;
  EXPECT_EQ(reply_of(worker, "allocate 128", bounds), std::to_string(128 * kMiB));
  EXPECT_EQ(parents.back(), 'p');
}
#endif

TEST(BoundedWorker, AChildHeldToAnotherLimitIsReplaced) {
  BoundedWorker worker(handle);
  ChildBounds bounds = within(kHangWait);
  bounds.memory = 2048 * kMiB;
  const std::string first = reply_of(worker, "pid", bounds);
  EXPECT_EQ(reply_of(worker, "pid", bounds), first);
  bounds.memory = 1024 * kMiB;
  EXPECT_NE(reply_of(worker, "pid", bounds), first);
}

TEST(BoundedWorker, AChildHoldingTooMuchOnceItRepliedIsReplaced) {
  BoundedWorker worker(handle);
  ChildBounds bounds = within(kHangWait);
  bounds.retire_above = 48 * kMiB;
  EXPECT_EQ(reply_of(worker, "hold", bounds), std::to_string(64 * kMiB));
#if defined(__linux__)
  EXPECT_EQ(worker.pid(), -1);
  expect_no_child();
#endif
}

TEST(BoundedWorker, ACrashIsToldBySignalAndTheNextCallAnswers) {
  BoundedWorker worker(handle);
  auto reply = worker.call("abort", within(kHangWait));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::Crashed);
  EXPECT_EQ(reply.error().signal, SIGABRT);
  expect_no_child();
  EXPECT_EQ(reply_of(worker, "echo again"), "again");
}

TEST(BoundedWorker, AReplyPastTheCapKillsTheChild) {
  BoundedWorker worker(handle);
  ChildBounds bounds = within(kHangWait);
  bounds.reply_cap = kMiB;
  auto reply = worker.call("bytes 1048577", bounds);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::TooLarge);
  expect_no_child();
  // A reply of exactly the cap is whole.
  bounds.deadline = Clock::now() + 30s;
  EXPECT_EQ(reply_of(worker, "bytes 1048576", bounds).size(), kMiB);
}

TEST(BoundedWorker, AChildThatThrowsLeavesWithoutAReply) {
  BoundedWorker worker(handle);
  auto reply = worker.call("throw", within(kHangWait));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::NoReply);
}

TEST(BoundedWorker, AChildKilledFromOutsideWellWithinItsLimitIsNotTakenForOutOfMemory) {
  BoundedWorker worker(handle);
  ChildBounds bounds = within(kHangWait);
  bounds.memory = 1024 * kMiB;
  auto reply = worker.call("kill", bounds);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::Killed) << child_end_words(reply.error());
  EXPECT_EQ(reply.error().signal, SIGKILL);
#if defined(__linux__) || defined(__APPLE__)
  EXPECT_GT(reply.error().peak_bytes, 0u);
  EXPECT_LT(reply.error().peak_bytes, 1024 * kMiB);
#endif
  // Without a limit, it is never taken for one either.
  auto unlimited = worker.call("kill", within(kHangWait));
  ASSERT_FALSE(unlimited);
  EXPECT_EQ(unlimited.error().end, ChildEnd::Killed);
}

TEST(BoundedWorker, AChildKilledWhileItWaitsIsReplacedAtTheNextCall) {
  BoundedWorker worker(handle);
  const std::string pid = reply_of(worker, "pid");
  ASSERT_EQ(::kill(worker.pid(), SIGKILL), 0);
  // Once it has ended (a zombie this process has not reaped).
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(worker.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_NE(reply_of(worker, "pid"), pid);
}

// A pipe watched while the child works: what is written to it is read by the callback, which
// answers with the verdict the test chose.
struct WatchedPipe {
  int ends[2] = {-1, -1};
  int seen = 0;
  WatchedPipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~WatchedPipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  ChildBounds bounds(std::chrono::milliseconds time, WatchVerdict verdict) {
    ChildBounds out = within(time);
    out.watch = ends[0];
    out.on_watch = [this, verdict] {
      char byte = 0;
      if (::read(ends[0], &byte, 1) == 1) ++seen;
      return verdict;
    };
    return out;
  }
};

TEST(BoundedWorker, AWatchThatCancelsKillsTheChildAtOnceAndTheNextCallAnswers) {
  BoundedWorker worker(handle);
  WatchedPipe pipe;
  // Started before the writer, which is joined before the next child starts: no child is made
  // from a process of two threads.
  // Named before the child is forked, which takes the environment as it is then.
  pelcro::testing::TestSignalPipe signal;
  reply_of(worker, "echo warm");
  // The cancel comes once the child is at work.
  Clock::time_point cancelled{};
  std::jthread writer([&] {
    if (!signal.next("sleep")) return;
    cancelled = Clock::now();
    (void)!::write(pipe.ends[1], "c", 1);
  });
  auto reply = worker.call("sleep", pipe.bounds(60s, WatchVerdict::Cancel));
  const auto ended = Clock::now();
  writer.join();
  ASSERT_NE(cancelled, Clock::time_point{}) << "the child did not begin";
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::Cancelled);
  EXPECT_LT(ended - cancelled, kPastTheBound);
  EXPECT_EQ(pipe.seen, 1);
  EXPECT_EQ(worker.pid(), -1);
  EXPECT_EQ(reply_of(worker, "echo again"), "again");
}

TEST(BoundedWorker, AWatchThatWaitsLeavesTheReplyAsItWas) {
  BoundedWorker worker(handle);
  WatchedPipe pipe;
  ASSERT_EQ(::write(pipe.ends[1], "ab", 2), 2);
  auto waited = worker.call("allocate 128", pipe.bounds(30s, WatchVerdict::Wait));
  ASSERT_TRUE(waited) << child_end_words(waited.error());
  EXPECT_EQ(waited->bytes, std::to_string(128 * kMiB));
  // Unwatched after its first look, though it stays readable.
  ASSERT_EQ(::write(pipe.ends[1], "cd", 2), 2);
  pipe.seen = 0;
  auto unwatched = worker.call("allocate 128", pipe.bounds(30s, WatchVerdict::Unwatch));
  ASSERT_TRUE(unwatched) << child_end_words(unwatched.error());
  EXPECT_EQ(pipe.seen, 1);
}

// The end a reader reads from, gone or kept: a pipe's, or a socket's peer.
struct HungUp {
  const char* name;
  bool socket;
  bool reader_gone;
};

// A descriptor whose reader has gone ends the call as a cancel does, before the long work is
// done; one whose reader is there changes nothing.
TEST(BoundedWorker, AHangUpEndsTheCallAtOnce) {
  for (const HungUp c :
       {HungUp{"pipe, reader gone", false, true}, HungUp{"socket, peer gone", true, true},
        HungUp{"pipe, reader there", false, false}}) {
    SCOPED_TRACE(c.name);
    int ends[2] = {-1, -1};
    ASSERT_EQ(c.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends), 0);
    if (c.reader_gone) ::close(std::exchange(ends[0], -1));
    BoundedWorker worker(handle);
    ChildBounds bounds = within(60s);
    bounds.hangup = ends[1];
    auto reply = worker.call(c.reader_gone ? "sleep" : "echo kept", bounds);
    if (c.reader_gone) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().end, ChildEnd::Cancelled);
      EXPECT_EQ(worker.pid(), -1);
    } else {
      ASSERT_TRUE(reply) << child_end_words(reply.error());
      EXPECT_EQ(reply->bytes, "kept");
    }
    for (const int end : ends)
      if (end >= 0) ::close(end);
  }
}

TEST(BoundedWorker, ItsOwnerKillsAndReapsTheChild) {
  {
    BoundedWorker worker(handle);
    reply_of(worker, "pid");
    BoundedWorker moved = std::move(worker);
    EXPECT_EQ(worker.pid(), -1);
    EXPECT_GT(moved.pid(), 0);
  }
  expect_no_child();
}

#if defined(__linux__)
TEST(BoundedWorker, AChildDiesWithItsParent) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::close(report[0]);
    BoundedWorker worker(handle);
    auto pid = worker.call("pid", within(kHangWait));
    const pid_t child = pid ? static_cast<pid_t>(std::stol(pid->bytes)) : 0;
    (void)!::write(report[1], &child, sizeof child);
    (void)worker.call("sleep", within(60s));
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_GT(child, 0);
  ::kill(parent, SIGKILL);
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  EXPECT_TRUE(pelcro::testing::wait_ended(child, kHangWait));
}
#endif

}  // namespace
}  // namespace pelcro
