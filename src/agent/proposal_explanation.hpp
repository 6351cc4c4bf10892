#pragma once
// propose_explanation's target: a cohort of a done run's open tracked breaks, with its count,
// its value per unit and the breaks it cannot take, each break it takes named by the key of the
// group the run saw it as. Reads on the read-only connection inside the caller's read
// transaction, and the run's "results.duckdb"; writes nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>

#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "results/results_access.hpp"
#include "run/run_record.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// Refuses the done-run refusals, the cohort's, and a cohort that counts no open break ("no open
// break of run {} grouped on {} has the values {}", the values joined by " · " in the order
// given). Only the groups of the cohort's breaks are read (cohort_group_keys). A supersession of
// the run is no refusal here.
std::expected<ProposalTarget, CoreError> explanation_proposal_target(
    const WorkspaceContext& context, const ExplanationRequest& request);

// The same in two parts: the run, the cohort and the groups its breaks were seen as read here,
// inside the caller's read transaction, and the results read by the step it gives, once that
// transaction has ended, by the call's deadline (results::call_time_passed's refusal).
std::expected<TargetStep, CoreError> prepare_explanation_target(const WorkspaceContext& context,
                                                                const ExplanationRequest& request,
                                                                results::CallDeadline deadline);

// The most group ids one page of a cohort's groups names.
inline constexpr std::size_t kCohortPageIds = 4096;

// The comparison key of each of the groups (CompareGroupRow), read a page of at most
// kCohortPageIds ids at a time in ascending id, each page's statements bounded to the range of
// its ids: a cohort of a large run is never one statement over every group, nor one statement
// naming every id. A failure ends the reading there.
std::expected<std::map<std::int64_t, std::string>, CoreError> cohort_group_keys(
    results::ResultsFile& file, const run::RunRecord& record, std::span<const std::int64_t> groups);

}  // namespace pelcro
