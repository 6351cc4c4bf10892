#pragma once
// What an error shows of a text the host sent (a method's or a tool's name, an argument's key,
// the token the JSON reader stopped in, a word of the command line): at most its first 200
// characters, so that no error grows with what it was sent.
#include <cstddef>
#include <string_view>

#include "common/text.hpp"

namespace pelcro::mcp {

inline constexpr std::size_t kEchoedCharacters = 200;

inline std::string_view host_text(std::string_view text) {
  return text::cut_code_points(text, kEchoedCharacters);
}

}  // namespace pelcro::mcp
