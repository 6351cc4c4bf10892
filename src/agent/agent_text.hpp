#pragma once
// The checks every text the agent writes passes before it is used or stored. People read these
// texts later exactly as the agent wrote them, so a control character or a bidirectional
// mark, which could change how a text reads, is refused rather than cleaned.
#include <expected>
#include <string>
#include <string_view>

#include "store/core_error.hpp"

namespace pelcro {

// A name or value (at most 200 characters). The text trimmed of white space, or the refusal
// "{label} is required" / "“{text shown visibly}” is not a {label}".
std::expected<std::string, CoreError> check_agent_line(std::string_view label,
                                                       std::string_view text);

// A reason, explanation, note, question, conclusion or change line (at most 2,000
// characters). The text trimmed of white space (empty when nothing is left and the text is
// not required), or a refusal naming the label.
std::expected<std::string, CoreError> check_agent_text(std::string_view label,
                                                       std::string_view text, bool required);

// A text used exactly as it was written (a query, whose lines and layout are its own): every
// character check_agent_text refuses but tab, line feed and carriage return is refused as it
// refuses them.
std::expected<void, CoreError> check_query_characters(std::string_view label,
                                                      std::string_view text);

// The controls C0 and C1, delete, and the bidirectional marks, embeddings, overrides and
// isolates.
bool is_refused_character(char32_t cp);

}  // namespace pelcro
