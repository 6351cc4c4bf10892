/*
 * Checks text written by an agent and hands back either an accepted copy or a refusal whose
 * sentence names the label. Names and longer texts are trimmed first, then held to a length and to
 * the refused characters; a query is only scanned, so its caller goes on using its own text. All
 * three paths judge a character through is_refused_character, so they differ only in length,
 * trimming and the line characters they let pass.
 */
#include "agent/agent_text.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro {

namespace {

// Both limits count code points, not bytes, so accented or non-Latin text gets the same room as
// ASCII.
constexpr std::size_t kLineChars = 200;
constexpr std::size_t kTextChars = 2000;

CoreError required(std::string_view label) {
  return CoreError::refusal(fmt::format("{} is required", label));
}

// The refusal of the first character of `text` that is refused, or with `keep_lines` the first
// but a tab, a line feed or a carriage return.
std::expected<void, CoreError> refuse_characters(std::string_view label, std::string_view text,
                                                 bool keep_lines) {
  // The loop has no step of its own: next_code_point moves `i` past what it read.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = text::next_code_point(text, i);
    const bool line = cp == U'\t' || cp == U'\n' || cp == U'\r';
    if (is_refused_character(cp) && !(keep_lines && line)) {
      return std::unexpected(CoreError::refusal(fmt::format(
          "{} contains the character U+{:04X}, which is refused: an agent's text is shown as it "
          "is written, and that character could change how it reads",
          label, static_cast<std::uint32_t>(cp))));
    }
  }
  return {};
}

}  // namespace

bool is_refused_character(char32_t cp) { return text::is_control_or_bidi_mark(cp); }

std::expected<std::string, CoreError> check_agent_line(std::string_view label,
                                                       std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::unexpected(required(label));
  std::size_t count = 0;
  bool refused = false;
  // Stops at the first refused character, so `count` is the full length only when none was found,
  // which is why `refused` is tested first below. 200 characters pass, 201 do not.
  for (std::size_t i = 0; i < trimmed.size() && !refused;) {
    refused = is_refused_character(text::next_code_point(trimmed, i));
    ++count;
  }
  if (!refused && count <= kLineChars) return std::string(trimmed);
  return std::unexpected(
      CoreError::refusal(fmt::format("“{}” is not a {}", text::visible_text(trimmed), label)));
}

std::expected<std::string, CoreError> check_agent_text(std::string_view label,
                                                       std::string_view text, bool is_required) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty() && is_required) return std::unexpected(required(label));
  // Length comes before characters: an overlong text that also holds a control character is
  // refused as too long.
  if (text::code_points(trimmed) > kTextChars) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{} is longer than {} characters", label, kTextChars)));
  }
  // With false, a tab or line feed left inside the trimmed text is refused too.
  if (auto refused = refuse_characters(label, trimmed, false); !refused) {
    return forward_error(refused);
  }
  return std::string(trimmed);
}

std::expected<void, CoreError> check_query_characters(std::string_view label,
                                                      std::string_view text) {
  // An empty query passes here, and no length is checked.
  return refuse_characters(label, text, true);
}

}  // namespace pelcro
