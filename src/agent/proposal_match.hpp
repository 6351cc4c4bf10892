#pragma once
// propose_match's target: open breaks of a done run's current result, each read from the run's
// results with its reason and key, and the exact nets of their balances. Reads on the read-only
// connection inside the caller's read transaction, and the run's "results.duckdb"; writes
// nothing.
#include <expected>

#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// Refuses, in this order: the done-run refusals; a run a later run superseded; the decisions'
// refusals; any item at or past the run's next group id (before a group is read); then, item by
// item, an item without a group, a matched one, one a person's decision took out of the list
// of breaks; and the nets' refusals. An item a filter excluded passes. The named items' groups
// are read once, as one id list. A missing results file and the reader's other failures pass
// on unchanged, as no refusal.
std::expected<ProposalTarget, CoreError> match_proposal_target(const WorkspaceContext& context,
                                                               const MatchRequest& request);

// The same in two parts: the run and its decisions read here, inside the caller's read
// transaction, and the results read by the step it gives, once that transaction has ended,
// by the call's deadline (results::call_time_passed's refusal).
std::expected<TargetStep, CoreError> prepare_match_target(const WorkspaceContext& context,
                                                          const MatchRequest& request,
                                                          results::CallDeadline deadline);

}  // namespace pelcro
