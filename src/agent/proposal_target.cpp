/*
 * Works out what a proposal request is about, taking a different route for each kind the request
 * variant can hold. One path checks the target in a single call; the other splits the check, so
 * that match and explanation requests leave work for a step run later, while configuration and run
 * requests are checked at once and their step only hands the result over. The fingerprint is then
 * taken from the request together with its checked target, so it can be computed only after the
 * check has succeeded.
 */
#include "agent/proposal_target.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>

#include "agent/proposal_evidence.hpp"
#include "agent/proposal_explanation.hpp"
#include "agent/proposal_match.hpp"
#include "agent/proposal_run.hpp"
#include "common/digest.hpp"
#include "common/expected.hpp"
#include "store/draft_rows.hpp"
#include "values/change_sentence.hpp"

namespace pelcro {

namespace {

using Checked = std::expected<ProposalTarget, CoreError>;

Checked configuration_target(AgentSession& session, const ConfigurationRequest& request) {
  auto draft = find_discover_draft(session.read_store, request.draft);
  if (!draft) return forward_error(draft);
  // A failed read was forwarded above as it came; a read that succeeds but finds no draft is a
  // refusal, which the caller records as a refused call.
  if (!*draft) {
    return std::unexpected(CoreError::refusal(fmt::format("there is no draft {}", request.draft)));
  }
  auto does = describe_changes(request.changes);
  if (!does) return std::unexpected(CoreError::refusal(std::move(does.error())));
  const std::string config_hash = digest_hex((*draft)->config);
  return ProposalTarget{.recon = std::nullopt,
                        .run = std::nullopt,
                        .evidence = configuration_evidence(*does),
                        .base = configuration_base(request.draft, config_hash)};
}

Checked match_target(AgentSession& session, const MatchRequest& request) {
  return match_proposal_target(session.context(), request);
}

Checked explanation_target(AgentSession& session, const ExplanationRequest& request) {
  return explanation_proposal_target(session.context(), request);
}

Checked run_target(AgentSession& session, const RunProposalRequest& request) {
  return run_proposal_target(session.read_store, request);
}

}  // namespace

std::expected<ProposalTarget, CoreError> check_proposal_target(AgentSession& session,
                                                               const Request& request) {
  return std::visit(
      [&](const auto& r) -> Checked {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, MatchRequest>) {
          return match_target(session, r);
        } else if constexpr (std::is_same_v<T, ExplanationRequest>) {
          return explanation_target(session, r);
        } else if constexpr (std::is_same_v<T, ConfigurationRequest>) {
          return configuration_target(session, r);
        } else {
          // Takes whatever alternative is left, so a kind added to Request without its own branch
          // compiles here only if it converts to RunProposalRequest.
          return run_target(session, r);
        }
      },
      request);
}

std::expected<TargetStep, CoreError> prepare_proposal_target(AgentSession& session,
                                                             const Request& request,
                                                             results::CallDeadline deadline) {
  if (const auto* match = std::get_if<MatchRequest>(&request)) {
    return prepare_match_target(session.context(), *match, deadline);
  }
  if (const auto* explanation = std::get_if<ExplanationRequest>(&request)) {
    return prepare_explanation_target(session.context(), *explanation, deadline);
  }
  // Only configuration and run requests get here, so this reads inside the caller's transaction,
  // needs no deadline, and refuses now rather than from the step.
  auto target = check_proposal_target(session, request);
  if (!target) return forward_error(target);
  // The step moves its target out, so it gives the target once; a second call would return a
  // moved-from one.
  return TargetStep(
      [target = std::move(*target)]() mutable -> std::expected<ProposalTarget, CoreError> {
        return std::move(target);
      });
}

std::string target_fingerprint(const Request& request, const ProposalTarget& target) {
  // Evidence and base play no part, so two proposals that differ only in those count as equal.
  return proposal_fingerprint(target.measured.value_or(request), target.proposed_on);
}

std::string proposal_target_column(const Request& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, MatchRequest> || std::is_same_v<T, ExplanationRequest>) {
          return r.run;
        } else if constexpr (std::is_same_v<T, ConfigurationRequest>) {
          return r.draft;
        } else {
          // The text as the agent wrote it, not the resolved id: a name and an id for one
          // reconciliation differ here even where their fingerprints agree.
          return r.recon;
        }
      },
      request);
}

}  // namespace pelcro
