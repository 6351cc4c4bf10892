#pragma once
// propose_explanation's target: a cohort of a done run's open tracked breaks, with its count,
// its value per unit and the breaks it cannot take, each break it takes named by the key of the
// group the run saw it as. Reads on the read-only connection inside the caller's read
// transaction, and the run's "results.duckdb"; writes nothing.
#include <expected>

#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// Refuses the done-run refusals, the cohort's, and a cohort that counts no open break ("no open
// break of run {} grouped on {} has the values {}", the values joined by " · " in the order
// given). Only the groups of the cohort's breaks are read, as one id list. A supersession of the
// run is no refusal here.
std::expected<ProposalTarget, CoreError> explanation_proposal_target(
    const WorkspaceContext& context, const ExplanationRequest& request);

// The same in two parts: the run, the cohort and the groups its breaks were seen as read here,
// inside the caller's read transaction, and the results read by the step it gives, once that
// transaction has ended, by the call's deadline (results::call_time_passed's refusal).
std::expected<TargetStep, CoreError> prepare_explanation_target(const WorkspaceContext& context,
                                                                const ExplanationRequest& request,
                                                                results::CallDeadline deadline);

}  // namespace pelcro
