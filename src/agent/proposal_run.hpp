#pragma once
// request_run's target: the reconciliation the agent named, measured by the run a person would
// start from it (its configuration fingerprint, the inputs it would read) and the runs of it
// already in progress. Reads on the read-only connection inside the caller's read transaction;
// writes nothing.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "agent/run_request.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// Per input, in order: "{} (read from its source now)" or "{} (staged, newest)".
std::vector<std::string> run_reads(std::span<const RunPin> pins);

// The reconciliation must exist by that name or id; the run request's refusals follow. The
// version is the newest accepted one of the reconciliation whose name is exactly the text
// given (none when it was named by its id); the runs in progress are those whose recon is
// exactly that text, oldest queued first.
std::expected<ProposalTarget, CoreError> run_proposal_target(ControlStore& store,
                                                             const RunProposalRequest& request);

}  // namespace pelcro
