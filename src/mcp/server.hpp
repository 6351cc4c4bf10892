#pragma once
// The program's entry: the command line, start-up and serving standard input.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "agent/connection.hpp"
#include "agent/session.hpp"
#include "mcp/command_line.hpp"
#include "mcp/line_reader.hpp"
#include "store/core_error.hpp"

namespace pelcro::mcp {

// Runs the server over standard input and output; gives the process's exit code:
// 0 for help and when serving ends, 1 for a start-up failure, 2 for a usage error.
int run_server(const std::vector<std::string>& words);

// The two steps run_server takes between its command line and its exit, apart so that a test
// can drive the real server over bytes of its own: opening the workspace's stores and checking
// the connection, then serving `in` to `out` over that session (drop_session ends it). The
// reads after opening are held to `bound` (kStartPastBoundSentence past it).
std::expected<AgentSession, CoreError> start_session(
    const ServeOptions& options, std::chrono::milliseconds bound = kStartReadBound);
void serve_session(AgentSession& session, ByteSource& in, ByteSink& out);

}  // namespace pelcro::mcp
