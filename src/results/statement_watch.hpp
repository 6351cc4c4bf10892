#pragma once
// A bound on the time one open of a results file may spend running its statements. A hostile
// results file can hold a view that never ends (a recursive one, or one over an endless
// series); a thread beside the statements interrupts the connection once the bound has passed,
// and again every 20 ms until the statements are done, so the call fails instead of hanging.
// DuckDB stops a statement only while it runs: planning one, and opening the file, are not
// interrupted.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/duckdb_connection.hpp"

namespace pelcro::results {

class StatementWatch {
 public:
  // Starts watching: `interrupt` is used once `bound` has passed from now.
  StatementWatch(DuckDbInterrupt interrupt, std::chrono::milliseconds bound);
  StatementWatch(StatementWatch&&) noexcept = default;
  // Not assigned: the flag would go before the thread that sets it had ended.
  StatementWatch& operator=(StatementWatch&&) = delete;
  // Stops the watch and joins its thread.
  ~StatementWatch() = default;

  // True once the bound has passed and the connection was interrupted.
  bool fired() const { return fired_->load(std::memory_order_acquire); }

 private:
  std::unique_ptr<std::atomic<bool>> fired_;
  std::jthread thread_;  // last: stopped and joined before the flag goes
};

}  // namespace pelcro::results
