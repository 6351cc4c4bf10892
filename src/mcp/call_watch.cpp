#include "mcp/call_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace pelcro::mcp {

namespace {

// Polls until something happens or the wait ends; interrupted polls are retried.
int poll_retried(struct pollfd* fds, nfds_t count, int wait_ms) {
  int polled = 0;
  do {
    polled = ::poll(fds, count, wait_ms);
  } while (polled < 0 && errno == EINTR);
  return polled;
}

}  // namespace

CallWatch::CallWatch(LineReader& reader, int fd, ByteSink& out, HeldLineJudge judge)
    : reader_(reader), fd_(fd), out_(out), judge_(std::move(judge)) {
  // Without the pipe no thread is started: only the question's wait watches then.
  if (::pipe(stop_) != 0) {
    stop_[0] = stop_[1] = -1;
    return;
  }
  for (const int end : stop_) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  ::fcntl(stop_[0], F_SETFL, ::fcntl(stop_[0], F_GETFL) | O_NONBLOCK);
}

CallWatch::~CallWatch() {
  stop_thread();
  for (const int end : stop_)
    if (end >= 0) ::close(end);
}

void CallWatch::begin(const nlohmann::json& id) {
  running_ = id;
  cancelled_ = false;
  settled_ = false;
  watchable_ = true;
  reader_.look_from_next();
  watch_in_thread(std::chrono::steady_clock::now() + kQuietStart);
}

void CallWatch::end() {
  wait_in_thread();
  running_ = nullptr;
}

WatchVerdict CallWatch::on_input() {
  stop_thread();
  return look();
}

void CallWatch::hand_back() {
  // Once settled, no call runs for the watch.
  if (running_.is_null() || !watchable_) return;
  watch_in_thread(std::chrono::steady_clock::now());
}

bool CallWatch::settle() {
  if (!settled_) {
    wait_in_thread();
    look();
    settled_ = true;
    settled_cancelled_ = cancelled();
    // No later line is this call's cancel.
    running_ = nullptr;
    // A ping is still answered at once while the call records its answer, until end().
    if (watchable_) watch_in_thread(std::chrono::steady_clock::now());
  }
  return settled_cancelled_;
}

bool CallWatch::output_hung_up() const {
  const int fd = out_.descriptor();
  if (fd < 0) return false;
  // No event asked: poll reports a hang-up, an error or a closed descriptor whatever is.
  struct pollfd output = {fd, 0, 0};
  return poll_retried(&output, 1, 0) > 0 && (output.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

WatchVerdict CallWatch::look() {
  bool more = !reader_.ended();
  if (more) {
    struct pollfd ready = {fd_, POLLIN, 0};
    const int polled = poll_retried(&ready, 1, 0);
    // Past the bound held, the rest waits in the pipe until the loop reads it after the call.
    more = polled == 0 || (polled > 0 && reader_.read_ahead());
  }
  std::string reply;
  while (const auto line = reader_.next_held_line()) {
    switch (judge_(*line, running_, reply)) {
      case HeldLine::Cancels: cancelled_ = true; break;
      case HeldLine::AnsweredNow:
        // A reply that could keep this wait waiting on the host is left for its turn.
        if (output_failed_ || !out_.takes_at_once(reply.size())) break;
        if (!out_.write(reply) || !out_.flush()) {
          output_failed_ = true;
          break;
        }
        reader_.blank_held_line(*line);
        break;
      case HeldLine::Later: break;
    }
  }
  watchable_ = more;
  if (!host_gone_) host_gone_ = output_hung_up();
  // The host that has cancelled, or stopped reading, waits for no answer; one that has only
  // ended its input still reads it.
  if (cancelled_ || host_gone_) return WatchVerdict::Cancel;
  return more ? WatchVerdict::Wait : WatchVerdict::Unwatch;
}

void CallWatch::watch_input() {
  try {
    // A cancel cannot end the work in this process: the thread goes on answering pings until
    // the input ends or the bound is held.
    for (look(); watchable_;) {
      struct pollfd ready[2] = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      if (poll_retried(ready, 2, -1) < 0 || ready[0].revents != 0) return;
      if (ready[1].revents != 0) look();
    }
  } catch (...) {
    // Nothing is watched any more; the loop reads the rest after the call, as it always can.
  }
}

void CallWatch::keep_watching() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return asked_ != Asked::Wait; });
    if (asked_ == Asked::End) return;
    // A call over before its watch is due was never watched: the thread waits again, woken by
    // no one (nothing tells it the call ended; it finds so when the time comes).
    if (changed_.wait_until(lock, watch_from_, [&] { return asked_ != Asked::Watch; })) continue;
    watching_ = true;
    lock.unlock();
    watch_input();
    lock.lock();
    watching_ = false;
    // Told to wait, or the input has nothing more to give: either way it waits to be asked.
    if (asked_ == Asked::Watch) asked_ = Asked::Wait;
    changed_.notify_all();
  }
}

void CallWatch::watch_in_thread(std::chrono::steady_clock::time_point from) {
  if (stop_[0] < 0) return;
  const std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { keep_watching(); });
    } catch (const std::system_error&) {
      // No thread: the call runs unwatched until it waits for a question, as it would alone.
      return;
    }
  }
  asked_ = Asked::Watch;
  watch_from_ = from;
  changed_.notify_all();
}

void CallWatch::wait_in_thread() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  asked_ = Asked::Wait;
  if (watching_) {
    tell_thread();
    changed_.wait(lock, [&] { return !watching_; });
    drain_told();
  }
}

void CallWatch::stop_thread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    asked_ = Asked::End;
    if (watching_) tell_thread();
    changed_.notify_all();
  }
  thread_.join();
  asked_ = Asked::Wait;
  drain_told();
}

void CallWatch::tell_thread() {
  char byte = 1;
  while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void CallWatch::drain_told() {
  // A byte written as the thread stopped by itself is not left for its next watch.
  char byte = 0;
  while (::read(stop_[0], &byte, 1) > 0) {
  }
}

}  // namespace pelcro::mcp
