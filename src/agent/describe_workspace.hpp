#pragma once
// describe_workspace: where the agent stands — the workspace, the connection, this session,
// and which tools read, propose and run an investigation.
#include <expected>
#include <nlohmann/json.hpp>

#include "agent/session.hpp"
#include "store/core_error.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> describe_workspace(AgentSession& session);

}  // namespace pelcro
