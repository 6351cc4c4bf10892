/*
 * Watches a folder through inotify and hands out the events of one name in it, one per call. Each
 * read may bring several events; those that match wait in a queue that later calls empty before
 * they poll again.
 */
#include "support/file_events.hpp"

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace pelcro::testing {

FileEvents::FileEvents(const std::filesystem::path& folder, std::string name)
    : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::move(name)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO) < 0)
    throw std::runtime_error("could not watch " + folder.string());
}

FileEvents::~FileEvents() { ::close(fd_); }

std::optional<FileEvents::Event> FileEvents::next_within(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (queued_.empty()) {
    // Rounded up, so 0.4 ms left waits 1 ms rather than giving up early; once the deadline has
    // passed, a wait of 0 still picks up events already there.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    struct pollfd ready = {fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
      return std::nullopt;
    alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (event->len > 0 && name_ == event->name)
        queued_.push_back((event->mask & IN_OPEN) != 0 ? Event::Opened : Event::Replaced);
      // Records vary in length: a header, then len bytes of padded name.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  const Event next = queued_.front();
  queued_.pop_front();
  return next;
}

}  // namespace pelcro::testing
#endif
