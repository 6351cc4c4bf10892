#pragma once
// The host's input while a tools/call runs. What the host sends meanwhile is read ahead into the
// line reader and kept there, for the loop to handle after the call, in order, as if it had come
// later; only two kinds of line are acted on at once. A ping is answered at once (JSON-RPC
// matches replies by id, so an answer out of turn is sound) and its line blanked, so that the
// loop passes over it. The host's cancel of the running call ends the call's wait, where it
// can, and the call gets no reply. End of input alone does not: a host may end its input after
// its last request and still read the answers. A host that has stopped reading (its end of
// standard output hung up) has gone: that ends the wait, and the session with the call.
//
// Two watchers take turns, never both at once, so that only one of them reads the input and
// writes a reply at any time, and the loop writes only once the call is over:
// - while the call runs in this process, a thread of the session's, started at the first call
//   and kept, waiting, between calls, so that a call costs a hand-over rather than a thread. It
//   watches once the call has run kQuietStart: a call over sooner (most are) costs no look at
//   the input but its last, and a ping sent meanwhile is answered once it is over, as soon;
// - once the call waits for the process answering questions, that wait, which looks at the
//   input through on_input(). The thread is ended and joined first: that process is forked only
//   from a process of one thread (a thread just joined, which the system still counts for a
//   moment, is waited for there). When the wait is over it hands the input back
//   (hand_back()), and a thread started again watches until the call is over, its answer's row
//   written.
#include "mcp/line_reader.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/bounded_worker.hpp"

namespace pelcro::mcp {

// What a held line is to the running call.
enum class HeldLine {
  Later,        // handled after the call, in its turn
  Cancels,      // the host's cancel of the running call
  AnsweredNow,  // a ping, whose reply line is given
};

// Says what `line` is to the call with id `running`; for AnsweredNow it sets `reply` to the reply
// line, its newline included. A plain function, which holds nothing: the thread calls it while
// the call uses the service, so it can reach no more than the line and the id it is given.
using HeldLineJudge = HeldLine (*)(std::string_view line, const nlohmann::json& running,
                                   std::string& reply);

class CallWatch {
 public:
  // How long a call runs before the thread watches the input.
  static constexpr std::chrono::milliseconds kQuietStart{5};

  // `fd` is the descriptor `reader` reads; replies given at once go to `out`.
  CallWatch(LineReader& reader, int fd, ByteSink& out, HeldLineJudge judge);
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;
  ~CallWatch();

  // The call with this id starts: the lines held after its own are looked at from here, and the
  // thread watches the input.
  void begin(const nlohmann::json& id);
  // The call is over: nothing watches the input any more until the next begin().
  void end();

  // True when the host cancelled the call that ran last, or has gone.
  bool cancelled() const { return cancelled_ || host_gone_; }
  // True once the host's end of the output hung up: nothing sent reaches it any more.
  bool host_gone() const { return host_gone_; }
  // True once a reply given at once could not be written.
  bool output_failed() const { return output_failed_; }

  // The wait for the process answering questions looks at the input: what it reads there, and
  // whether the call goes on.
  WatchVerdict on_input();
  // That wait is over: the thread watches the input again, unless the call's answer is ready
  // or the input has nothing more to give.
  void hand_back();

  // The call's answer is ready: the input is looked at a last time, and whether the host has
  // cancelled the call or gone is the verdict for the rest of the call. A cancel read later
  // comes too late and is passed over, so the answer recorded is the answer sent. The thread
  // watches on while the answer is recorded, answering pings alone, until end().
  bool settle();

 private:
  // Reads what the input has now (never waiting), acts on the complete lines not looked at yet,
  // and says whether the call goes on.
  WatchVerdict look();
  // The thread watches the input from `from` on (started when none runs), or no longer does,
  // which returns once the thread is waiting; stop_thread() ends and joins it.
  void watch_in_thread(std::chrono::steady_clock::time_point from);
  void wait_in_thread();
  void stop_thread();
  // The thread's life: it waits until asked to watch, watches until told to wait, or until
  // the input has nothing more to give, and waits again.
  void keep_watching();
  void watch_input();
  // A byte on the pipe ends the thread's watch; drain_told() takes what is left there.
  void tell_thread();
  void drain_told();

  // True when the host's end of the output has hung up.
  bool output_hung_up() const;

  LineReader& reader_;
  int fd_;
  ByteSink& out_;
  HeldLineJudge judge_;
  nlohmann::json running_;
  bool cancelled_ = false;
  bool settled_ = false;
  // settle()'s verdict, which the thread watching after it never changes.
  bool settled_cancelled_ = false;
  // Once gone, the host stays gone.
  bool host_gone_ = false;
  bool output_failed_ = false;
  // False once the last look found the end of input, a failed read or the bound held: the
  // input may stay readable with nothing more to take from it.
  bool watchable_ = true;
  // The thread is told to stop watching by a byte on this pipe.
  int stop_[2] = {-1, -1};
  enum class Asked { Wait, Watch, End };
  std::mutex mutex_;
  std::condition_variable changed_;
  Asked asked_ = Asked::Wait;                           // under mutex_
  std::chrono::steady_clock::time_point watch_from_{};  // under mutex_: when asked to watch
  bool watching_ = false;  // under mutex_: the thread is in watch_input()
  std::thread thread_;
};

}  // namespace pelcro::mcp
