#pragma once
// tools/call: finds the tool, checks its arguments, hands the call to the tool service and wraps
// what comes back as a tool result.
#include "mcp/tool_service.hpp"

#include <nlohmann/json.hpp>

namespace pelcro::mcp {

// The whole reply to a tools/call request with this id and "params".
nlohmann::json call_tool(ToolService& service, const nlohmann::json& id, const nlohmann::json& params);

}  // namespace pelcro::mcp
