#include "common/deadline_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pelcro {

namespace {

constexpr auto kRepeat = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;
using Armed = DeadlineWatch::Armed;

// The armed watches and the thread that acts on them. A watch is acted on outside the lock,
// so that a slow act holds no arming or disarming; a disarm waits for the act it finds running.
class Watches {
 public:
  ~Watches() { stop(); }

  void arm(Armed* armed) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      quit_ = false;
      thread_ = std::thread([this] { keep(); });
    }
    armed_.push_back(armed);
    changed_.notify_one();
  }

  void disarm(Armed* armed) {
    std::unique_lock lock(mutex_);
    armed_.erase(std::find(armed_.begin(), armed_.end(), armed));
    acted_.wait(lock, [&] { return acting_ != armed; });
  }

  bool stop() {
    {
      std::unique_lock lock(mutex_);
      if (!armed_.empty()) return false;
      if (!thread_.joinable()) return true;
      quit_ = true;
      changed_.notify_one();
    }
    thread_.join();
    return true;
  }

 private:
  void keep() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (armed_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first =
          std::min_element(armed_.begin(), armed_.end(),
                           [](const Armed* a, const Armed* b) { return a->at < b->at; });
      Armed* due = *first;
      if (Clock::now() < due->at) {
        // Woken early by a watch armed or ended, or by the thread's end.
        changed_.wait_until(lock, due->at);
        continue;
      }
      due->fired.store(true, std::memory_order_release);
      acting_ = due;
      lock.unlock();
      due->act();
      lock.lock();
      // Its disarm waits until acting_ moves on, so `due` is still there.
      due->at = Clock::now() + kRepeat;
      acting_ = nullptr;
      acted_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable acted_;
  std::vector<Armed*> armed_;
  Armed* acting_ = nullptr;
  bool quit_ = false;
  std::thread thread_;
};

Watches& watches() {
  static Watches kept;
  return kept;
}

}  // namespace

DeadlineWatch::DeadlineWatch(std::chrono::milliseconds bound, std::function<void()> act)
    : armed_(std::make_unique<Armed>()) {
  armed_->at = Clock::now() + bound;
  armed_->act = std::move(act);
  watches().arm(armed_.get());
}

DeadlineWatch::~DeadlineWatch() {
  if (armed_) watches().disarm(armed_.get());
}

bool stop_deadline_thread() { return watches().stop(); }

}  // namespace pelcro
