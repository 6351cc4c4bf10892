#pragma once
// The eighteen tools by name and kind, and the dispatch of the twelve reading tools: the
// dispatcher selects the tool by its exact name, runs its handler inside the gate's read
// transaction, and adds the "workspace" member every reading answer carries.
//
// Each reading tool has one entry in a fixed table of handler functions (dispatcher.cpp); a
// tool's handler lives in a file of its own and its entry reads the arguments the tool takes
// (tool_arguments.hpp) before calling it.
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "agent/session.hpp"
#include "store/core_error.hpp"

namespace pelcro {

enum class ToolKind { Read, Propose, Investigate };

struct ToolEntry {
  std::string_view name;
  ToolKind kind;
};

// The eighteen tools: reading, then proposing, then investigation tools, each kind in the
// order describe_workspace lists it. The catalogue adds titles and schemas in this order.
std::span<const ToolEntry> agent_tools();
// The kind of a tool named exactly so; none for a name that is no tool of this server.
std::optional<ToolKind> tool_kind(std::string_view name);

// The names of one kind, in order.
std::span<const std::string_view> reading_tool_names();
std::span<const std::string_view> proposing_tool_names();
std::span<const std::string_view> investigation_tool_names();

// What the gate hands the dispatcher with every reading call; only query_run reads it.
struct QueryBudget {
  // A person confirmed this exact query (its fingerprint); `confirmation` is that row's id.
  bool confirmed = false;
  std::int64_t confirmation = 0;
  // The connection's confirm_above (negative read as 0; 1,000,000 without a limits row).
  std::uint64_t confirm_above = 1'000'000;
  // What the open investigation has left of its rows; unbounded outside one.
  std::uint64_t rows_left = std::numeric_limits<std::uint64_t>::max();
};

using Answer = std::expected<nlohmann::json, CoreError>;

// A reading tool's entry: reads its arguments and runs the tool's handler.
using ReadHandler = Answer (*)(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget& budget);

// The answer of a reading tool with its "workspace" member, or the handler's failure
// unchanged; a name that is not a reading tool is refused.
Answer serve_read_tool(AgentSession& session, std::string_view tool,
                       const nlohmann::json& arguments, const QueryBudget& budget);

}  // namespace pelcro
