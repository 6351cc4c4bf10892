#pragma once
// The agent connection this process serves: the check that it exists, is enabled and has its
// limits (at start-up, before every call, whenever an actor is composed and after a ledger
// write found it disabled), the actor under which the agent's rows are written, the
// description announced by initialize and describe_workspace, the "workspace" member every
// answer carries, and the client name kept from initialize.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent/session.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"

namespace pelcro {

// Where this connection stands: the workspace, the connection and this process's session.
struct ConnectionDescription {
  std::string workspace_name;
  std::string workspace_id;
  std::string connection_name;
  std::string connection_id;
  std::string session_id;
};

// How long start-up's reads of the control store after opening it (the session id and the
// connection's check) may take, and initialize's (the check and the description): no call's
// deadline holds them. A statement still running then stops, with the sentence of its own.
inline constexpr std::chrono::seconds kStartReadBound{10};
inline constexpr std::string_view kStartPastBoundSentence =
    "a statement on the control store was still running 10 s into start-up, so it was stopped "
    "and nothing is served";
inline constexpr std::string_view kInitializePastBoundSentence =
    "a statement on the control store was still running 10 s into initialize, so it was "
    "stopped and initialize has no answer";

// `read` with both of the session's connections held to `bound` from now; a statement stopped
// there fails it with `sentence`.
template <class F>
auto read_within(AgentSession& session, std::chrono::milliseconds bound, std::string_view sentence,
                 F&& read) -> std::invoke_result_t<F&> {
  auto result = [&] {
    const HeldStatements held(session, std::chrono::steady_clock::now() + bound);
    return read();
  }();
  if (!result && result.error().workspace() != nullptr &&
      stopped_at_deadline(*result.error().workspace())) {
    return std::unexpected(CoreError(WorkspaceError::message(std::string(sentence))));
  }
  return result;
}

// The session's connection, when it exists, its latest change enabled it, and it has a
// limits row; otherwise the refusal that says which. Reads on the read-only connection.
std::expected<ConnectionRow, CoreError> check_agent_connection(AgentSession& session);

// The checked connection and the limits row the check read.
struct CheckedConnection {
  ConnectionRow connection;
  ConnectionLimit limit;
};

// The same check, giving the limits too, for a caller that needs them (each row read once).
std::expected<CheckedConnection, CoreError> check_connection_limits(AgentSession& session);

// "{name} (agent, connection {id})", after checking the connection again.
std::expected<std::string, CoreError> agent_actor(AgentSession& session);

// The actor text of a connection row already checked.
std::string actor_of(const ConnectionRow& connection);

// {"id", "name"} of the workspace, read on the read-only connection.
std::expected<nlohmann::json, CoreError> workspace_ref(AgentSession& session);

// Keeps the client's name without its control characters and bidirectional marks, cut to 200
// characters.
void set_client_name(AgentSession& session, std::string_view name);

// The description, without looking at whether the connection is enabled (the caller has
// checked it).
std::expected<ConnectionDescription, CoreError> describe_connection(AgentSession& session);

// The connection check and the description in one read transaction of their own, held to
// `bound` (kInitializePastBoundSentence past it).
std::expected<ConnectionDescription, CoreError> describe_for_initialize(
    AgentSession& session, std::chrono::milliseconds bound = kStartReadBound);

// Releases the session when serving ends, closing both control-database connections.
void drop_session(AgentSession&& session);

}  // namespace pelcro
