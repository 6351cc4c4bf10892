#pragma once
// describe_workspace: where the agent stands — the workspace, the connection, this session,
// and which tools read, propose and run an investigation.
#include <expected>
#include <nlohmann/json.hpp>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "store/core_error.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> describe_workspace(AgentSession& session);

// The reading tool: takes no arguments and serves figures, not rows.
ReadResult serve_describe_workspace(AgentSession& session, const nlohmann::json& arguments,
                                    const QueryBudget& budget);

}  // namespace pelcro
