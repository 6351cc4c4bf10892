#include "store/proposal_rows.hpp"

#include <utility>

#include "store/core_result.hpp"
#include "store/rowid_tables.hpp"
#include "store/sql_text.hpp"

namespace pelcro {
namespace {

constexpr char kProposalSelect[] =
    "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
    "p.evidence, p.base, p.fingerprint, p.made_at, d.kind, d.reason, d.by, d.at, d.outcome "
    "FROM agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE ";
// A proposal's decisions in the order they were made, whatever order an index would give: every
// reading gives a proposal's rows in the same order (a listing finds a row by its place among
// them) and the last holds the latest decision. Where the decisions are found by their proposal
// in id order (an index of the proposal alone, or none), the scan already gives this order and
// nothing is sorted.
// On an agent_decision without row ids the decisions of a proposal have no order: they come as
// the join gives them, the last read as the latest.
constexpr char kProposalOrder[] = " ORDER BY p.id DESC, d.rowid";
constexpr char kPlainOrder[] = " ORDER BY p.id DESC";
constexpr auto kProposalsById = sql_join(kProposalSelect, "p.id = ?1", kProposalOrder);
constexpr auto kProposalsAll = sql_join(kProposalSelect, "1 = 1", kProposalOrder);
constexpr auto kProposalsAbove = sql_join(kProposalSelect, "p.id > ?1", kProposalOrder);
constexpr auto kProposalsBelow = sql_join(kProposalSelect, "p.id < ?1", kProposalOrder);
constexpr auto kPlainById = sql_join(kProposalSelect, "p.id = ?1", kPlainOrder);
constexpr auto kPlainAll = sql_join(kProposalSelect, "1 = 1", kPlainOrder);
constexpr auto kPlainAbove = sql_join(kProposalSelect, "p.id > ?1", kPlainOrder);
constexpr auto kPlainBelow = sql_join(kProposalSelect, "p.id < ?1", kPlainOrder);

// An equal proposal stands while no person has decided it, or a person rejected or only
// presented it, by its latest decision (the highest rowid). It must agree with proposal_state
// (agent/proposal_object.cpp), which derives a proposal's state: there too no decision is
// pending and the latest decision's kind names the state; a presented proposal stands here
// whatever its draft's conversation answered since. Only the proposals of the fingerprint look
// for their latest decision.
constexpr std::string_view kStandingEqual =
    "SELECT p.id FROM agent_proposal p LEFT JOIN agent_decision d ON d.rowid = (SELECT "
    "max(rowid) FROM agent_decision WHERE proposal = p.id) WHERE p.fingerprint = ?1 AND (d.kind "
    "IS NULL OR d.kind IN ('rejected', 'presented')) ORDER BY p.id LIMIT 1";
// On an agent_decision without row ids no decision is the latest: any one that leaves it
// standing does.
constexpr std::string_view kStandingAnyDecision =
    "SELECT p.id FROM agent_proposal p LEFT JOIN agent_decision d ON d.proposal = p.id WHERE "
    "p.fingerprint = ?1 AND (d.kind IS NULL OR d.kind IN ('rejected', 'presented')) ORDER BY "
    "p.id LIMIT 1";

// A run request is pending while no person has decided it. It must agree with proposal_state
// (agent/proposal_object.cpp), which derives a proposal's state: no decision is pending there; a
// decision of a kind no state has, which reads there as pending, counts here as decided.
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

// The decision's kind tells whether the join found a decision, so it is read first; every
// other cell is read in column order, so the first bad cell is the one a failure names.
ProposalCells map_cells(Row& row) {
  ProposalCells out;
  if (auto kind = row.opt_text_view(12)) {
    ProposalDecisionCells decision;
    decision.kind = *kind;
    decision.reason = row.opt_text_view(13);
    decision.by = row.text_view(14);
    decision.at = Instant{row.i64(15)};
    decision.outcome = row.text_view(16);
    out.decision = decision;
  }
  out.id = row.i64(0);
  out.connection = row.text_view(1);
  out.session = row.text_view(2);
  out.client = row.text_view(3);
  out.kind = row.text_view(4);
  out.recon = row.opt_text_view(5);
  out.target = row.text_view(6);
  out.request = row.text_view(7);
  out.evidence = row.text_view(8);
  out.base = row.text_view(9);
  out.fingerprint = row.text_view(10);
  out.made_at = Instant{row.i64(11)};
  return out;
}

ChatTurnCells map_chat_turn_cells(Row& row) {
  ChatTurnCells out;
  out.scope = row.text_view(0);
  out.seq = row.u32(1);
  out.at = Instant{row.i64(2)};
  out.by = row.text_view(3);
  out.kind = row.text_view(4);
  out.body = row.text_view(5);
  return out;
}

}  // namespace

void each_text(ProposalCells& row, FunctionRef<void(std::string_view&)> each) {
  for (std::string_view* text : {&row.connection, &row.session, &row.client, &row.kind, &row.target,
                                 &row.request, &row.evidence, &row.base, &row.fingerprint}) {
    each(*text);
  }
  if (row.recon) each(*row.recon);
  if (row.decision) {
    ProposalDecisionCells& d = *row.decision;
    for (std::string_view* text : {&d.kind, &d.by, &d.outcome}) each(*text);
    if (d.reason) each(*d.reason);
  }
}

void each_text(ChatTurnCells& turn, FunctionRef<void(std::string_view&)> each) {
  for (std::string_view* text : {&turn.scope, &turn.by, &turn.kind, &turn.body}) each(*text);
}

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
    rows.emplace_back(**row);
  }
}

