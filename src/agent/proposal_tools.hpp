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
// writing would check it (its state derived from its decision and, when presented, its draft's
// conversation) as its row is read, before the filters and the portion are applied, so one
// unreadable proposal fails the call; only the portion's proposals are written, as text (the
// answer's "proposals" is the gate's mark for it). The rows checked are kept for the session's
// next calls, which use them within the gate's read transaction while no other connection has
// committed (agent/proposal_listing.hpp); reading every row (a session's first call, and any
// after another connection's commit) is its step, run once that transaction has ended, in read
// transactions of its own that each last at most 20 ms. The proposals listed are its rows.
std::expected<ReadStep, CoreError> prepare_list_proposals(AgentSession& session,
                                                          const nlohmann::json& arguments,
                                                          const QueryBudget& budget);

// read_proposal: argument "proposal"; {"proposal": the proposal object}, or "there is no agent
// proposal {id}". Its one proposal is its row.
ReadResult serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget& budget);

}  // namespace pelcro
