#include "agent/dispatcher.hpp"

#include <utility>

#include "agent/connection.hpp"
#include "common/expected.hpp"

namespace pelcro {

ReadResult serve_read_tool(AgentSession& session, std::string_view tool,
                           const nlohmann::json& arguments, const QueryBudget& budget) {
  const ToolEntry* entry = find_tool(tool);
  if (entry == nullptr || entry->kind != ToolKind::Read) {
    return std::unexpected(not_a_tool(tool));
  }
  auto served = entry->read(session, arguments, budget);
  if (!served) return served;
  auto workspace = workspace_ref(session);
  if (!workspace) return forward_error(workspace);
  served->answer["workspace"] = std::move(*workspace);
  return served;
}

}  // namespace pelcro
