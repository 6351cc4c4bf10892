#pragma once
// The fixed catalogue of the eighteen tools this server offers: names, titles, descriptions,
// input and output schemas and kinds, and the form of a tool in the tools/list answer.
#include <nlohmann/json.hpp>

#include "agent/tool_table.hpp"

#include <string_view>
#include <vector>

namespace pelcro::mcp {

// The tool names, kinds and order are the table's (agent/tool_table.hpp); the catalogue adds
// what a client is shown.
using pelcro::ToolKind;

struct ToolSpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  nlohmann::json input_schema;
  nlohmann::json output_schema;
  ToolKind kind;
};

// The eighteen tools in the table's order, built at first use and kept for the process.
const std::vector<ToolSpec>& tool_catalogue();

// The tool named exactly so, or none.
const ToolSpec* find_tool_spec(std::string_view name);

// {"type": "object", "properties", "required" (in the order given), "additionalProperties": false}.
nlohmann::json input_schema(nlohmann::json properties,
                            const std::vector<std::string_view>& required);

// {"type": "object", "properties", "required": every member name in sorted order}.
nlohmann::json output_schema(nlohmann::json members);

// The "workspace" member every answer carries: an object of "name" and "id".
nlohmann::json workspace_ref_schema();

// The output schema the four proposing tools share.
nlohmann::json proposal_result_schema();

// One entry of the tools/list answer, with the annotations the tool's kind gives.
nlohmann::json tool_list_entry(const ToolSpec& tool);

// The tools/list answer's "tools": every tool's entry in the catalogue's order.
nlohmann::json tool_list_entries();

}  // namespace pelcro::mcp
