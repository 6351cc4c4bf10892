/*
 * Runs small lambdas through run_bounded_child, which executes them in a child process under the
 * limits in ChildBounds, and checks what the calling process gets back. A call yields either the
 * returned bytes or an error that says how the child ended. Work done in the child can reach the
 * test only through that reply, so observations are packed into the returned string and asserted
 * in the parent. Several tests finish with expect_no_child, which holds only if the call has
 * already reaped its child.
 */
#include "common/bounded_child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pelcro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The deadline is a point in time fixed when this is called, not a duration, so bounds kept for a
// second call need a new one.
ChildBounds within(std::chrono::milliseconds time) { return ChildBounds{.deadline = Clock::now() + time}; }

// No child of this process is left, reaped or not.
void expect_no_child() {
  // Cleared first so that an ECHILD left by an earlier call cannot satisfy the last check. With
  // WNOHANG, waitpid gives 0 for a child still running and its pid for a zombie; only -1 with
  // ECHILD means there is none.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(BoundedChild, GivesTheReplyAndThePeak) {
  // The length is given because the constructor would otherwise stop at the NUL: 9 bytes before
  // it, the NUL, and 10 after make 20.
  auto reply = run_bounded_child(within(10s), [] { return std::string("an answer\0with a NUL", 20); });
  ASSERT_TRUE(reply) << child_end_words(reply.error());
  EXPECT_EQ(reply->bytes, std::string("an answer\0with a NUL", 20));
#if defined(__linux__) || defined(__APPLE__)
  EXPECT_GT(reply->peak_bytes, 0u);
#endif
  expect_no_child();
}

TEST(BoundedChild, AReplyLongerThanAPipeHoldsIsReadWhole) {
  // A writer blocks once the pipe is full, so this passes only if the parent reads while the child
  // is still writing.
  const std::string long_reply(5 * kMiB + 3, 'x');
  auto reply = run_bounded_child(within(30s), [&] { return long_reply; });
  ASSERT_TRUE(reply) << child_end_words(reply.error());
  EXPECT_EQ(reply->bytes, long_reply);
}

TEST(BoundedChild, TheChildNeitherReadsNorWritesTheParentsStandardStreams) {
  auto reply = run_bounded_child(within(10s), [] {
    char byte = 0;
    const ssize_t read = ::read(STDIN_FILENO, &byte, 1);
    const ssize_t written = ::write(STDOUT_FILENO, "protocol", 8);
    return std::to_string(read) + " " + std::to_string(written);
  });
  ASSERT_TRUE(reply) << child_end_words(reply.error());
  // /dev/null: at its end at once, and taking every byte written.
  EXPECT_EQ(reply->bytes, "0 8");
}

TEST(BoundedChild, AChildPastTheDeadlineIsKilledAtIt) {
  // Taken before the deadline is computed, so a call that lasts until the deadline measures at
  // least 300ms. The 5s ceiling is far below the child's 60s sleep, which tells a kill from a
  // wait.
  const auto started = Clock::now();
  auto reply = run_bounded_child(within(300ms), [] {
    std::this_thread::sleep_for(60s);
    return std::string("late");
  });
  const auto took = Clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::TimedOut);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  expect_no_child();
}

TEST(BoundedChild, ADeadlineAlreadyPastStillReapsTheChild) {
  auto reply = run_bounded_child(ChildBounds{.deadline = Clock::now() - 1s}, [] { return std::string("x"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::TimedOut);
  expect_no_child();
}

TEST(BoundedChild, AllocatingPastTheLimitIsOutOfMemoryAndThePeakStaysWithinIt) {
  if (!memory_limit_applies()) GTEST_SKIP() << "no memory limit under AddressSanitizer";
  constexpr std::uint64_t kLimit = 256 * kMiB;
  ChildBounds bounds = within(60s);
  bounds.memory = kLimit;
  auto reply = run_bounded_child(bounds, [] {
    // Held and touched 16 MiB at a time, so that the peak reaches the limit.
    std::vector<std::vector<char>> held;
    // Up to 16 GiB in all, so the 256 MiB limit is met after about 16 rounds.
    for (int i = 0; i < 1024; ++i) held.emplace_back(16 * kMiB, 'x');
    return std::string("never");
  });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::OutOfMemory) << child_end_words(reply.error());
  // What the process maps from files (its code) is not data: a little of it comes on top.
  EXPECT_LT(reply.error().peak_bytes, kLimit + 32 * kMiB);
  EXPECT_GT(reply.error().peak_bytes, kLimit / 2);
}

TEST(BoundedChild, ACrashIsToldBySignal) {
  // The return type is spelled out because a body without a return statement would deduce void.
  auto reply = run_bounded_child(within(10s), []() -> std::string { std::abort(); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::Crashed);
  EXPECT_EQ(reply.error().signal, SIGABRT);
  expect_no_child();
}

TEST(BoundedChild, AReplyPastTheCapKillsTheChild) {
  ChildBounds bounds = within(30s);
  bounds.reply_cap = kMiB;
  auto reply = run_bounded_child(bounds, [] { return std::string(kMiB + 1, 'x'); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::TooLarge);
  expect_no_child();
  // A reply of exactly the cap is whole.
  bounds.deadline = Clock::now() + 30s;
  auto whole = run_bounded_child(bounds, [] { return std::string(kMiB, 'x'); });
  ASSERT_TRUE(whole) << child_end_words(whole.error());
  EXPECT_EQ(whole->bytes.size(), kMiB);
}

TEST(BoundedChild, AChildThatThrowsLeavesWithoutAReply) {
  auto reply = run_bounded_child(within(10s), []() -> std::string { throw std::runtime_error("no"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::NoReply);
}

TEST(BoundedChild, AChildKilledByAnotherIsTakenForOutOfMemory) {
  auto reply = run_bounded_child(within(10s), []() -> std::string {
    ::raise(SIGKILL);
    return "never";
  });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().end, ChildEnd::OutOfMemory);
}

#if defined(__linux__)
// Gone, or a zombie no one has reaped yet: it runs no more.
bool ended(pid_t pid) {
  // The third field is the state letter. A process already reaped has no such file, so the
  // extraction fails and counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return !(stat >> pid_text >> name >> state) || state == "Z" || state == "X";
}

TEST(BoundedChild, AChildDiesWithItsParent) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // This middle process is the parent under test. SIGKILL lets it run no cleanup, so the child's
  // end cannot come from its code.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::close(report[0]);
    (void)run_bounded_child(within(60s), [&] {
      // The test is not this process's parent, so the pid has to be sent; its arrival also shows
      // that the child was running before the kill.
      const pid_t me = ::getpid();
      (void)!::write(report[1], &me, sizeof me);
      std::this_thread::sleep_for(60s);
      return std::string("late");
    });
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ::kill(parent, SIGKILL);
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  // The orphan is not this process's child and cannot be waited for, so its state is polled.
  const auto until = Clock::now() + 5s;
  while (!ended(child) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended(child));
}
#endif

}  // namespace
}  // namespace pelcro
