#include "store/ledger.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "common/expected.hpp"
#include "common/heap.hpp"
#include "store/core_result.hpp"
#include "store/row_values.hpp"
#include "store/rowid_tables.hpp"

namespace pelcro {

namespace {

// Each connection's latest change found in one pass over the changes: each change is joined to
// the connections it names, compared as "connection = c.id" compares them, and the highest id
// is kept for each connection row. agent_connection_change has no index on connection, so a
// lookup per connection would read every change once for each; the join looks each change's
// connection up instead (its primary key's index, or one SQLite builds for the statement).
constexpr std::string_view kConnections =
    "SELECT c.id, c.name, c.created_by, c.created_at, h.enabled, h.by, h.at FROM (SELECT "
    "c2.rowid AS connection_row, max(h2.id) AS latest FROM agent_connection c2 JOIN "
    "agent_connection_change h2 ON h2.connection = c2.id GROUP BY c2.rowid) m JOIN "
    "agent_connection c ON c.rowid = m.connection_row JOIN agent_connection_change h ON h.id = "
    "m.latest ORDER BY c.created_at, c.id";

// One connection with its latest change, as kConnections would give it first: the session reads
// its own connection at every call, at a cost that other connections do not add to. Its latest
// change is looked for from the highest id down, so a change made lately is found at once.
constexpr std::string_view kOneConnection =
    "SELECT c.id, c.name, c.created_by, c.created_at, h.enabled, h.by, h.at FROM agent_connection "
    "c JOIN agent_connection_change h ON h.id = (SELECT id FROM agent_connection_change WHERE "
    "connection = c.id ORDER BY id DESC LIMIT 1) WHERE c.id = ?1 COLLATE BINARY ORDER BY "
    "c.created_at, c.id LIMIT 1";

constexpr std::string_view kLatestChange =
    "SELECT enabled FROM agent_connection_change WHERE connection = ?1 ORDER BY id DESC LIMIT 1";

ConnectionRow map_connection(Row& row) {
  ConnectionRow c;
  c.id = row.text(0);
  c.name = row.text(1);
  c.created_by = row.text(2);
  c.created_at = Instant{row.i64(3)};
  c.enabled = row.i64(4) == 1;
  c.changed_by = row.text(5);
  c.changed_at = Instant{row.i64(6)};
  return c;
}

InvestigationRow map_investigation(Row& row) {
  InvestigationRow i;
  i.id = row.i64(0);
  i.connection = row.text(1);
  i.session = row.text(2);
  i.client = row.text(3);
  i.question = row.text(4);
  i.max_steps = row.u32(5);
  i.max_seconds = row.u32(6);
  i.max_rows = row.i64(7);
  i.begun_at = Instant{row.i64(8)};
  if (auto kind = row.opt_text(9)) {
    InvestigationEnd e;
    e.kind = std::move(*kind);
    e.text = row.opt_text(10);
    e.rests_on = row.text(11);
    e.limit_met = row.opt_text(12);
    e.detail = row.text(13);
    e.by = row.text(14);
    e.at = Instant{row.i64(15)};
    i.end = std::move(e);
  }
  return i;
}

}  // namespace

std::string_view agent_action_name(AgentAction action) {
  switch (action) {
    case AgentAction::Proposed: return "agent_proposed";
    case AgentAction::ProposalAccepted: return "agent_proposal_accepted";
    case AgentAction::ProposalRejected: return "agent_proposal_rejected";
    case AgentAction::ProposalInapplicable: return "agent_proposal_inapplicable";
    case AgentAction::ProposalPresented: return "agent_proposal_presented";
    case AgentAction::InvestigationBegun: return "agent_investigation_begun";
    case AgentAction::InvestigationEnded: return "agent_investigation_ended";
  }
  return "";
}

AuditEvent agent_audit_event(Instant at, std::string actor, AgentAction action,
                             std::optional<std::string> run_id, std::optional<std::string> recon,
                             std::string detail) {
  return AuditEvent{at,
                    std::move(actor),
                    "agent",
                    std::string(agent_action_name(action)),
                    std::move(run_id),
                    std::move(recon),
                    std::nullopt,
                    std::move(detail)};
}

std::expected<std::vector<ConnectionRow>, CoreError> read_agent_connections(ControlStore& store) {
  return to_core(store.query_list(kConnections, {}, map_connection));
}

std::expected<std::optional<ConnectionRow>, CoreError> find_agent_connection(ControlStore& store,
                                                                             std::string_view id) {
  return to_core(store.query_optional_row(kOneConnection, {id}, map_connection));
}

std::expected<std::optional<ConnectionLimit>, CoreError> read_connection_limit(
    ControlStore& store, std::string_view connection) {
  // What a limits row's column must hold, as its sentence names it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kColumns = {{
      {"max_steps", "a number of steps"},
      {"max_seconds", "a number of seconds"},
      {"max_rows", "a number of rows"},
      {"confirm_above", "a number of rows"},
      {"acknowledged", "a text"},
  }};
  std::string odd;
  auto limit = store.query_optional_row(
      "SELECT max_steps, max_seconds, max_rows, confirm_above, acknowledged FROM "
      "agent_connection_limit WHERE connection = ?1",
      {connection}, [&](Row& row) {
        ConnectionLimit l;
        l.max_steps = row.u32(0);
        l.max_seconds = row.u32(1);
        l.max_rows = row.i64(2);
        l.confirm_above = row.i64(3);
        l.acknowledged = row.text(4);
        // The value is named while the row is still there to show it.
        const auto* failed = row.error() ? row.error()->sqlite() : nullptr;
        if (failed != nullptr && failed->index && *failed->index < kColumns.size()) {
          const auto& [column, kind] = kColumns[*failed->index];
          odd = fmt::format(
              "agent_connection_limit.{} of {} is {}, not {} ({}); nothing is served through "
              "the connection until a person enables it again in pelcro, under Agents, which "
              "writes its limits anew",
              column, connection, row.shown_value(static_cast<int>(*failed->index)), kind,
              failed->text());
        }
        return l;
      });
  if (!limit && !odd.empty()) return std::unexpected(CoreError(WorkspaceError::message(odd)));
  return to_core(std::move(limit));
}

