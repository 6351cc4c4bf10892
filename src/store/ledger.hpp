#pragma once
// The agent connection as people configured it, and the agent ledger: investigations and
// their ends, served calls, people's query confirmations and audit events.
//
// The application writes the connection, its changes, its limits and the confirmations; this
// program only reads them, and only ever inserts ledger rows (never updates or deletes). Reads
// run on whichever connection the caller passes, inside whatever transaction it holds; the
// inserts run on the read-write connection inside a "BEGIN IMMEDIATE" transaction
// (`in_write_transaction`, store/transaction_scope.hpp), which `end_investigation` opens for
// itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/transaction_scope.hpp"
#include "values/time.hpp"

namespace pelcro {

// An agent connection with its latest change (the change of the highest id).
struct ConnectionRow {
  std::string id{};
  std::string name{};
  std::string created_by{};
  Instant created_at{};
  // The latest change enables it only when its enabled column equals 1.
  bool enabled = false;
  std::string changed_by{};
  Instant changed_at{};
};

// agent_connection_limit: the ceilings a person set when enabling the connection.
struct ConnectionLimit {
  std::uint32_t max_steps = 0;
  std::uint32_t max_seconds = 0;
  std::int64_t max_rows = 0;
  std::int64_t confirm_above = 0;
  std::string acknowledged{};
};

// One agent_investigation_end row, as written or as read.
struct InvestigationEnd {
  std::string kind{};
  std::optional<std::string> text{};
  std::string rests_on{};
  std::optional<std::string> limit_met{};
  std::string detail{};
  std::string by{};
  Instant at{};
};

// An investigation with its end, when it has one (an end row whose kind is NULL counts as none).
struct InvestigationRow {
  std::int64_t id = 0;
  std::string connection{};
  std::string session{};
  std::string client{};
  std::string question{};
  std::uint32_t max_steps = 0;
  std::uint32_t max_seconds = 0;
  std::int64_t max_rows = 0;
  Instant begun_at{};
  std::optional<InvestigationEnd> end{};
};

// One recorded step of an investigation.
struct ServedStep {
  std::uint32_t step = 0;
  bool served = false;  // the outcome is "served"
  std::int64_t scanned = 0;
  bool narrative = false;  // true only when the column equals 1
  std::optional<std::int64_t> proposal{};
};

// agent_query_confirmation: a person's confirmation of one query, found by its fingerprint.
struct ConfirmationRow {
  std::int64_t id = 0;
  std::int64_t served = 0;
  std::string fingerprint{};
  std::string by{};
  Instant at{};
};

// One audit_event row.
struct AuditEvent {
  Instant at{};
  std::string actor{};
  std::string origin{};
  std::string action{};
  std::optional<std::string> run_id{};
  std::optional<std::string> recon{};
  std::optional<std::string> item{};
  std::string detail{};
};

// The actions an agent's rows are audited under. This program writes Proposed,
// InvestigationBegun and InvestigationEnded; the application writes the others.
enum class AgentAction {
  Proposed,
  ProposalAccepted,
  ProposalRejected,
  ProposalInapplicable,
  ProposalPresented,
  InvestigationBegun,
  InvestigationEnded,
};

// "agent_proposed", "agent_proposal_accepted", … "agent_investigation_ended".
std::string_view agent_action_name(AgentAction action);

// The audit event of an agent's action: origin "agent", no item. `detail` is a JSON object
// already written as compact JSON text.
AuditEvent agent_audit_event(Instant at, std::string actor, AgentAction action,
                             std::optional<std::string> run_id, std::optional<std::string> recon,
                             std::string detail);

// The agent_investigation row to insert (its id is the database's).
struct NewInvestigation {
  std::string connection{};
  std::string session{};
  std::string client{};
  std::string question{};
  std::uint32_t max_steps = 0;
  std::uint32_t max_seconds = 0;
  std::int64_t max_rows = 0;
  Instant begun_at{};
};

// One agent_served row, in the order of its columns. The step is not held here: it is
// computed inside the write transaction and passed to `insert_served_call`.
struct AgentServed {
  std::string connection{};
  std::string session{};
  std::optional<std::int64_t> investigation{};
  std::string tool{};
  std::string arguments{};  // compact JSON text
  std::string outcome{};    // "served" or "refused"
  std::string response{};   // the answer as compact JSON text, or the refusal's sentence
  std::uint64_t rows = 0;
  std::uint64_t scanned = 0;
  bool narrative = false;
  std::optional<std::int64_t> proposal{};
  std::optional<std::int64_t> confirmation{};
  Instant at{};
};

// ---- reads ----

// Every connection that has at least one change, by created_at then id.
std::expected<std::vector<ConnectionRow>, CoreError> read_agent_connections(ControlStore& store);
// The connection whose id equals `id` byte for byte, or none: the first read_agent_connections
// would give of that id, read alone.
std::expected<std::optional<ConnectionRow>, CoreError> find_agent_connection(ControlStore& store,
                                                                             std::string_view id);
// The connection's limits row, or none. An acknowledged that is NULL fails the read.
std::expected<std::optional<ConnectionLimit>, CoreError> read_connection_limit(
    ControlStore& store, std::string_view connection);
// True only when the connection's latest change has enabled = 1.
std::expected<bool, CoreError> connection_enabled(ControlStore& store, std::string_view connection);
// The enabled value of the connection's latest change as stored; "Query returned no rows"
// when the connection has no change.
std::expected<std::int64_t, CoreError> latest_change_enabled(ControlStore& store,
                                                             std::string_view connection);
// The investigation of this id with its end (several rows when it has several ends), highest
// id first.
std::expected<std::vector<InvestigationRow>, CoreError> read_investigations(ControlStore& store,
                                                                            std::int64_t id);
// The investigation's recorded steps, in step order: its rows of agent_served from row id `from`
// on, or every row of it when `from` is none. agent_served has no index on investigation: a
// range of row ids is read rather than the whole table, so the cost follows the rows written
// since the investigation began.
std::expected<std::vector<ServedStep>, CoreError> read_served_steps(
    ControlStore& store, std::int64_t investigation, std::optional<std::int64_t> from = {});
// The row id from which rows written from now on lie: one past agent_served's highest. None when
// the ids no longer tell (the table is WITHOUT ROWID, or its highest id is the largest there
// can be, past which SQLite places new rows wherever it finds room): steps are then read from
// every row.
std::expected<std::optional<std::int64_t>, CoreError> served_rows_end(ControlStore& store);
// Whether the investigation has an end row.
std::expected<bool, CoreError> investigation_ended(ControlStore& store, std::int64_t investigation);
// One more than the highest step recorded for the investigation (its rows from `from` on, as
// read_served_steps reads them); 1 for its first.
std::expected<std::uint32_t, CoreError> next_served_step(ControlStore& store,
                                                         std::int64_t investigation,
                                                         std::optional<std::int64_t> from = {});
// The newest confirmation given under this fingerprint, or none.
std::expected<std::optional<ConfirmationRow>, CoreError> find_query_confirmation(
    ControlStore& store, std::string_view fingerprint);

// A new session id: 16 lowercase hexadecimal digits of SQLite's randomness.
std::expected<std::string, CoreError> draw_session_id(ControlStore& store);

// ---- inserts (inside the caller's write transaction) ----

// Gives the new investigation's id.
std::expected<std::int64_t, CoreError> insert_investigation_row(ControlStore& store,
                                                                const NewInvestigation& row);
// `step` is none outside an investigation. Gives the new row's id.
std::expected<std::int64_t, CoreError> insert_served_call(ControlStore& store,
                                                          const AgentServed& row,
                                                          std::optional<std::uint32_t> step);
std::expected<void, CoreError> insert_investigation_end(ControlStore& store,
                                                        std::int64_t investigation,
                                                        const InvestigationEnd& end);
std::expected<void, CoreError> insert_audit_event(ControlStore& store, const AuditEvent& event);

// Asked once a transaction's rows are written, before it commits: a failure rolls it back and
// is the transaction's result.
using BeforeCommit = std::function<std::expected<void, CoreError>()>;

// Writes the investigation's end row and its audit event in one write transaction, unless
// the investigation already has an end row. True when they were written.
std::expected<bool, CoreError> end_investigation(ControlStore& store, std::int64_t investigation,
                                                 const InvestigationEnd& end,
                                                 const AuditEvent& event,
                                                 const BeforeCommit& before_commit = {});

}  // namespace pelcro
