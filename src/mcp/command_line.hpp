#pragma once
// The server's command line: two options and help, read word by word.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelcro::mcp {

inline constexpr std::string_view kUsage =
    "usage: pelcro-mcp --workspace <folder> --connection <id>\n"
    "\n"
    "The machine interface for your own agent, over standard input and output. A person enables a\n"
    "connection in pelcro, under Agents, which gives this line.\n";

struct ServeOptions {
  std::string workspace;
  std::string connection;
};
struct ShowHelp {};
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<ServeOptions, ShowHelp, UsageError>;

// The words after the program's own name.
CommandLine read_command_line(const std::vector<std::string>& words);

}  // namespace pelcro::mcp
