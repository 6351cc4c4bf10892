#include "mcp/command_line.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "mcp/host_text.hpp"

namespace pelcro::mcp {

namespace {

// A word of the command line as an error shows it: with replacements where it is not UTF-8.
UsageError not_an_argument(const std::string& word) {
  return UsageError{fmt::format("“{}” is not an argument", host_text(text::sanitize_utf8(word)))};
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& words) {
  std::optional<std::string> workspace;
  std::optional<std::string> connection;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A word that is not UTF-8 is never an option or a value; it is shown with replacements.
    if (!text::is_utf8(word)) {
      return not_an_argument(word);
    }
    if (word == "--help" || word == "-h") return ShowHelp{};
    if (word == "--workspace" || word == "--connection") {
      std::optional<std::string> value;
      if (i + 1 < words.size()) {
        ++i;
        if (!text::is_utf8(words[i])) {
          return not_an_argument(words[i]);
        }
        value = words[i];
      }
      (word == "--workspace" ? workspace : connection) = std::move(value);
      continue;
    }
    return not_an_argument(word);
  }
  if (!workspace || !connection) return UsageError{"both --workspace and --connection are needed"};
  return ServeOptions{*workspace, *connection};
}

}  // namespace pelcro::mcp
