#pragma once
// The dispatch of the twelve reading tools: the dispatcher finds the tool's entry in the table
// (tool_table.hpp) by its exact name, runs its handler inside the gate's read transaction, and
// adds the "workspace" member every reading answer carries. A `prepare` handler's step is run
// apart, once the caller's transaction has ended.
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"

namespace pelcro {

// A reading call with every read of the control database made: the answer of a `read`
// handler, or the step of a `prepare` one; and the "workspace" member, read with them.
struct PreparedRead {
  std::variant<ReadAnswer, ReadStep> part;
  nlohmann::json workspace;
};

// The call up to the end of its reads of the control database, which the caller makes in one
// read transaction; the handler's failure unchanged. A name that is no reading tool is refused
// with "“{}” is not a tool of this server".
std::expected<PreparedRead, CoreError> prepare_read_tool(AgentSession& session,
                                                         std::string_view tool,
                                                         const nlohmann::json& arguments,
                                                         const QueryBudget& budget);

// The prepared call's answer with its "workspace" member and its step's figures, its step run
// first; the step's failure unchanged. Called once the transaction has ended.
ReadResult finish_read_tool(PreparedRead prepared);

// Both, for a caller whose transaction spans the whole call.
ReadResult serve_read_tool(AgentSession& session, std::string_view tool,
                           const nlohmann::json& arguments, const QueryBudget& budget);

}  // namespace pelcro
