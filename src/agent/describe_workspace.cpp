#include "agent/describe_workspace.hpp"

#include <utility>

#include "agent/connection.hpp"
#include "agent/dispatcher.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

nlohmann::json names(std::span<const std::string_view> list) {
  nlohmann::json array = nlohmann::json::array();
  for (std::string_view name : list) array.push_back(std::string(name));
  return array;
}

}  // namespace

std::expected<nlohmann::json, CoreError> describe_workspace(AgentSession& session) {
  auto description = describe_connection(session);
  if (!description) return forward_error(description);
  return nlohmann::json{
      {"workspace",
       {{"id", std::move(description->workspace_id)},
        {"name", std::move(description->workspace_name)}}},
      {"connection",
       {{"id", std::move(description->connection_id)},
        {"name", std::move(description->connection_name)}}},
      {"session", std::move(description->session_id)},
      {"reads", names(reading_tool_names())},
      {"proposals", names(proposing_tool_names())},
      {"investigation", names(investigation_tool_names())},
  };
}

}  // namespace pelcro