std::expected<bool, CoreError> connection_enabled(ControlStore& store,
                                                  std::string_view connection) {
  auto enabled = store.query_optional_row(kLatestChange, {connection},
                                          [](Row& row) { return row.i64(0) == 1; });
  if (!enabled) return forward_error<CoreError>(enabled);
  return enabled->value_or(false);
}

std::expected<std::int64_t, CoreError> latest_change_enabled(ControlStore& store,
                                                             std::string_view connection) {
  return to_core(store.query_row(kLatestChange, {connection}, [](Row& row) { return row.i64(0); }));
}

std::expected<std::vector<InvestigationRow>, CoreError> read_investigations(ControlStore& store,
                                                                            std::int64_t id) {
  return to_core(store.query_list(
      "SELECT i.id, i.connection, i.session, i.client, i.question, i.max_steps, i.max_seconds, "
      "i.max_rows, i.begun_at, e.kind, e.text, e.rests_on, e.limit_met, e.detail, e.by, e.at FROM "
      "agent_investigation i LEFT JOIN agent_investigation_end e ON e.investigation = i.id WHERE "
      "i.id = ?1 ORDER BY i.id DESC",
      {id}, map_investigation));
}

namespace {

// The statement over the investigation's rows from row id `from` on (`ranged`, ?2 the row id),
// or over every row of it (`whole`) when they may lie anywhere, bound.
std::expected<Statement, CoreError> over_steps(ControlStore& store, std::int64_t investigation,
                                               std::optional<std::int64_t> from,
                                               std::string_view ranged, std::string_view whole) {
  if (!from) {
    auto statement = to_core(store.prepare(whole));
    if (!statement) return statement;
    if (auto bound = statement->bind({investigation}); !bound) {
      return forward_error<CoreError>(bound);
    }
    return statement;
  }
  return bound_by_rowid(store, "agent_served", ranged, {investigation, *from}, whole,
                        {investigation});
}

}  // namespace

