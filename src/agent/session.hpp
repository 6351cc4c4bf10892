#pragma once
// The state of one server process: built once at start-up, handed to every handler by
// reference, dropped when serving ends (which closes both control-database connections and
// ends the process that answers questions).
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

// The recorded steps of one investigation as this session read and wrote them: every
// agent_served row of it whose id is below `from` is among `steps`, which are in step order.
// Only the session that began an investigation writes its steps; what anything else writes into
// it lies at or above `from`, and is read from there (investigation.hpp).
struct KnownSteps {
  std::optional<std::int64_t> investigation{};
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::vector<ServedStep> steps{};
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
  // The results files found free of views and macros in this session (the question process
  // keeps its own).
  CatalogChecks catalog_checks{};
  // The run records read in this session, kept while their files are unchanged.
  run::RunRecords run_records{};
  // The stored proposals as list_proposals last checked them.
  ProposalListing proposal_listing{};
  // The steps of the investigation this session began; set and read only by the investigation
  // and served-call ledger code.
  KnownSteps known_steps{};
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