std::expected<ProposalCursor, CoreError> ProposalCursor::open(ControlStore& store,
                                                              ProposalCondition condition,
                                                              Params params) {
  const std::string_view sql = condition == ProposalCondition::ById      ? kProposalsById.view()
                               : condition == ProposalCondition::All     ? kProposalsAll.view()
                               : condition == ProposalCondition::AboveId ? kProposalsAbove.view()
                                                                         : kProposalsBelow.view();
  const std::string_view plain = condition == ProposalCondition::ById      ? kPlainById.view()
                                 : condition == ProposalCondition::All     ? kPlainAll.view()
                                 : condition == ProposalCondition::AboveId ? kPlainAbove.view()
                                                                           : kPlainBelow.view();
  auto statement = bound_by_rowid(store, "agent_decision", sql, params, plain, params);
  if (!statement) return forward_error(statement);
  return ProposalCursor(std::move(*statement));
}

std::expected<std::optional<ProposalCells>, CoreError> ProposalCursor::next() {
  return to_core(statement_.next(map_cells));
}

std::expected<ProposalTablesEnd, CoreError> read_proposal_tables_end(ControlStore& store) {
  const auto last = [](Row& row) { return row.opt_i64(0); };
  auto counted = prepare_by_rowid(store, "agent_decision", "SELECT max(rowid) FROM agent_decision");
  if (!counted) return forward_error(counted);
  // Without row ids the decisions added since cannot be told.
  if (!*counted) return ProposalTablesEnd{.ordered = false, .last_decision = {}, .last_turn = {}};
  auto decision = to_core((*counted)->query_row({}, last));
  if (!decision) return forward_error(decision);
  auto turn = to_core(store.query_row("SELECT max(rowid) FROM chat_turn", {}, last));
  if (!turn) return forward_error(turn);
  auto schema =
      to_core(store.query_row("PRAGMA schema_version", {}, [](Row& row) { return row.i64(0); }));
  if (!schema) return forward_error(schema);
  return ProposalTablesEnd{.last_decision = *decision, .last_turn = *turn, .schema = *schema};
}

std::expected<std::vector<std::int64_t>, CoreError> proposals_decided_from(ControlStore& store,
                                                                           std::int64_t from) {
  // CROSS JOIN keeps the decisions the outer loop: they are read from `from` on, each proposal
  // then found by its id, whatever the store's statistics say.
  return to_core(store.query_list(
      "SELECT DISTINCT p.id FROM agent_decision d CROSS JOIN agent_proposal p ON d.proposal = "
      "p.id WHERE d.rowid >= ?1",
      {from}, [](Row& row) { return row.i64(0); }));
}

std::expected<std::vector<std::string>, CoreError> chat_scopes_from(ControlStore& store,
                                                                    std::int64_t from) {
  return to_core(store.query_list(
      "SELECT DISTINCT lower(hex(scope)) FROM chat_turn WHERE rowid >= ?1 AND typeof(scope) = "
      "'text'",
      {from}, [](Row& row) { return row.text(0); }));
}

std::expected<std::optional<std::int64_t>, CoreError> find_standing_proposal(
    ControlStore& store, std::string_view fingerprint) {
  auto statement = bound_by_rowid(store, "agent_decision", kStandingEqual, {fingerprint},
                                  kStandingAnyDecision, {fingerprint});
  if (!statement) return forward_error(statement);
  auto found = to_core(statement->next([](Row& row) { return row.i64(0); }));
  statement->reset();
  return found;
}

std::expected<std::optional<std::int64_t>, CoreError> find_pending_run_request(
    ControlStore& store, std::string_view recon) {
  return to_core(
      store.query_optional_row(kPendingRun, {recon}, [](Row& row) { return row.i64(0); }));
}

std::expected<std::int64_t, CoreError> insert_proposal(ControlStore& store,
                                                       const NewProposal& proposal) {
  return to_core(store.insert_ledger_row(
      {.table = "agent_proposal", .sql = kInsertProposal, .id_is_row_id = true},
      {proposal.connection, proposal.session, proposal.client, proposal.kind, proposal.recon,
       proposal.target, proposal.request, proposal.evidence, proposal.base, proposal.fingerprint,
       proposal.made_at.utc_micros}));
}

std::expected<std::vector<ChatTurn>, CoreError> read_chat_turns(ControlStore& store,
                                                                std::string_view scope) {
  std::vector<ChatTurn> turns;
  auto read =
      each_chat_turn(store, scope, [&](const ChatTurnCells& turn) { turns.emplace_back(turn); });
  if (!read) return forward_error(read);
  return turns;
}

std::expected<void, CoreError> each_chat_turn(ControlStore& store, std::string_view scope,
                                              FunctionRef<void(const ChatTurnCells&)> each) {
  auto statement = to_core(store.prepare(kChatTurns.view()));
  if (!statement) return forward_error(statement);
  if (auto bound = statement->bind({scope}); !bound) return forward_error<CoreError>(bound);
  for (;;) {
    auto turn = to_core(statement->next(map_chat_turn_cells));
    if (!turn) return forward_error(turn);
    if (!*turn) return {};
    each(**turn);
  }
}

}  // namespace pelcro
