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

// The decisions alone, their cells at the places and under the names the proposals' statement
// gives them (12 to 16), with the proposal each joins: "d.proposal = p.id" applies numeric
// affinity to the proposal (p.id is an integer), as its comparison with the cast to NUMERIC
// does, and only an integral value can equal an id.
constexpr char kDecisionSelect[] =
    "SELECT rowid, CASE WHEN proposal = CAST(proposal AS NUMERIC) AND CAST(proposal AS NUMERIC) "
    "= CAST(CAST(proposal AS NUMERIC) AS INTEGER) THEN CAST(CAST(proposal AS NUMERIC) AS "
    "INTEGER) END, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, kind, reason, by, "
    "at, outcome FROM agent_decision WHERE ";
constexpr auto kDecisionsAfter = sql_join(kDecisionSelect, "rowid >= ?1 ORDER BY rowid");
constexpr auto kDecisionAt = sql_join(kDecisionSelect, "rowid = ?1");

// The proposals alone, their cells as the proposals' statement gives them (0 to 11).
constexpr char kProposalOnlySelect[] =
    "SELECT p.id, p.connection, p.session, p.client, p.kind, p.recon, p.target, p.request, "
    "p.evidence, p.base, p.fingerprint, p.made_at FROM agent_proposal p WHERE ";
constexpr auto kProposalsAtMost = sql_join(kProposalOnlySelect, "p.id <= ?1 ORDER BY p.id DESC");
constexpr auto kProposalsOnlyAbove = sql_join(kProposalOnlySelect, "p.id > ?1 ORDER BY p.id DESC");
constexpr auto kProposalAt = sql_join(kProposalOnlySelect, "p.id = ?1");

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
constexpr auto kChatTurnsFrom =
    sql_join("SELECT ", kChatTurnColumns,
             ", rowid FROM chat_turn WHERE rowid >= ?1 AND typeof(scope) = 'text' ORDER BY rowid");

// Columns 12 to 16, the decision: its kind tells whether there is one, so it is read first.
std::optional<ProposalDecisionCells> map_decision(Row& row) {
  auto kind = row.opt_text_view(12);
  if (!kind) return std::nullopt;
  ProposalDecisionCells decision;
  decision.kind = *kind;
  decision.reason = row.opt_text_view(13);
  decision.by = row.text_view(14);
  decision.at = Instant{row.i64(15)};
  decision.outcome = row.text_view(16);
  return decision;
}

// Columns 0 to 11, the proposal, read in column order.
void map_proposal(Row& row, ProposalCells& out) {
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
}

// The decision first, then every other cell in column order, so the first bad cell is the one
// a failure names.
ProposalCells map_cells(Row& row) {
  ProposalCells out;
  out.decision = map_decision(row);
  map_proposal(row, out);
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

std::expected<std::optional<DecisionCursor>, CoreError> DecisionCursor::open(ControlStore& store,
                                                                             std::int64_t from,
                                                                             bool only) {
  auto statement =
      prepare_by_rowid(store, "agent_decision", only ? kDecisionAt.view() : kDecisionsAfter.view());
  if (!statement) return forward_error(statement);
  if (!*statement) return std::optional<DecisionCursor>();
  if (auto bound = (*statement)->bind({from}); !bound) return forward_error<CoreError>(bound);
  return std::optional<DecisionCursor>(DecisionCursor(std::move(**statement)));
}

std::expected<std::optional<ReadCells<StoredDecision>>, CoreError> DecisionCursor::next() {
  auto stepped = to_core(statement_.step());
  if (!stepped) return forward_error(stepped);
  if (!*stepped) return std::optional<ReadCells<StoredDecision>>();
  Row row = statement_.row();
  ReadCells<StoredDecision> read;
  read.cells.row = row.i64(0);
  read.cells.proposal = row.opt_i64(1);
  read.cells.decision = map_decision(row);
  read.unreadable = row.error();
  return std::optional<ReadCells<StoredDecision>>(std::move(read));
}

std::expected<ProposalOnlyCursor, CoreError> ProposalOnlyCursor::open(ControlStore& store,
                                                                      std::int64_t id,
                                                                      ProposalRange range) {
  auto statement =
      to_core(store.prepare(range == ProposalRange::AtMost  ? kProposalsAtMost.view()
                            : range == ProposalRange::Above ? kProposalsOnlyAbove.view()
                                                            : kProposalAt.view()));
  if (!statement) return forward_error(statement);
  if (auto bound = statement->bind({id}); !bound) return forward_error<CoreError>(bound);
  return ProposalOnlyCursor(std::move(*statement));
}

std::expected<std::optional<ReadCells<ProposalCells>>, CoreError> ProposalOnlyCursor::next() {
  auto stepped = to_core(statement_.step());
  if (!stepped) return forward_error(stepped);
  if (!*stepped) return std::optional<ReadCells<ProposalCells>>();
  Row row = statement_.row();
  ReadCells<ProposalCells> read;
  map_proposal(row, read.cells);
  read.unreadable = row.error();
  return std::optional<ReadCells<ProposalCells>>(std::move(read));
}

std::expected<std::optional<std::string>, CoreError> proposal_connection(ControlStore& store,
                                                                         std::int64_t id) {
  auto found = to_core(store.query_optional_row(
      "SELECT connection FROM agent_proposal WHERE id = ?1 AND typeof(connection) = 'text'", {id},
      [](Row& row) { return row.text(0); }));
  if (!found) return forward_error(found);
  return std::move(*found);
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

std::expected<bool, CoreError> each_chat_turn_from(
    ControlStore& store, std::int64_t from,
    FunctionRef<bool(std::int64_t rowid, std::string_view scope,
                     const std::expected<ChatTurnCells, CoreError>& turn)>
        each) {
  auto statement = prepare_by_rowid(store, "chat_turn", kChatTurnsFrom.view());
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (!*statement) return false;
  if (auto bound = (*statement)->bind({from}); !bound) return forward_error<CoreError>(bound);
  for (;;) {
    auto stepped = to_core((*statement)->step());
    if (!stepped) return forward_error(stepped);
    if (!*stepped) return true;
    Row head = (*statement)->row();
    const std::int64_t rowid = head.i64(6);
    // A scope that is not UTF-8 equals no conversation's.
    const std::string_view scope = head.text_view(0);
    if (!head.ok()) continue;
    Row cells = (*statement)->row();
    const ChatTurnCells turn = map_chat_turn_cells(cells);
    const std::expected<ChatTurnCells, CoreError> read =
        cells.ok() ? std::expected<ChatTurnCells, CoreError>(turn)
                   : std::unexpected(CoreError(*cells.error()));
    if (!each(rowid, scope, read)) return true;
  }
}

}  // namespace pelcro
