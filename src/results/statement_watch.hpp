#pragma once
// A bound on the time one open of a results file may spend running its statements, however
// large or damaged the file: a thread beside the statements interrupts the connection once the
// bound has passed, and again every 20 ms until the statements are done, so the call fails
// instead of hanging. DuckDB stops a statement only while it runs: planning one, and opening
// the file, are not interrupted, which is why a file holding a view or a macro is refused.
#include <chrono>

#include "common/deadline_watch.hpp"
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
  bool fired() const { return watch_.fired(); }

 private:
  // An interrupt that reaches DuckDB between two statements, or while one is planned, can be
  // lost: the watch repeats it until the statements give up.
  DeadlineWatch watch_;
};

}  // namespace pelcro::results
