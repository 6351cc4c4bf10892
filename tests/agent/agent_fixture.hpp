#pragma once
// A workspace with one enabled connection "c1" and a session over it, as the server's
// start-up builds one, with a clock the test sets.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "agent/dispatcher.hpp"
#include "agent/session.hpp"
#include "common/compact_json.hpp"
#include "common/json_value.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "support/agent_rows.hpp"
#include "support/open_store.hpp"
#include "support/workspace_builder.hpp"
#include "values/time.hpp"

namespace pelcro::testing {

inline constexpr std::int64_t kStart = 1'700'000'000'000'000;  // 2023-11-14T22:13:20Z
inline constexpr const char* kSessionId = "0123456789abcdef";

// The refusals of connection c1 disabled by bob at kStart, and of investigation 1 stopped so.
inline constexpr const char* kDisabledSentence =
    "connection c1 (Claude) was disabled by bob at 2023-11-14T22:13:20Z; nothing is served "
    "through it";
inline constexpr const char* kStoppedSentence =
    "investigation 1 was stopped by bob at 2023-11-14T22:13:20Z; this call was not served. Its "
    "trace is kept. begin_investigation starts another";

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

inline AgentSession open_session(const WorkspaceBuilder& builder,
                                 std::shared_ptr<const Clock> clock, std::string connection = "c1",
                                 certify::LocalZone zone = {}) {
  ControlStore write = open_store(builder, OpenMode::ReadWrite);
  if (!write.enable_foreign_keys()) throw std::runtime_error("foreign keys");
  return AgentSession{
      .workspace = builder.folder(),
      .read_store = open_store(builder, OpenMode::ReadOnly),
      .clock = std::move(clock),
      .local_zone = std::move(zone),
      .connection_id = std::move(connection),
      .session_id = kSessionId,
      .write_store = std::move(write),
      .client_name = "",
      .open_investigation = std::nullopt,
  };
}

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    builder.add_workspace("ws1", "Books");
    builder.add_connection();
  }

  AgentSession& session() {
    if (!session_) {
      session_ = std::make_unique<AgentSession>(open_session(builder, clock, "c1", zone));
    }
    return *session_;
  }

  void disable(std::int64_t at = kStart) { builder.add_connection_change("c1", 0, at, "bob"); }

  WorkspaceBuilder builder;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(Instant{kStart});
  // The session's local zone; set it before the first session() call.
  certify::LocalZone zone;

 private:
  std::unique_ptr<AgentSession> session_;
};

// A reading tool's answer as the dispatcher gives it (with its "workspace" member), without
// the figures its step is accounted by.
inline std::expected<nlohmann::json, CoreError> read_answer(
    AgentSession& session, std::string_view tool,
    const nlohmann::json& arguments = nlohmann::json::object()) {
  auto served = serve_read_tool(session, tool, arguments, {});
  if (!served) return std::unexpected(std::move(served.error()));
  // An answer written whole is read back, as the gate reads it back for a caller that keeps
  // the tree.
  if (!served->text.empty()) {
    auto tree = parse_json_document(served->text);
    if (!tree) return std::unexpected(CoreError(std::move(tree.error())));
    return std::move(*tree);
  }
  // A part the handler wrote apart is read back into its place, as the gate reads it back for
  // a caller that keeps the tree.
  if (!served->written.empty()) {
    auto part = parse_json_document(std::move(served->written).joined());
    if (!part) return std::unexpected(CoreError(std::move(part.error())));
    for (nlohmann::json& value : served->answer) {
      if (is_written_part_mark(value)) value = *part;
    }
  }
  return std::move(served->answer);
}

// The text of an error, for comparing with a sentence.
inline std::string text_of(const CoreError& error) { return describe_error(error); }

}  // namespace pelcro::testing
