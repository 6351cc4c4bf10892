#pragma once
// The program's entry: the command line, start-up and serving standard input.
#include <string>
#include <vector>

namespace pelcro::mcp {

// Runs the server over standard input and output; gives the process's exit code:
// 0 for help and when serving ends, 1 for a start-up failure, 2 for a usage error.
int run_server(const std::vector<std::string>& words);

}  // namespace pelcro::mcp
