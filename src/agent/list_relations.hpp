#pragma once
// list_relations: what a query about a done run may read, by name, with each relation's rows
// and columns, and why any other relation cannot be read.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "ask/bounded_question.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro {

// {"text", "lines"} for the done run `run`, or the refusal of a run that is not done or whose
// relations were not read by the deadline.
std::expected<nlohmann::json, CoreError> list_relations(
    const WorkspaceContext& context, ask::QuestionProcess& questions, std::string_view run,
    std::chrono::steady_clock::time_point deadline);

// The tool's entry: the run argument read, the run checked and opened from the control
// database; its step lists the relations, and the answer serves figures, not rows.
std::expected<ReadStep, CoreError> prepare_list_relations(AgentSession& session,
                                                          const nlohmann::json& arguments,
                                                          const QueryBudget& budget);

}  // namespace pelcro
