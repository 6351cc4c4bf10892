#pragma once
// The dispatch of the twelve reading tools: the dispatcher finds the tool's entry in the table
// (tool_table.hpp) by its exact name, runs its handler inside the gate's read transaction, and
// adds the "workspace" member every reading answer carries.
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"

namespace pelcro {

// The handler's answer with its "workspace" member and its step's figures, or the handler's
// failure unchanged. A name that is no reading tool is refused with "“{}” is not a tool of
// this server".
ReadResult serve_read_tool(AgentSession& session, std::string_view tool,
                           const nlohmann::json& arguments, const QueryBudget& budget);

}  // namespace pelcro
