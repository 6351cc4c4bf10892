#pragma once
// The proposal service: the four proposing tools, after the gate's connection and
// investigation checks. It checks the arguments and reads the target; then, in one write
// transaction, it records the proposal unless an equal one stands, reads it back and writes
// its own served-call row, so the proposal and the row naming it are written together or not
// at all.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string_view>

#include "agent/investigation.hpp"
#include "agent/session.hpp"
#include "results/results_access.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// `now` is the instant the gate read for this call. The arguments are read by the tool's
// entry in the tool table; a name that is no proposing tool is refused, with its row, as
// "“{}” is not a tool of this server". A target read from a run's results is read by
// `deadline`, the call's.
std::expected<nlohmann::json, CoreError> serve_proposal_tool(
    AgentSession& session, const std::optional<OpenInvestigation>& open, std::string_view tool,
    const nlohmann::json& arguments, Instant now,
    results::CallDeadline deadline = results::kNoDeadline);

}  // namespace pelcro
