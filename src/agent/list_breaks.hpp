#pragma once
// list_breaks: a done run's breaks (match groups whose reason is neither matched nor
// excluded_by_filter) in portions from a cursor, each with its reasons explained, its lines a
// side, its key values and any note of a person's decision on it.
//
// The walk reads the run's groups upward from the cursor in windows of 4,096 ids, reading the
// run's next group id again before each window, and stops at the first break past a full
// portion: its id is next_cursor (null when none follows). After a window that holds no group
// it goes straight to the next id that holds one (one statement), so gaps between group ids
// cost nothing however wide. Only the served breaks are compared.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "results/results_access.hpp"
#include "run/run_record.hpp"
#include "store/decisions.hpp"
#include "values/reason.hpp"

namespace pelcro {

// The breaks of one portion and the first break after it.
struct BreaksPortion {
  nlohmann::json breaks = nlohmann::json::array();
  std::optional<std::int64_t> next_cursor;
};

// The handler's walk from the cursor over the run's results, read through `file` (made once
// for the call), with the run's decisions; exposed so that the walk's opens can be watched.
std::expected<BreaksPortion, CoreError> walk_breaks(const WorkspaceContext& context,
                                                    results::ResultsFile& file,
                                                    std::string_view run,
                                                    const run::RunRecord& record,
                                                    std::optional<ReasonCode> code,
                                                    std::int64_t cursor, std::uint32_t limit);
// The same walk with the decisions already indexed; reads no control database.
std::expected<BreaksPortion, CoreError> walk_breaks(const DecisionIndex& index,
                                                    results::ResultsFile& file,
                                                    const run::RunRecord& record,
                                                    std::optional<ReasonCode> code,
                                                    std::int64_t cursor, std::uint32_t limit);

// Reads "run", "reason", "cursor" and "limit". Refuses, in this order: a limit beyond any this
// workspace holds (before the reason or the run are looked at), an unknown reason name (the
// thirteen break codes named), excluded_by_filter and matched, then the run refusals. The
// decisions' refusals pass on; the results' failures ("{} does not exist", DuckDB's) and a
// record that does not count the chosen reason ("every code is counted") fail it unrecorded.
// The run, its record and its decisions are read in the call's snapshot; the results are
// walked once it has ended, by the call's deadline (results::call_time_passed's refusal).
std::expected<ReadStep, CoreError> prepare_list_breaks(AgentSession& session,
                                                       const nlohmann::json& arguments,
                                                       const QueryBudget& budget);

}  // namespace pelcro
