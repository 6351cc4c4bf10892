#pragma once
// A bound after which one thing is done once, and again every 20 ms until the watch ends: what
// it does (interrupting a statement, signalling a thread) can land just before the watched work
// reaches the point where it acts on it, and would otherwise be lost.
//
// Every watch of the process is kept by one thread, started at the first watch and kept for
// the next, so that a watch costs a few locks rather than a thread of its own.
// stop_deadline_thread() ends that thread where no watch is armed, before a fork (which copies
// only the calling thread); the next watch starts it again.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pelcro {

class DeadlineWatch {
 public:
  // Starts watching: `act` runs on the watch thread once `bound` has passed from now. Throws
  // std::system_error when that thread is not running and cannot be started.
  DeadlineWatch(std::chrono::milliseconds bound, std::function<void()> act);
  DeadlineWatch(DeadlineWatch&&) noexcept = default;
  // Not assigned: the watch would be moved while the thread may be acting on it.
  DeadlineWatch& operator=(DeadlineWatch&&) = delete;
  // Stops the watch: once it returns, `act` is not running and does not run again.
  ~DeadlineWatch();

  // True once the bound has passed.
  bool fired() const { return armed_->fired.load(std::memory_order_acquire); }

  struct Armed {
    std::chrono::steady_clock::time_point at;
    std::function<void()> act;
    std::atomic<bool> fired{false};
  };

 private:
  std::unique_ptr<Armed> armed_;
};

// Ends and joins the thread that keeps the watches when no watch is armed; true once no such
// thread runs. Where a watch is armed the thread is kept, and false is returned.
bool stop_deadline_thread();

}  // namespace pelcro
