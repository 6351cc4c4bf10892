#include "common/deadline_watch.hpp"

#include <condition_variable>
#include <mutex>

namespace pelcro {

namespace {

constexpr auto kRepeat = std::chrono::milliseconds(20);

}  // namespace

DeadlineWatch::DeadlineWatch(std::chrono::milliseconds bound, std::function<void()> act)
    : fired_(std::make_unique<std::atomic<bool>>(false)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::atomic<bool>* fired = fired_.get();
  thread_ = std::jthread([act = std::move(act), deadline, fired](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Woken early only by the watch's end.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    if (stop.stop_requested()) return;
    fired->store(true, std::memory_order_release);
    while (!stop.stop_requested()) {
      act();
      wake.wait_for(lock, stop, kRepeat, [] { return false; });
    }
  });
}

}  // namespace pelcro
