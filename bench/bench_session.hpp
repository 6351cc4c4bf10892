#pragma once
// An agent session over a benchmark's workspace, as the server's start-up builds one: connection
// c1, both control-database connections open, a fixed clock, and the zone today is taken in.
#include <memory>
#include <optional>
#include <utility>

#include "agent/session.hpp"
#include "store/control_store.hpp"
#include "support/open_store.hpp"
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

}  // namespace pelcro::bench
