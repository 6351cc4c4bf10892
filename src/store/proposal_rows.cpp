#include "store/proposal_rows.hpp"

#include <utility>

#include "store/core_result.hpp"
#include "store/sql_text.hpp"

namespace pelcro {
namespace {

constexpr char kProposalSelect[] =
    "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
    "p.evidence, p.base, p.fingerprint, p.made_at, d.kind, d.reason, d.by, d.at, d.outcome "
    "FROM agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE ";
constexpr char kProposalOrder[] = " ORDER BY p.id DESC";
constexpr auto kProposalsById = sql_join(kProposalSelect, "p.id = ?1", kProposalOrder);
constexpr auto kProposalsAll = sql_join(kProposalSelect, "1 = 1", kProposalOrder);

// An equal proposal stands while no person has decided it, or a person rejected or only
// presented it.
constexpr std::string_view kStandingEqual =
    "SELECT p.id FROM agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE "
    "p.fingerprint = ?1 AND (d.kind IS NULL OR d.kind IN ('rejected', 'presented')) ORDER BY "
    "p.id LIMIT 1";

constexpr std::string_view kPendingRun =
    "SELECT p.id FROM agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE "
    "p.kind = 'run' AND p.recon = ?1 AND d.proposal IS NULL ORDER BY p.id LIMIT 1";

// OR ABORT, as every ledger insert (ledger.cpp): no ON CONFLICT clause of the file replaces a
// row.
constexpr std::string_view kInsertProposal =
    "INSERT OR ABORT INTO agent_proposal (connection, session, client, kind, recon, target, "
    "request, evidence, base, fingerprint, made_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11)";

constexpr char kChatTurnColumns[] = "scope, seq, at, by, kind, body";
constexpr auto kChatTurns =
    sql_join("SELECT ", kChatTurnColumns, " FROM chat_turn WHERE scope = ?1 ORDER BY seq");

ProposalRow map_proposal(Row& row) {
  ProposalRow out;
  // The decision's kind tells whether the join found a decision, so it is read first.
  if (auto kind = row.opt_text(12)) {
    ProposalDecision decision;
    decision.kind = std::move(*kind);
    decision.reason = row.opt_text(13);
    decision.by = row.text(14);
    decision.at = Instant{row.i64(15)};
    decision.outcome = row.text(16);
    out.decision = std::move(decision);
  }
  out.id = row.i64(0);
  out.connection = row.text(1);
  out.session = row.text(2);
  out.client = row.text(3);
  out.kind = row.text(4);
  out.recon = row.opt_text(5);
  out.target = row.text(6);
  out.request = row.text(7);
  out.evidence = row.text(8);
  out.base = row.text(9);
  out.fingerprint = row.text(10);
  out.made_at = Instant{row.i64(11)};
  return out;
}

ChatTurn map_chat_turn(Row& row) {
  ChatTurn out;
  out.scope = row.text(0);
  out.seq = row.u32(1);
  out.at = Instant{row.i64(2)};
  out.by = row.text(3);
  out.kind = row.text(4);
  out.body = row.text(5);
  return out;
}

}  // namespace

std::expected<std::vector<ProposalRow>, CoreError> read_proposals(ControlStore& store,
                                                                  ProposalCondition condition,
                                                                  Params params) {
  auto cursor = ProposalCursor::open(store, condition, params);
  if (!cursor) return forward_error(cursor);
  std::vector<ProposalRow> rows;
  for (;;) {
    auto row = cursor->next();
    if (!row) return forward_error(row);
    if (!*row) return rows;
    rows.push_back(std::move(**row));
  }
}

std::expected<ProposalCursor, CoreError> ProposalCursor::open(ControlStore& store,
                                                              ProposalCondition condition,
                                                              Params params) {
  const std::string_view sql =
      condition == ProposalCondition::ById ? kProposalsById.view() : kProposalsAll.view();
  auto statement = to_core(store.prepare(sql));
  if (!statement) return forward_error(statement);
  if (auto bound = statement->bind(params); !bound) return forward_error<CoreError>(bound);
  return ProposalCursor(std::move(*statement));
}

std::expected<std::optional<ProposalRow>, CoreError> ProposalCursor::next() {
  return to_core(statement_.next(map_proposal));
}

std::expected<std::optional<std::int64_t>, CoreError> find_standing_proposal(
    ControlStore& store, std::string_view fingerprint) {
  return to_core(
      store.query_optional_row(kStandingEqual, {fingerprint}, [](Row& row) { return row.i64(0); }));
}

std::expected<std::optional<std::int64_t>, CoreError> find_pending_run_request(
    ControlStore& store, std::string_view recon) {
  return to_core(
      store.query_optional_row(kPendingRun, {recon}, [](Row& row) { return row.i64(0); }));
}

std::expected<std::int64_t, CoreError> insert_proposal(ControlStore& store,
                                                       const NewProposal& proposal) {
  return to_core(store.insert(
      kInsertProposal, {proposal.connection, proposal.session, proposal.client, proposal.kind,
                        proposal.recon, proposal.target, proposal.request, proposal.evidence,
                        proposal.base, proposal.fingerprint, proposal.made_at.utc_micros}));
}

std::expected<std::vector<ChatTurn>, CoreError> read_chat_turns(ControlStore& store,
                                                                std::string_view scope) {
  return to_core(store.query_list(kChatTurns.view(), {scope}, map_chat_turn));
}

}  // namespace pelcro
