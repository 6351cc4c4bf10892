#pragma once
// The protocol's messages as the end-to-end tests write and read them: one JSON-RPC message a
// line.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pelcro::testing {

// A request, without the line break that ends it on the wire.
inline std::string request_message(int id, const std::string& method,
                                   const nlohmann::json& params = nlohmann::json::object()) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
      .dump();
}

inline std::string tool_call_message(int id, const std::string& name,
                                     const nlohmann::json& arguments = nlohmann::json::object()) {
  return request_message(id, "tools/call", {{"name", name}, {"arguments", arguments}});
}

// The same, each ending its line, for a server's whole standard input.
inline std::string request(int id, const std::string& method,
                           const nlohmann::json& params = nlohmann::json::object()) {
  return request_message(id, method, params) + "\n";
}

inline std::string tool_call(int id, const std::string& name,
                             const nlohmann::json& arguments = nlohmann::json::object()) {
  return tool_call_message(id, name, arguments) + "\n";
}

// Each line of a server's standard output as JSON (a line that is not JSON gives a discarded
// value, which equals nothing a test expects).
inline std::vector<nlohmann::json> replies(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return lines;
}

}  // namespace pelcro::testing
