#pragma once
// read_run_summary: a done run's figures, from its run row and its record alone (the results
// are not opened): each side's rows and items, its groups, matched, breaks and exclusions, the
// rows each filter excluded, and the items and lines under every reason code that occurred.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "run/run_record.hpp"
#include "store/core_error.hpp"
#include "store/runs.hpp"
#include "store/workspace_context.hpp"
#include "values/reason.hpp"

namespace pelcro {

// One reason code that has groups, with its figures.
struct ReasonFigure {
  ReasonCode code = ReasonCode::none;
  std::uint64_t groups = 0;
  std::uint64_t members = 0;
};

// The codes 1 to 15 in order whose first entry in the record counts groups; a code without an
// entry counts none and is left out.
std::vector<ReasonFigure> reason_counts(const run::RunRecord& record);

// The answer for the run `run` (echoed as the agent wrote it) found done with this row and
// record, written as compact_json writes it; without the "workspace" member, which the
// dispatcher adds. Fails only as count_breaks fails on a record that does not count its codes.
std::expected<std::string, CoreError> run_summary(std::string_view run, const RunRow& row,
                                                  const run::RunRecord& record);

// The tool: resolves the run, then answers run_summary.
std::expected<std::string, CoreError> read_run_summary(const WorkspaceContext& context,
                                                       std::string_view run);

// The reading tool: reads "run" and answers read_run_summary; it serves figures, not rows.
ReadResult serve_read_run_summary(AgentSession& session, const nlohmann::json& arguments,
                                  const QueryBudget& budget);

}  // namespace pelcro
