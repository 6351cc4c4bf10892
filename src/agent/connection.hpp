#pragma once
// The agent connection this process serves: the check that it exists, is enabled and has its
// limits (at start-up, before every call, whenever an actor is composed and after a ledger
// write found it disabled), the actor under which the agent's rows are written, the
// description announced by initialize and describe_workspace, the "workspace" member every
// answer carries, and the client name kept from initialize.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

// The connection check and the description in one read transaction of their own.
std::expected<ConnectionDescription, CoreError> describe_for_initialize(AgentSession& session);

// Releases the session when serving ends, closing both control-database connections.
void drop_session(AgentSession&& session);

}  // namespace pelcro
