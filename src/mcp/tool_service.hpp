#pragma once
// What the protocol needs of the agent tool service. The server's start-up adapts the agent
// session to this; tests put a fake in its place.
#include "agent/connection.hpp"
#include "common/bounded_worker.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pelcro::mcp {

// What a call may ask of the host's side of the session while it runs.
struct HostWatch {
  // The host's input, which a call's long wait (a question's) watches: each time it is
  // readable, and once as the wait starts, on_input reads what is there without waiting and
  // says whether the call goes on.
  int input = -1;
  std::function<WatchVerdict()> on_input{};
  // Asked once that wait is over, however it ended: the input is watched again as it was before
  // the wait, until the call's answer is ready.
  std::function<void()> handed_back{};
  // The host's output: its hang-up (the host no longer reads) ends that wait too.
  int output = -1;
  // Asked once the call's answer is ready, before it is recorded: whether the host has
  // cancelled the call or stopped reading, so that it will never see the answer. The answer
  // is final for the call: a cancel read after it comes too late, and the answer is sent.
  std::function<bool()> cancelled{};
};

class ToolService {
 public:
  virtual ~ToolService() = default;

  // The name a client gives in initialize; the service keeps it cleaned and cut.
  virtual void set_client_name(std::string_view name) = 0;

  // What initialize announces. Failure: the error's text as it is worded for the agent.
  virtual std::expected<ConnectionDescription, std::string> describe_for_initialize() = 0;

  // A call whose arguments already satisfy the tool's input schema. The answer (an object) as
  // its compact text (common/compact_json.hpp), or the refusal's sentence or the failure's text.
  virtual std::expected<std::string, std::string> gate_agent_call(
      std::string_view tool, const nlohmann::json& arguments) = 0;

  // The host, as a call watches it. Kept until replaced (an empty HostWatch: nothing is
  // watched); a service with no long wait and no ledger ignores it.
  virtual void watch_host(HostWatch host) { (void)host; }

  // Each reply has been written whole and flushed: what the request held is freed.
  virtual void reply_written() {}
};

}  // namespace pelcro::mcp
