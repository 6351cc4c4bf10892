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

// The text names one reconciliation, by its name first, then by its id, else the refusal of
// resolve_reconciliation; the run request's refusals follow. Everything is measured on that
// reconciliation: its newest accepted version, the request a new run of it would take, its
// runs in progress (oldest queued first), its latest done run and the newest kept version of
// each staged input. The proposal's reconciliation and base keep the text as written.
std::expected<ProposalTarget, CoreError> run_proposal_target(ControlStore& store,
                                                             const RunProposalRequest& request);

}  // namespace pelcro
