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

  // The host's input, which a call's long wait (a question's) watches: each time `fd` is
  // readable, and once as the wait starts, `on_input` reads what is there without waiting and
  // says whether the call goes on. Kept until replaced (-1 and none: nothing is watched); a
  // service with no long wait ignores it.
  virtual void watch_input(int fd, std::function<WatchVerdict()> on_input) {
    (void)fd;
    (void)on_input;
  }

  // Each reply has been written whole and flushed: what the request held is freed.
  virtual void reply_written() {}
};

}  // namespace pelcro::mcp
