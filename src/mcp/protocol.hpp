#pragma once
// The JSON-RPC 2.0 side of the server: the message loop over a byte source and sink, the
// envelope checks and the methods initialize, ping, tools/list and tools/call.
#include "mcp/line_reader.hpp"
#include "mcp/tool_service.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelcro::mcp {

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kInitializeFailed = -32000;

// The reply to a request whose handler failed in a way it did not foresee (it threw).
inline constexpr std::string_view kInternalFault =
    "an internal fault ended this request; the session goes on";

// The deepest nesting a message may have.
inline constexpr std::size_t kMaxMessageDepth = 128;
// The most values and keys a message may hold, so that reading one never builds more than a few
// MiB, whatever its shape (a tool call holds a few hundred at most).
inline constexpr std::size_t kMaxMessageTokens = 65'536;

// {"id", "jsonrpc": "2.0", "result"}.
nlohmann::json result_response(nlohmann::json id, nlohmann::json result);

// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}; the id is null where there is none.
nlohmann::json error_response(nlohmann::json id, std::int64_t code, std::string_view message);

// One line (UTF-8, its line end still on): the reply, or none for a notification.
std::optional<nlohmann::json> handle_message(ToolService& service, std::string_view line);

// Serves lines from `in` until the input ends, a read fails or a reply cannot be written; each
// reply is one line of compact JSON, flushed at once.
void serve(ToolService& service, ByteSource& in, ByteSink& out);

}  // namespace pelcro::mcp
