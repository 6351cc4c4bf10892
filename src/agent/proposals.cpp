#include "agent/proposals.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "agent/connection.hpp"
#include "agent/proposal_evidence.hpp"
#include "agent/proposal_object.hpp"
#include "agent/proposal_request.hpp"
#include "agent/proposal_target.hpp"
#include "agent/served.hpp"
#include "agent/tool_table.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "store/ledger.hpp"
#include "store/proposal_rows.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

namespace {

// The proposal the call answers with: the new one, or the equal one already standing.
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

  // A refusal is recorded as a refused call before it is returned, as a cancelled one when the
  // host cancelled the call or stopped reading; any other failure is returned unchanged, with
  // no row.
  std::unexpected<CoreError> fail(CoreError error) const {
    if (!error.is_refusal()) return std::unexpected(std::move(error));
    error = cancelled_by_host(session) ? cancelled_call() : bounded_refusal(std::move(error));
    AgentServed row = served_record(session, tool, arguments, "refused", error.sentence(), now);
    if (auto recorded = record_served_call(session, open, std::move(row)); !recorded) {
      return forward_error(recorded);
    }
    return std::unexpected(std::move(error));
  }
};

std::string next_sentence(const Recorded& recorded, ProposalState state) {
  if (recorded.duplicate) {
    return fmt::format("The same change is already proposal {} ({}); nothing new was recorded.",
                       recorded.id, proposal_state_name(state));
  }
  return fmt::format(
      "Recorded as proposal {0}. Nothing has changed: a person accepts or rejects it in pelcro. "
      "read_proposal {0} says what became of it.",
      recorded.id);
}

// The answer, and whether the open investigation had ended by the time its row was written;
// else, inside one, the step the row was written as and the row's id.
struct Written {
  nlohmann::json answer;
  bool ended = false;
  std::int64_t row_id = 0;  // the served-call row's
};

// Records the proposal and its audit event, unless an equal one stands (for a run request, any
// pending one of its reconciliation), reads it back, and
// writes the call's served-call row, all in one write transaction: a proposal is never left
// without the row that names it, and a duplicate is never answered as served without its row.
// Nothing is written when the connection was disabled meanwhile. Inside an investigation that
// a person ended meanwhile, the row is written outside it.
std::expected<Written, CoreError> record_and_answer(const Call& call,
                                                    const ConnectionRow& connection,
                                                    const Request& request, ProposalTarget& target,
                                                    const nlohmann::json& workspace,
                                                    Instant made_at) {
  AgentSession& session = call.session;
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
      .fingerprint = target_fingerprint(request, target),
      .made_at = made_at,
  };
  // Written out, the evidence's tree is not needed again: a large one is given back before the
  // answer's own tree is read back from the row.
  target.evidence = nullptr;
  target.base = nullptr;
  return in_write_transaction(store, [&]() -> std::expected<Written, CoreError> {
    auto enabled = latest_change_enabled(store, connection.id);
    if (!enabled) return forward_error(enabled);
    if (*enabled != 1) {
      return std::unexpected(CoreError(WorkspaceError::message(
          fmt::format("connection {} was disabled; nothing was recorded", connection.id))));
    }
    auto standing = target.pending_of ? find_pending_run_request(store, *target.pending_of)
                                      : std::expected<std::optional<std::int64_t>, CoreError>();
    if (standing && !*standing) standing = find_standing_proposal(store, proposal.fingerprint);
    if (!standing) return forward_error(standing);
    Recorded recorded{.id = standing->value_or(0), .duplicate = standing->has_value()};
    if (!recorded.duplicate) {
      auto id = insert_proposal(store, proposal);
      if (!id) return forward_error(id);
      recorded.id = *id;
      const AuditEvent event = proposal_audit_event(*id, made_at, actor_of(connection), target.run,
                                                    target.recon, request);
      if (auto audited = insert_audit_event(store, event); !audited) {
        return forward_error(audited);
      }
    }

    // Read back as it now stands, in this transaction: no decision can come between.
    auto shown = find_proposal(store, recorded.id);
    if (!shown) return forward_error(shown);
    // The row holds the object as written; the answer kept as a tree, the object read back.
    auto tree = read_proposal_text(shown->text);
    if (!tree) return forward_error(tree);
    Written written{
        .answer =
            {
                {"applied", false},
                {"duplicate_of",
                 recorded.duplicate ? nlohmann::json(recorded.id) : nlohmann::json(nullptr)},
                {"next", next_sentence(recorded, shown->state)},
                {"proposal", written_json(shown->text)},
                {"workspace", workspace},
            },
        .ended = false,
    };

    std::string text = compact_json(written.answer);
    written.answer["proposal"] = std::move(*tree);
    // Past the bound the transaction is rolled back: the proposal is not recorded either.
    if (text.size() > kAnswerTextBound) return std::unexpected(answer_too_large(written.answer));
    AgentServed row =
        served_record(session, call.tool, call.arguments, "served", std::move(text), call.now);
    row.proposal = recorded.id;
    std::optional<std::uint32_t> step;
    if (call.open) {
      auto ended = investigation_ended(store, call.open->id);
      if (!ended) return forward_error(ended);
      written.ended = *ended;
      if (!written.ended) {
        auto next = next_step(session, call.open->id);
        if (!next) return forward_error(next);
        row.investigation = call.open->id;
        step = *next;
      }
    }
    auto inserted = insert_served_call(store, row, step);
    if (!inserted) return forward_error(inserted);
    written.row_id = *inserted;
    return written;
  });
}

}  // namespace

std::expected<nlohmann::json, CoreError> serve_proposal_tool(
    AgentSession& session, const std::optional<OpenInvestigation>& open, std::string_view tool,
    const nlohmann::json& arguments, Instant now, results::CallDeadline deadline) {
  const Call call{session, open, tool, arguments, now};

  const ToolEntry* entry = find_tool(tool);
  if (entry == nullptr || entry->kind != ToolKind::Propose) return call.fail(not_a_tool(tool));
  auto request = entry->propose(arguments);
  if (!request) return call.fail(std::move(request.error()));

  // The control database is read in one snapshot, which ends before a run's results are read:
  // a lock held meanwhile would fail every writer of it.
  auto prepared =
      in_read_transaction(session.read_store, [&]() -> std::expected<TargetStep, CoreError> {
        if (auto connection = check_agent_connection(session); !connection) {
          return forward_error(connection);
        }
        return prepare_proposal_target(session, *request, deadline);
      });
  if (!prepared) return call.fail(std::move(prepared.error()));
  auto target = (*prepared)();
  // A refusal or a proposal that came at the deadline (the results' read ended there) is still
  // recorded, within the grace.
  hold_for_ledger(session, deadline);
  if (!target) return call.fail(std::move(target.error()));

  auto connection = check_agent_connection(session);
  if (!connection) return call.fail(std::move(connection.error()));
  auto workspace = workspace_ref(session);
  if (!workspace) return call.fail(std::move(workspace.error()));

  // The host that cancelled the call, or stopped reading, never learns of the proposal: none is
  // recorded. Asked once: a cancel read from here on comes too late, and the answer is sent.
  if (cancelled_by_host(session)) return call.fail(cancelled_call());
  const Instant made_at = session.now();
  auto written = record_and_answer(call, *connection, *request, *target, *workspace, made_at);
  if (!written) return forward_error(written);
  // The investigation ended while the proposal was being recorded: the call was kept outside it.
  if (written->ended) session.open_investigation.reset();
  if (call.open && !written->ended) {
    keep_step(session, call.open->id, written->row_id);
  }
  return std::move(written->answer);
}

}  // namespace pelcro
