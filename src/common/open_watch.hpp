#pragma once
// A bound on a call that may block in the system, such as DuckDB opening a file by its name:
// what was looked at a moment before can have been replaced by a named pipe, whose open waits
// for a writer that never comes. Once the bound has passed, the thread that made the watch is
// sent a signal, again every 20 ms until the watch ends; the signal's handler does nothing and
// restarts nothing, so the blocked call fails with EINTR and the caller reports it.
#include <chrono>

#include "common/deadline_watch.hpp"

namespace pelcro {

class OpenWatch {
 public:
  // Starts watching the calling thread.
  explicit OpenWatch(std::chrono::milliseconds bound);
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // Stops the watch: no signal is sent after it.
  ~OpenWatch() = default;

  // True once the bound has passed and the thread was signalled.
  bool fired() const { return watch_.fired(); }

 private:
  DeadlineWatch watch_;
};

}  // namespace pelcro
