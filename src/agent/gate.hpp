#pragma once
// The one door every tools/call passes after its arguments satisfied the tool's input schema:
// the connection check, the investigation tools, the open investigation's limits, the
// proposing tools handed on, and a reading tool's reads of the control database in one read
// transaction (a question's DuckDB part after it), with the call written to the served-calls
// ledger.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/session.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// An answer with its compact text (compact_json), written once: a reading tool's ledger row
// holds that text, and the reply carries it.
struct WrittenAnswer {
  nlohmann::json answer;  // null when only the text was asked for
  std::string text;
};

// What a caller keeps of the answer: the tree and its text, or the text alone. A large
// answer's tree is several times its text, so the server drops it once the text is written,
// before the ledger row is.
enum class AnswerKept : std::uint8_t { Tree, Text };

// The answer (an object) or the error whose text the failed tool result carries.
std::expected<WrittenAnswer, CoreError> serve_agent_call(AgentSession& session,
                                                         std::string_view tool,
                                                         const nlohmann::json& arguments,
                                                         AnswerKept kept = AnswerKept::Tree);

// The same, the answer alone.
std::expected<nlohmann::json, CoreError> gate_agent_call(AgentSession& session,
                                                         std::string_view tool,
                                                         const nlohmann::json& arguments);

}  // namespace pelcro
