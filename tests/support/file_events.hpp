#pragma once
// The opens of one file of a folder and its replacements by a rename, in the order the system
// queued them (inotify, Linux only): a test waits for the open it needs rather than polling for
// it.
#ifdef __linux__
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace pelcro::testing {

class FileEvents {
 public:
  enum class Event { Opened, Replaced };

  FileEvents(const std::filesystem::path& folder, std::string name);
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;
  ~FileEvents();

  // The next event of the file, or none when none came within `wait`.
  std::optional<Event> next_within(std::chrono::milliseconds wait);

 private:
  int fd_;
  std::string name_;
  std::deque<Event> queued_;
};

}  // namespace pelcro::testing
#endif
