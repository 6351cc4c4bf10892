#pragma once
// What a proposal is about, read before it is recorded: a target that does not hold refuses
// the proposal, and one that does gives the evidence a person sees and the base that must
// still hold when the person decides. Reads on the session's read-only connection inside the
// caller's read transaction; writes nothing.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "agent/proposal_request.hpp"
#include "agent/session.hpp"
#include "results/results_access.hpp"
#include "store/core_error.hpp"

namespace pelcro {

struct ProposalTarget {
  std::optional<std::string> recon;
  std::optional<std::string> run;
  nlohmann::json evidence;
  nlohmann::json base;
  // What the proposal stands on beyond its request, which its fingerprint carries (an object;
  // empty when the request itself names it). A run request's is what the run would be started
  // from, so a request on a base that has moved on is a new proposal.
  nlohmann::json proposed_on = nlohmann::json::object();
  // The request as it was measured, where that differs from the agent's: a run request names
  // its reconciliation by the id it was resolved to, so a name and an id are one request.
  std::optional<Request> measured = std::nullopt;
  // A run request: the reconciliation whose pending run request stands for this one whatever
  // its base, since a run started later reads whatever is newest then.
  std::optional<std::string> pending_of = std::nullopt;
};

std::expected<ProposalTarget, CoreError> check_proposal_target(AgentSession& session,
                                                               const Request& request);

// The part of a target's check that reads a run's results and no control database: run once
// the read transaction has ended, so no lock on the control database is held while it runs.
using TargetStep = std::move_only_function<std::expected<ProposalTarget, CoreError>()>;

// The check in two parts: every read of the control database here, inside the caller's read
// transaction, and the reading of a run's results (match and explanation) in the step, by
// `deadline`. The other kinds' steps give the target already checked.
std::expected<TargetStep, CoreError> prepare_proposal_target(AgentSession& session,
                                                             const Request& request,
                                                             results::CallDeadline deadline);

// The fingerprint of the request as its target measured it, on what the target stands on.
std::string target_fingerprint(const Request& request, const ProposalTarget& target);

// The value of agent_proposal.target: the run (match, explanation), the draft
// (configuration) or the reconciliation (run), as the agent named it.
std::string proposal_target_column(const Request& request);

}  // namespace pelcro
