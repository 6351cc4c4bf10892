#include "agent/proposal_target.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>

#include "agent/digest.hpp"
#include "agent/proposal_evidence.hpp"
#include "common/expected.hpp"
#include "values/change_sentence.hpp"

namespace pelcro {

namespace {

using Checked = std::expected<ProposalTarget, CoreError>;

constexpr std::string_view kDraftStatement =
    "SELECT id, run_id, left_input, right_input, context, config, changes, discovery, preview, "
    "created_at, created_by, updated_at FROM discover_draft WHERE id = ?1";

// A discovery draft as the configuration proposal reads it. Every column is read, so a row of
// the wrong shape fails the read, but only the configuration text is relied on.
struct DraftRow {
  std::string id;
  std::string run_id;
  std::string left_input;
  std::string right_input;
  std::string context;
  std::string config;
  std::string changes;
  std::optional<std::string> discovery;
  std::optional<std::string> preview;
  std::int64_t created_at = 0;
  std::string created_by;
  std::int64_t updated_at = 0;
};

DraftRow map_draft(Row& row) {
  DraftRow draft;
  draft.id = row.text(0);
  draft.run_id = row.text(1);
  draft.left_input = row.text(2);
  draft.right_input = row.text(3);
  draft.context = row.text(4);
  draft.config = row.text(5);
  draft.changes = row.text(6);
  draft.discovery = row.opt_text(7);
  draft.preview = row.opt_text(8);
  draft.created_at = row.i64(9);
  draft.created_by = row.text(10);
  draft.updated_at = row.i64(11);
  return draft;
}

Checked configuration_target(AgentSession& session, const ConfigurationRequest& request) {
  auto draft = session.read_store.query_optional_row(kDraftStatement, {request.draft}, map_draft);
  if (!draft) return forward_error<CoreError>(draft);
  if (!*draft) {
    return std::unexpected(
        CoreError::refusal(fmt::format("there is no draft {}", request.draft)));
  }
  auto does = describe_changes(request.changes);
  if (!does) return std::unexpected(CoreError::refusal(std::move(does.error())));
  const std::string config_hash = digest_hex((*draft)->config);
  return ProposalTarget{.recon = std::nullopt,
                        .run = std::nullopt,
                        .evidence = configuration_evidence(*does),
                        .base = configuration_base(request.draft, config_hash)};
}

// The kinds below read a run's results, its cohorts or its run requests, which this build
// does not hold yet; they refuse before anything is recorded.
CoreError not_served(std::string_view tool) {
  return CoreError::refusal(
      fmt::format("{} is not served by this build yet; nothing was recorded", tool));
}

Checked match_target(AgentSession&, const MatchRequest&) {
  return std::unexpected(not_served("propose_match"));
}

Checked explanation_target(AgentSession&, const ExplanationRequest&) {
  return std::unexpected(not_served("propose_explanation"));
}

Checked run_target(AgentSession&, const RunProposalRequest&) {
  return std::unexpected(not_served("request_run"));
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
          return run_target(session, r);
        }
      },
      request);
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
          return r.recon;
        }
      },
      request);
}

}  // namespace pelcro
