#pragma once
// The two reading tools over agent proposals: list_proposals, the workspace's proposals newest
// first, narrowed to one derived state or to this connection's own and served a portion at a
// time; and read_proposal, one proposal by its id.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "agent/proposal_object.hpp"
#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// list_proposals: arguments "state", "mine", "offset", "limit". Every proposal is checked as its
// view would be (its state derived from its decision and, when presented, its draft's
// conversation) as its row is read, before the filters and the portion are applied, so one
// unreadable proposal fails the call; only the portion's proposals are written, as text (the
// answer's "proposals" is the gate's mark for it). The rows checked are kept for the session's
// next calls (agent/proposal_listing.hpp). The proposals listed are its rows.
ReadResult serve_list_proposals(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget& budget);

// read_proposal: argument "proposal"; {"proposal": the proposal object}, or "there is no agent
// proposal {id}". Its one proposal is its row.
ReadResult serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget& budget);

}  // namespace pelcro
