#pragma once
// One tools/call line served as the server serves it, in this process: the line read, the call
// gated, its ledger row written, the reply line written.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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

// The session served as the server serves it for as long as this lives: one loop over pipes,
// as over the host's standard input and output (its line reader, and the watch of the host's
// input each call hands over to), on a thread of its own, each line written to it and its
// reply read back. What a call costs is then what a later call of the server costs, not the
// setting up of a loop per line.
class ServedSession {
 public:
  explicit ServedSession(AgentSession& session) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0) throw std::runtime_error("no pipe");
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("no pipe");
    }
    to_server_ = in[1];
    from_server_ = out[0];
    loop_ = std::thread([&session, in = in[0], out = out[1]] {
      mcp::FdSource source(in);
      mcp::FdSink sink(out);
      mcp::serve_session(session, source, sink);
      ::close(in);
      ::close(out);
    });
  }
  ServedSession(const ServedSession&) = delete;
  ServedSession& operator=(const ServedSession&) = delete;
  // End of input ends the loop.
  ~ServedSession() {
    ::close(to_server_);
    loop_.join();
    ::close(from_server_);
  }

  // The reply line `line` gets (its newline included), or what came before the loop ended.
  std::string served(std::string_view line) {
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(to_server_, rest.data(), rest.size());
      if (n <= 0) return {};
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    for (;;) {
      if (const std::size_t nl = held_.find('\n'); nl != std::string::npos) {
        reply.assign(held_, 0, nl + 1);
        held_.erase(0, nl + 1);
        return reply;
      }
      char buffer[65536];
      const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
      if (n <= 0) return std::exchange(held_, {});
      held_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int to_server_ = -1;
  int from_server_ = -1;
  std::string held_;
  std::thread loop_;
};

}  // namespace pelcro::bench
