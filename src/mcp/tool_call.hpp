#pragma once
// tools/call: finds the tool, checks its arguments, hands the call to the tool service and wraps
// what comes back as a tool result.
#include "common/function_ref.hpp"
#include "mcp/tool_service.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace pelcro::mcp {

// A tool's answer to a tools/call request: its compact text is both the result's text content
// and its structured content, and is written into the reply line as it stands.
struct AnsweredCall {
  nlohmann::json id;
  std::string answer;
};

// The reply to a tools/call request: an answer, or any other reply as JSON.
using CallReply = std::variant<nlohmann::json, AnsweredCall>;

CallReply answer_tool_call(ToolService& service, const nlohmann::json& id,
                           const nlohmann::json& params);

// The answered call's reply as JSON, which compact_json writes as write_answered_line does.
nlohmann::json answered_json(const AnsweredCall& call);

// The answered call's reply line, its newline included, handed to `write` in pieces: the answer
// is escaped for the text content a piece at a time, and never copied whole.
bool write_answered_line(const AnsweredCall& call, FunctionRef<bool(std::string_view)> write);

// The whole reply to a tools/call request with this id and "params", as JSON.
nlohmann::json call_tool(ToolService& service, const nlohmann::json& id,
                         const nlohmann::json& params);

}  // namespace pelcro::mcp
