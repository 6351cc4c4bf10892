/*
 * Builds the answer that tells an agent where it stands, joining the session's connection
 * description with tool names taken from the tool table. The lists are filtered from that table at
 * each call, so a tool added there under one of the three kinds appears without a change here.
 */
#include "agent/describe_workspace.hpp"

#include <utility>

#include "agent/connection.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

// The names of one kind, in the table's order.
nlohmann::json names_of(ToolKind kind) {
  // Made an array explicitly, so a kind without tools gives [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (const ToolEntry& tool : tool_table()) {
    if (tool.kind == kind) array.push_back(std::string(tool.name));
  }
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
      {"reads", names_of(ToolKind::Read)},
      {"proposals", names_of(ToolKind::Propose)},
      {"investigation", names_of(ToolKind::Investigate)},
  };
}

ReadResult serve_describe_workspace(AgentSession& session, const nlohmann::json&,
                                    const QueryBudget&) {
  auto answer = describe_workspace(session);
  if (!answer) return forward_error(answer);
  // Only the tree is filled, so finish_read_tool sets "workspace" in it again, replacing the
  // member built above.
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
