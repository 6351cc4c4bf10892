/*
 * Turns one tools/call request into a reply in two stages: answer_tool_call checks the request and
 * runs the tool, then the outcome is put into JSON or written straight out as a line. A malformed
 * request becomes a kInvalidParams error before the service is reached, while a refusal by the
 * service is an ordinary result marked isError. answered_json and write_answered_line build the
 * same reply separately, so a change to the shape of one has to be made in the other too.
 */
#include "mcp/tool_call.hpp"

#include "common/compact_json.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/host_text.hpp"
#include "mcp/protocol.hpp"
#include "mcp/validate.hpp"

#include <fmt/format.h>

namespace pelcro::mcp {

using nlohmann::json;

namespace {

json text_content(std::string text) {
  return json::array({{{"type", "text"}, {"text", std::move(text)}}});
}

}  // namespace

CallReply answer_tool_call(ToolService& service, const json& id, const json& params) {
  const auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string())
    return error_response(id, kInvalidParams, "tools/call names a tool");
  const std::string& called = name->get_ref<const std::string&>();

  const ToolSpec* tool = find_tool_spec(called);
  if (tool == nullptr)
    return error_response(
        id, kInvalidParams,
        fmt::format("“{}” is not a tool of this server; tools/list names them", host_text(called)));

  const auto given = params.find("arguments");
  // An absent "arguments" is checked as an empty object, so a tool with required arguments still
  // reports the first one missing.
  const json arguments = given != params.end() ? *given : json::object();
  if (auto valid = validate_arguments(tool->input_schema, arguments, ""); !valid)
    return error_response(id, kInvalidParams, fmt::format("{}: {}", called, valid.error()));

  auto outcome = service.gate_agent_call(tool->name, arguments);
  if (!outcome)
    return result_response(
        id, {{"content", text_content(std::move(outcome.error()))}, {"isError", true}});
  return AnsweredCall{.id = id, .answer = std::move(*outcome)};
}

json answered_json(const AnsweredCall& call) {
  // The answer's text, written once, is the content's text and the structured content itself:
  // the content is written around it here, and the structured content is the text unchanged.
  std::string content = R"([{"text":)" + compact_json_string(call.answer) + R"(,"type":"text"}])";
  json result = {{"content", written_json(content)},
                 {"isError", false},
                 {"structuredContent", written_json(call.answer)}};
  return result_response(call.id, std::move(result));
}

bool write_answered_line(const AnsweredCall& call, FunctionRef<bool(std::string_view)> write) {
  // The keys in sorted order, as compact_json writes answered_json's reply.
  const std::string head =
      R"({"id":)" + compact_json(call.id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)";
  // The chain stops at the first write that fails and returns false. An answer of {"a":1} goes out
  // twice: first escaped as "{\"a\":1}" for the text, then as it stands for structuredContent.
  return write(head) && write_json_string(call.answer, write) &&
         write(R"(,"type":"text"}],"isError":false,"structuredContent":)") && write(call.answer) &&
         write("}}\n");
}

json call_tool(ToolService& service, const json& id, const json& params) {
  CallReply reply = answer_tool_call(service, id, params);
  if (const auto* answered = std::get_if<AnsweredCall>(&reply)) return answered_json(*answered);
  return std::move(std::get<json>(reply));
}

}  // namespace pelcro::mcp
