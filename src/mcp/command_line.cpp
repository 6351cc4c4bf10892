#include "mcp/command_line.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace pelcro::mcp {

CommandLine read_command_line(const std::vector<std::string>& words) {
  std::optional<std::string> workspace;
  std::optional<std::string> connection;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A word that is not UTF-8 is never an option or a value; it is shown with replacements.
    if (!text::is_utf8(word)) {
      return UsageError{fmt::format("“{}” is not an argument", text::sanitize_utf8(word))};
    }
    if (word == "--help" || word == "-h") return ShowHelp{};
    if (word == "--workspace" || word == "--connection") {
      std::optional<std::string> value;
      if (i + 1 < words.size()) {
        ++i;
        if (!text::is_utf8(words[i])) {
          return UsageError{fmt::format("“{}” is not an argument", text::sanitize_utf8(words[i]))};
        }
        value = words[i];
      }
      (word == "--workspace" ? workspace : connection) = std::move(value);
      continue;
    }
    return UsageError{fmt::format("“{}” is not an argument", word)};
  }
  if (!workspace || !connection) return UsageError{"both --workspace and --connection are needed"};
  return ServeOptions{*workspace, *connection};
}

}  // namespace pelcro::mcp
