#pragma once
// A first open of a DuckDB file made where it can be stopped. DuckDB reads a file's whole
// catalog as it opens it, and nothing interrupts that, so a file whose catalog is built to be
// slow (a type of hundreds of megabytes) would hold whoever opens it past any deadline. The
// process answering questions is killed at its deadline: a file is opened there first, and
// opened here afterwards only when what its open took there fits in what the call has left.
#include <chrono>
#include <optional>
#include <string>

#include "common/local_file.hpp"

namespace pelcro {

struct OpenTrial {
  enum class End {
    Opened,     // the open ended, as DuckDB opened the file or failed to: `took` says how long
    TimedOut,   // it was still opening at the deadline, and was stopped
    Cancelled,  // the host cancelled the call, or went, meanwhile
    Failed,     // the process opening it ended otherwise (a crash, its memory): `why`
  };
  End end = End::Failed;
  std::chrono::nanoseconds took{};
  // Opened: the file the process opened, as it found it there (none: it found none). The
  // trial is of the caller's file only when this is that file's identity.
  std::optional<FileIdentity> opened{};
  // Failed: why, in lower case with no final period.
  std::string why{};
};

class OpenTrier {
 public:
  virtual ~OpenTrier() = default;
  // Opens the file found at its resolved path as the results reader does, through the
  // descriptor it looked at it by, and closes it, by `deadline` at the latest.
  virtual OpenTrial try_open(const DuckDbFile& file,
                             std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace pelcro
