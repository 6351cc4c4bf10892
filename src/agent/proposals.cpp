#include "agent/proposals.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "agent/connection.hpp"
#include "agent/proposal_args.hpp"
#include "agent/proposal_evidence.hpp"
#include "agent/proposal_object.hpp"
#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "agent/served.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "store/ledger.hpp"
#include "store/proposal_rows.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

namespace {

// The proposal the write transaction left: a new one, or the equal one already standing.
struct Recorded {
  std::int64_t id = 0;
  bool duplicate = false;
};

// The call as the proposal service handles it, for recording its served-call row.
struct Call {
  AgentSession& session;
  const std::optional<OpenInvestigation>& open;
  std::string_view tool;
  const nlohmann::json& arguments;
  Instant now;  // the gate's reading

  // A refusal is recorded as a refused call before it is returned; any other failure is
  // returned unchanged, with no row. `proposal` is the proposal the call had already recorded
  // when it was refused, so the ledger still shows which one it was.
  std::unexpected<CoreError> fail(CoreError error,
                                  std::optional<std::int64_t> proposal = std::nullopt) const {
    if (!error.is_refusal()) return std::unexpected(std::move(error));
    AgentServed row = served_record(session, tool, arguments, "refused", error.sentence(), now);
    row.proposal = proposal;
    if (auto recorded = record_served_call(session, open, std::move(row)); !recorded) {
      return forward_error(recorded);
    }
    return std::unexpected(std::move(error));
  }
};

// Records the proposal and its audit event in one write transaction, unless the connection was
// disabled meanwhile or an equal proposal stands.
std::expected<Recorded, CoreError> record_proposal(AgentSession& session,
                                                   const ConnectionRow& connection,
                                                   const Request& request,
                                                   const ProposalTarget& target,
                                                   const std::string& fingerprint,
                                                   Instant made_at) {
  ControlStore& store = session.write_store;
  const NewProposal proposal{
      .connection = connection.id,
      .session = session.session_id,
      .client = session.client_name,
      .kind = std::string(request_kind_name(request)),
      .recon = target.recon,
      .target = proposal_target_column(request),
      .request = write_request(request),
      .evidence = compact_json(target.evidence),
      .base = compact_json(target.base),
      .fingerprint = fingerprint,
      .made_at = made_at,
  };
  return in_write_transaction(store, [&]() -> std::expected<Recorded, CoreError> {
    auto enabled = latest_change_enabled(store, connection.id);
    if (!enabled) return forward_error(enabled);
    if (*enabled != 1) {
      return std::unexpected(CoreError(WorkspaceError::message(
          fmt::format("connection {} was disabled; nothing was recorded", connection.id))));
    }
    auto standing = find_standing_proposal(store, fingerprint);
    if (!standing) return forward_error(standing);
    if (*standing) return Recorded{.id = **standing, .duplicate = true};
    auto id = insert_proposal(store, proposal);
    if (!id) return forward_error(id);
    const AuditEvent event =
        proposal_audit_event(*id, made_at, actor_of(connection), target.run, target.recon, request);
    if (auto audited = insert_audit_event(store, event); !audited) {
      return forward_error(audited);
    }
    return Recorded{.id = *id, .duplicate = false};
  });
}

std::string next_sentence(const Recorded& recorded, const ProposalView& view) {
  if (recorded.duplicate) {
    return fmt::format("The same change is already proposal {} ({}); nothing new was recorded.",
                       recorded.id, proposal_state_name(view.state));
  }
  return fmt::format(
      "Recorded as proposal {0}. Nothing has changed: a person accepts or rejects it in pelcro. "
      "read_proposal {0} says what became of it.",
      recorded.id);
}

}  // namespace

std::expected<nlohmann::json, CoreError> serve_proposal_tool(
    AgentSession& session, const std::optional<OpenInvestigation>& open, std::string_view tool,
    const nlohmann::json& arguments, Instant now) {
  const Call call{session, open, tool, arguments, now};

  auto request = build_proposal_request(tool, arguments);
  if (!request) return call.fail(std::move(request.error()));

  auto target = in_read_transaction(
      session.read_store, [&]() -> std::expected<ProposalTarget, CoreError> {
        if (auto connection = check_agent_connection(session); !connection) {
          return forward_error(connection);
        }
        return check_proposal_target(session, *request);
      });
  if (!target) return call.fail(std::move(target.error()));

  auto connection = check_agent_connection(session);
  if (!connection) return call.fail(std::move(connection.error()));

  const std::string fingerprint = proposal_fingerprint(*request);
  const Instant made_at = session.now();

  auto recorded = record_proposal(session, *connection, *request, *target, fingerprint, made_at);
  if (!recorded) return forward_error(recorded);

  // From here on the proposal is recorded whatever happens to the answer.
  auto view = in_read_transaction(session.read_store, [&]() -> std::expected<ProposalView, CoreError> {
    if (auto checked = check_agent_connection(session); !checked) {
      return forward_error(checked);
    }
    return find_proposal(session, recorded->id);
  });
  if (!view) return call.fail(std::move(view.error()), recorded->id);

  auto workspace = workspace_ref(session);
  if (!workspace) return call.fail(std::move(workspace.error()), recorded->id);

  nlohmann::json answer = {
      {"applied", false},
      {"duplicate_of", recorded->duplicate ? nlohmann::json(recorded->id) : nlohmann::json(nullptr)},
      {"next", next_sentence(*recorded, *view)},
      {"proposal", proposal_json(*view)},
      {"workspace", std::move(*workspace)},
  };

  AgentServed row = served_record(session, tool, arguments, "served", compact_json(answer), now);
  row.proposal = recorded->id;
  auto served = record_served_call(session, open, row);
  if (!served && served.error().is_refusal()) {
    // The investigation ended, or the connection was disabled, while the proposal was being
    // recorded: the call is kept in the ledger outside the investigation.
    if (auto again = record_served_call(session, std::nullopt, std::move(row)); !again) {
      return forward_error(again);
    }
  }
  // Any other failure to write the row leaves the answer standing: the proposal is recorded,
  // and the answer is the only way the agent learns its id.
  return answer;
}

}  // namespace pelcro
