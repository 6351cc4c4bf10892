#pragma once
// One tools/call line served as the server serves it, in this process: the line read, the call
// gated, its ledger row written, the reply line written.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/session.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/server.hpp"

namespace pelcro::bench {

// One tools/call line, as the host writes it, and the reply line read back.
class OneLine final : public pelcro::mcp::ByteSource {
 public:
  explicit OneLine(const std::string& line) : line_(line) {}
  std::optional<std::size_t> read(std::span<char> into) override {
    const std::size_t n = std::min(into.size(), line_.size() - at_);
    std::copy_n(line_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }

 private:
  const std::string& line_;
  std::size_t at_ = 0;
};

class Reply final : public pelcro::mcp::ByteSink {
 public:
  bool write(std::string_view bytes) override {
    written += bytes;
    return true;
  }
  bool flush() override { return true; }
  std::string written;
};

// The reply line `line` gets from the session.
inline std::string served_line(AgentSession& session, const std::string& line) {
  OneLine in(line);
  Reply out;
  mcp::serve_session(session, in, out);
  return std::move(out.written);
}

}  // namespace pelcro::bench
