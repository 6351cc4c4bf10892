#pragma once
// An agent session over a benchmark's workspace, as the server's start-up builds one: connection
// c1, both control-database connections open, a fixed clock, and the zone today is taken in.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "agent/session.hpp"
#include "store/control_store.hpp"
#include "support/open_store.hpp"
#include "support/process.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace pelcro::bench {

inline AgentSession bench_session(
    const testing::WorkspaceBuilder& ws,
    std::shared_ptr<const Clock> clock = std::make_shared<FixedClock>(),
    certify::LocalZone zone = {}) {
  return AgentSession{
      .workspace = ws.folder(),
      .read_store = testing::open_store(ws, OpenMode::ReadOnly),
      .clock = std::move(clock),
      .local_zone = std::move(zone),
      .connection_id = "c1",
      .session_id = "0123456789abcdef",
      .write_store = testing::open_store(ws, OpenMode::ReadWrite),
      .client_name = "bench",
      .open_investigation = std::nullopt,
  };
}

// What the server holds before its next call: a ping is served only once the reply before it was
// written and what the call held was given back. 0 when the ping is not answered.
inline std::uint64_t resident_after_ping(testing::LineProcess& server) {
  server.send(R"({"jsonrpc":"2.0","id":"rss","method":"ping"})");
  return server.receive().empty() ? 0 : server.rss_bytes();
}

}  // namespace pelcro::bench
