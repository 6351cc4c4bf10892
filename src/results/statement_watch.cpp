#include "results/statement_watch.hpp"

#include <condition_variable>
#include <mutex>

namespace pelcro::results {

namespace {

constexpr auto kRepeat = std::chrono::milliseconds(20);

}  // namespace

StatementWatch::StatementWatch(DuckDbInterrupt interrupt, std::chrono::milliseconds bound)
    : fired_(std::make_unique<std::atomic<bool>>(false)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::atomic<bool>* fired = fired_.get();
  thread_ = std::jthread([interrupt = std::move(interrupt), deadline, fired](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Woken early only by the watch's end.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    if (stop.stop_requested()) return;
    fired->store(true, std::memory_order_release);
    // An interrupt that reaches DuckDB between two statements, or while one is planned, can be
    // lost: it is repeated until the statements give up.
    while (!stop.stop_requested()) {
      interrupt.interrupt();
      wake.wait_for(lock, stop, kRepeat, [] { return false; });
    }
  });
}

}  // namespace pelcro::results