std::expected<std::vector<ServedStep>, CoreError> read_served_steps(
    ControlStore& store, std::int64_t investigation, std::optional<std::int64_t> from) {
  auto statement = over_steps(
      store, investigation, from,
      "SELECT step, outcome = 'served', scanned, narrative, proposal FROM agent_served WHERE "
      "rowid >= ?2 AND investigation = ?1 ORDER BY step",
      "SELECT step, outcome = 'served', scanned, narrative, proposal FROM agent_served WHERE "
      "investigation = ?1 ORDER BY step");
  if (!statement) return forward_error(statement);
  auto steps = to_core(statement->collect([](Row& row) {
    ServedStep s;
    s.step = row.u32(0);
    s.served = row.flag(1);
    s.scanned = row.i64(2);
    s.narrative = row.i64(3) == 1;
    s.proposal = row.opt_i64(4);
    return s;
  }));
  statement->reset();
  return steps;
}

std::expected<std::optional<std::int64_t>, CoreError> served_rows_end(ControlStore& store) {
  auto statement = prepare_by_rowid(store, "agent_served", "SELECT max(rowid) FROM agent_served");
  if (!statement) return forward_error(statement);
  if (!*statement) return std::optional<std::int64_t>();
  auto last = to_core((*statement)->query_row({}, [](Row& row) { return row.opt_i64(0); }));
  if (!last) return forward_error(last);
  if (!*last) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min());
  if (**last == std::numeric_limits<std::int64_t>::max()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(**last + 1);
}

std::expected<bool, CoreError> investigation_ended(ControlStore& store,
                                                   std::int64_t investigation) {
  auto found =
      store.query_optional_row("SELECT 1 FROM agent_investigation_end WHERE investigation = ?1",
                               {investigation}, [](Row&) { return true; });
  if (!found) return forward_error<CoreError>(found);
  return found->has_value();
}

std::expected<std::uint32_t, CoreError> next_served_step(ControlStore& store,
                                                         std::int64_t investigation,
                                                         std::optional<std::int64_t> from) {
  auto statement = over_steps(
      store, investigation, from,
      "SELECT coalesce(max(step), 0) + 1 FROM agent_served WHERE rowid >= ?2 AND investigation "
      "= ?1",
      "SELECT coalesce(max(step), 0) + 1 FROM agent_served WHERE investigation = ?1");
  if (!statement) return forward_error(statement);
  auto next = to_core(statement->next([](Row& row) { return row.u32(0); }));
  statement->reset();
  if (!next) return forward_error(next);
  if (!*next) return std::unexpected(CoreError(SqliteError::query_returned_no_rows()));
  return **next;
}

std::expected<std::optional<ConfirmationRow>, CoreError> find_query_confirmation(
    ControlStore& store, std::string_view fingerprint) {
  return to_core(store.query_optional_row(
      "SELECT id, served, fingerprint, by, at FROM agent_query_confirmation WHERE fingerprint = "
      "?1 ORDER BY id DESC LIMIT 1",
      {fingerprint}, [](Row& row) {
        ConfirmationRow c;
        c.id = row.i64(0);
        c.served = row.i64(1);
        c.fingerprint = row.text(2);
        c.by = row.text(3);
        c.at = Instant{row.i64(4)};
        return c;
      }));
}

