#pragma once
// A workspace's reconciliations as the agent reads them: list_reconciliations, the JSON form of
// a run that it and list_runs write, and the one reading of a reconciliation the agent names
// (by its id or by its name), which list_runs, read_configuration and request_run share. Everything
// reads the session's read-only connection inside the caller's transaction and writes nothing.
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"

namespace pelcro {

// The run entry: id, state, queued_at, finished_at, requested_by, origin, config_hash,
// matched, breaks, superseded_by, error; moments as YYYY-MM-DDTHH:MM:SSZ, a missing optional
// column as null. No other column of the row reaches it.
nlohmann::json run_entry_json(const RunRow& run);

// The reconciliation a text names, for every tool that names one: the one whose id is exactly
// the text (byte for byte), else the first (in id order) whose name is exactly the text;
// otherwise refuses with "this workspace has no reconciliation “{}”; list_reconciliations names
// them", the text shown visibly. Store failures are passed on unchanged.
std::expected<ReconEntry, CoreError> resolve_reconciliation(ControlStore& store,
                                                            std::string_view recon);

// Passes when resolve_reconciliation finds one.
std::expected<void, CoreError> check_reconciliation(ControlStore& store, std::string_view recon);

// The reading tool list_reconciliations (no arguments): {"reconciliations": [...]} keyed by
// name (and by every id that is no reconciliation's name), each with its newest accepted
// version, its latest run entry and its current run's id; the entries listed are its rows.
// The first failed read fails the whole call.
ReadResult serve_list_reconciliations(AgentSession& session, const nlohmann::json& arguments,
                                      const QueryBudget& budget);

}  // namespace pelcro
