#include "common/open_watch.hpp"

#include <pthread.h>

#include <csignal>

namespace pelcro {

namespace {

// Ignored by default, so a stray one does no harm, and used by nothing else here.
constexpr int kSignal = SIGURG;

void do_nothing(int) {}

// Once per process: without SA_RESTART, so a blocked open returns instead of waiting again.
bool install_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = do_nothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(kSignal, &action, nullptr) == 0;
  }();
  return installed;
}

DeadlineWatch signal_after(std::chrono::milliseconds bound) {
  install_handler();
  const pthread_t watched = ::pthread_self();
  return DeadlineWatch(bound, [watched] { ::pthread_kill(watched, kSignal); });
}

}  // namespace

OpenWatch::OpenWatch(std::chrono::milliseconds bound) : watch_(signal_after(bound)) {}

}  // namespace pelcro
