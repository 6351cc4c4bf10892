#pragma once
// The state of one server process: built once at start-up, handed to every handler by
// reference, dropped when serving ends (which closes both control-database connections and
// ends the process that answers questions).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/proposal_listing.hpp"
#include "ask/bounded_question.hpp"
#include "certify/zones.hpp"
#include "run/run_record.hpp"
#include "store/control_store.hpp"
#include "store/ledger.hpp"
#include "store/workspace_context.hpp"
#include "values/time.hpp"

namespace pelcro {

// Where the rows of the investigation this session began lie in agent_served: from row id
// `from` on, or anywhere when none. The ledger's rows below `from` were there before it began;
// SQLite gives a new row the id after the highest, or, once the rows at the top were deleted, a
// lower one, so a row the session writes below `from` moves it down.
struct StepRows {
  std::optional<std::int64_t> investigation{};
  std::optional<std::int64_t> from{};
};

// The session's own connection and its limits as last read, with the read-write connection's
// change mark read before that reading: while it is the same, nothing but the session's own
// ledger rows was written since, and they stand as read.
struct ConnectionSeen {
  ChangeMark mark{};
  ConnectionRow row{};
  std::optional<ConnectionLimit> limit{};
};

struct AgentSession {
  // The --workspace value exactly as typed.
  std::filesystem::path workspace;
  // Every read outside the ledger's write transactions.
  ControlStore read_store;
  std::shared_ptr<const Clock> clock;
  // The zone today is taken in: chosen at start-up, looked up at its first use.
  certify::LocalZone local_zone;
  // The --connection value exactly as typed.
  std::string connection_id;
  // 16 lowercase hexadecimal digits drawn at start-up.
  std::string session_id;
  // The agent ledger's write transactions and the checks made inside them, and the data
  // version list_proposals compares to see another connection's commits.
  ControlStore write_store;
  // Empty until initialize names a client; replaced only by set_client_name.
  std::string client_name;
  // Set and cleared only by the investigation and served-call ledger code.
  std::optional<std::int64_t> open_investigation;
  // The process that answers questions over runs, started at the first and kept for the next.
  ask::QuestionProcess questions{};
  // The connection's limits as its latest check read them (at start-up, then at each call):
  // they bound the next call's own check, which reads them again.
  std::optional<ConnectionLimit> last_limit{};
  // Set and read only by the connection check (agent/connection.cpp).
  std::optional<ConnectionSeen> connection_seen{};
  // The results files found free of views and macros in this session (the question process
  // keeps its own).
  CatalogChecks catalog_checks{};
  // The run records read in this session, kept while their files are unchanged.
  run::RunRecords run_records{};
  // The stored proposals as list_proposals last checked them.
  ProposalListing proposal_listing{};
  // Where the steps of the investigation this session began lie; set and read only by the
  // investigation and served-call ledger code.
  StepRows step_rows{};
  // Set by the server: asked once a call's answer is ready, before anything of it is recorded,
  // whether the host has cancelled the call or stopped reading. Its answer is final for the
  // call (a cancel read later comes too late); none: no host is watched.
  std::function<bool()> host_cancelled{};

  Instant now() const { return clock->now(); }

  // The narrow view the subsystems below the tool service take.
  WorkspaceContext context() {
    return {workspace, read_store, *clock, &catalog_checks, &questions, &run_records};
  }
};

// How long the ledger may still be written after an answer, or a refusal, that came at the
// call's deadline (a question ended there is answered with its note): as long as a statement
// may wait for a lock.
inline constexpr auto kLedgerGrace = std::chrono::milliseconds(kBusyTimeoutMs);

// Holds both of the session's control-store connections to what recording a call's row may
// take: the call's deadline, or the grace from now when that is later.
inline void hold_for_ledger(AgentSession& session, std::chrono::steady_clock::time_point deadline) {
  const auto until = std::max(deadline, std::chrono::steady_clock::now() + kLedgerGrace);
  session.read_store.hold_statements_to(until);
  session.write_store.hold_statements_to(until);
}

// Holds every statement of both of the session's control-store connections to a deadline while
// it lasts (a call's, or start-up's); after it they run unbounded again.
class HeldStatements {
 public:
  using Time = std::chrono::steady_clock::time_point;

  HeldStatements(AgentSession& session, Time deadline) : session_(session) { hold_to(deadline); }
  HeldStatements(const HeldStatements&) = delete;
  HeldStatements& operator=(const HeldStatements&) = delete;
  ~HeldStatements() { hold_to(Time::max()); }

  void hold_to(Time deadline) {
    session_.read_store.hold_statements_to(deadline);
    session_.write_store.hold_statements_to(deadline);
  }

 private:
  AgentSession& session_;
};

}  // namespace pelcro
