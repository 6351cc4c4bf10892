#pragma once
// A thread that does one thing once a bound has passed, and again every 20 ms until the watch
// ends: what it does (interrupting a statement, signalling a thread) can land just before the
// watched work reaches the point where it acts on it, and would otherwise be lost.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace pelcro {

class DeadlineWatch {
 public:
  // Starts watching: `act` runs on the watch's thread once `bound` has passed from now.
  DeadlineWatch(std::chrono::milliseconds bound, std::function<void()> act);
  DeadlineWatch(DeadlineWatch&&) noexcept = default;
  // Not assigned: the flag would go before the thread that sets it had ended.
  DeadlineWatch& operator=(DeadlineWatch&&) = delete;
  // Stops the watch and joins its thread: `act` does not run after it.
  ~DeadlineWatch() = default;

  // True once the bound has passed.
  bool fired() const { return fired_->load(std::memory_order_acquire); }

 private:
  std::unique_ptr<std::atomic<bool>> fired_;
  std::jthread thread_;  // last: stopped and joined before the flag goes
};

}  // namespace pelcro
