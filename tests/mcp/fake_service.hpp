#pragma once
// A tool service that records what the protocol asks of it and answers as it is told.
#include "common/compact_json.hpp"
#include "mcp/tool_service.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pelcro::mcp::fakes {

class FakeToolService : public ToolService {
 public:
  void set_client_name(std::string_view name) override { client_names.emplace_back(name); }

  std::expected<ConnectionDescription, std::string> describe_for_initialize() override {
    if (during_describe) during_describe();
    return description;
  }

  std::expected<std::string, std::string> gate_agent_call(
      std::string_view tool, const nlohmann::json& arguments) override {
    calls.emplace_back(std::string(tool), arguments);
    if (during_call) during_call();
    // As the gate does before it records the call.
    if (cancelled) settled.push_back(cancelled());
    if (after_settle) after_settle();
    if (!outcome) return std::unexpected(outcome.error());
    return compact_json(*outcome);
  }

  void watch_host(HostWatch host) override {
    watched = host.input;
    on_input = std::move(host.on_input);
    handed_back = std::move(host.handed_back);
    output = host.output;
    cancelled = std::move(host.cancelled);
  }

  // Run inside each call, where a real service waits for its slow work; then whether the host
  // cancelled is asked, as the gate asks it, and after it `after_settle` runs.
  std::function<void()> during_call;
  std::function<void()> after_settle;
  std::vector<bool> settled;
  std::function<void()> during_describe;
  int watched = -1;
  std::function<WatchVerdict()> on_input;
  std::function<void()> handed_back;
  int output = -1;
  std::function<bool()> cancelled;
  std::vector<std::string> client_names;
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  std::expected<ConnectionDescription, std::string> description =
      ConnectionDescription{"Acme books", "ws-1", "Desk agent", "c-7", "0123456789abcdef"};
  std::expected<nlohmann::json, std::string> outcome =
      nlohmann::json{{"total", 3}, {"workspace", {{"id", "ws-1"}, {"name", "Acme books"}}}};
};

}  // namespace pelcro::mcp::fakes