// Every ledger insert names its conflict resolution: OR ABORT overrides an ON CONFLICT clause
// the file's schema gives a table or column, so a conflict fails the write and replaces
// (deletes) no row.
std::expected<std::int64_t, CoreError> insert_investigation_row(ControlStore& store,
                                                                const NewInvestigation& row) {
  return to_core(store.insert_ledger_row(
      {.table = "agent_investigation",
       .sql = "INSERT OR ABORT INTO agent_investigation (connection, session, client, question, "
              "max_steps, max_seconds, max_rows, begun_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
              "?8)",
       .id_is_row_id = true},
      {row.connection, row.session, row.client, row.question, row.max_steps, row.max_seconds,
       row.max_rows, row.begun_at.utc_micros}));
}

std::expected<std::int64_t, CoreError> insert_served_call(ControlStore& store,
                                                          const AgentServed& row,
                                                          std::optional<std::uint32_t> step) {
  constexpr std::string_view kInsert =
      "INSERT OR ABORT INTO agent_served (connection, session, investigation, step, tool, "
      "arguments, outcome, response, rows, scanned, narrative, proposal, confirmation, at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
  const std::vector<Param> params = {
      row.connection,   row.session,      row.investigation, step,
      row.tool,         row.arguments,    row.outcome,       row.response,
      row.rows,         row.scanned,      row.narrative,     row.proposal,
      row.confirmation, row.at.utc_micros};
  // A cached statement keeps the memory its last row took (SQLite's copy of it, as large as the
  // answer) until it runs again: a large answer's row is written by a statement of its own,
  // which gives that memory back once the row is in.
  constexpr std::size_t kLargeResponse = std::size_t{1} << 20;
  const bool large = row.response.size() >= kLargeResponse;
  // SQLite's copy of the row comes on top of the answer: what reading the answer freed, the
  // heap gives back to the system first, so the copy does not stack on pages it keeps.
  if (large) heap::give_back_free();
  return to_core(store.insert_ledger_row(
      {.table = "agent_served", .sql = kInsert, .own_statement = large}, params));
}

std::expected<void, CoreError> insert_investigation_end(ControlStore& store,
                                                        std::int64_t investigation,
                                                        const InvestigationEnd& end) {
  return to_core_void(store.insert_ledger_row(
      {.table = "agent_investigation_end",
       .sql = "INSERT OR ABORT INTO agent_investigation_end (investigation, kind, text, "
              "rests_on, limit_met, detail, by, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
      {investigation, end.kind, end.text, end.rests_on, end.limit_met, end.detail, end.by,
       end.at.utc_micros}));
}

std::expected<void, CoreError> insert_audit_event(ControlStore& store, const AuditEvent& event) {
  return to_core_void(store.insert_ledger_row(
      {.table = "audit_event",
       .sql = "INSERT OR ABORT INTO audit_event (at, actor, origin, action, run_id, recon, "
              "item, detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
      {event.at.utc_micros, event.actor, event.origin, event.action, event.run_id, event.recon,
       event.item, event.detail}));
}

std::expected<bool, CoreError> end_investigation(ControlStore& store, std::int64_t investigation,
                                                 const InvestigationEnd& end,
                                                 const AuditEvent& event,
                                                 const BeforeCommit& before_commit) {
  return in_write_transaction(store, [&]() -> std::expected<bool, CoreError> {
    auto ended = investigation_ended(store, investigation);
    if (!ended) return forward_error(ended);
    if (*ended) return false;
    if (auto written = insert_investigation_end(store, investigation, end); !written) {
      return forward_error(written);
    }
    if (auto audited = insert_audit_event(store, event); !audited) {
      return forward_error(audited);
    }
    if (before_commit) {
      if (auto go_on = before_commit(); !go_on) return forward_error(go_on);
    }
    return true;
  });
}

std::expected<std::string, CoreError> draw_session_id(ControlStore& store) {
  return to_core(store.query_row("SELECT lower(hex(randomblob(?1)))", {8},
                                 [](Row& row) { return row.text(0); }));
}

}  // namespace pelcro
