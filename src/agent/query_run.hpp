#pragma once
// query_run: one read-only SQL query over a done run's relations, beside other runs of its
// reconciliation when asked, answered by the run queries under the threshold of the gate's
// query budget. An estimate is served with this server's sentence; a refused or cancelled
// question refuses the call.
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "ask/bounded_question.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// The most rows the query may scan: with a person's confirmation what the investigation has
// left, else the smaller of the connection's confirm_above and that.
std::uint64_t query_threshold(const QueryBudget& budget);

// The answer of kind "answer" or "estimate" with its "kind", or the refusal of any other kind,
// for `query` over the done run `run` beside the runs of `with`, run in the process of
// `questions` and ended at the budget's deadline.
std::expected<nlohmann::json, CoreError> query_run(
    const WorkspaceContext& context, ask::QuestionProcess& questions, std::string_view run,
    std::span<const std::string> with, std::string_view query, const QueryBudget& budget);

// The tool's entry: its arguments read, the run checked and the runs taken from the control
// database; its step runs the question and gives the answer with the rows it lists and the
// rows its scan read (or, for an estimate, would read).
std::expected<ReadStep, CoreError> prepare_query_run(AgentSession& session,
                                                     const nlohmann::json& arguments,
                                                     const QueryBudget& budget);

}  // namespace pelcro
