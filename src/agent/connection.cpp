#include "agent/connection.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "common/expected.hpp"
#include "common/text.hpp"
#include "store/foreign_objects.hpp"
#include "store/recon_rows.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

namespace {

constexpr std::size_t kClientNameChars = 200;

struct WorkspaceIdentity {
  std::string name;
  std::string id;
};

// The name first, then the id, as every answer's "workspace" member reads them.
std::expected<WorkspaceIdentity, CoreError> read_workspace_identity(ControlStore& store) {
  auto name = read_workspace_name(store);
  if (!name) return forward_error(name);
  auto id = read_workspace_id(store);
  if (!id) return forward_error(id);
  return WorkspaceIdentity{std::move(*name), std::move(*id)};
}

// The session's own connection and its limits: as last seen while nothing but the session's own
// ledger rows was written since, else read anew (and kept when the connection is found). The latest
// of a connection's changes is looked for from the highest id down, past every later change of
// every other connection, so a session does not pay for it at every call.
std::expected<std::optional<ConnectionSeen>, CoreError> own_connection(AgentSession& session,
                                                                       bool with_limit) {
  auto mark = session.write_store.change_mark();
  if (!mark) return forward_error<CoreError>(mark);
  std::optional<ConnectionSeen>& seen = session.connection_seen;
  if (seen && seen->mark.same_as(*mark) && (seen->limit || !with_limit)) return seen;
  seen.reset();
  auto found = find_agent_connection(session.read_store, session.connection_id);
  if (!found) return forward_error(found);
  if (!*found) return std::optional<ConnectionSeen>();
  ConnectionSeen read{.mark = *mark, .row = std::move(**found), .limit = std::nullopt};
  if (with_limit) {
    auto limit = read_connection_limit(session.read_store, read.row.id);
    if (!limit) return forward_error(limit);
    read.limit = std::move(*limit);
    // A connection without a limits row is refused: it is read again at each call.
    if (read.limit) seen = read;
  }
  return std::optional<ConnectionSeen>(std::move(read));
}

}  // namespace

std::expected<ConnectionRow, CoreError> check_agent_connection(AgentSession& session) {
  auto checked = check_connection_limits(session);
  if (!checked) return forward_error(checked);
  return std::move(checked->connection);
}

std::expected<CheckedConnection, CoreError> check_connection_limits(AgentSession& session) {
  // A file put in the place of control.sqlite is another store: the session's rows, its
  // investigation and what it read of the proposals are the file it opened.
  for (const ControlStore* store : {&session.read_store, &session.write_store}) {
    if (auto in_place = store->still_in_place(); !in_place) {
      return forward_error<CoreError>(in_place);
    }
  }
  // What another program declared in the schema since it was last judged fails this call and
  // every later one, as it would have failed the start-up.
  if (auto judged = refuse_foreign_objects_since(session.read_store,
                                                 (session.workspace / "control.sqlite").string());
      !judged) {
    return forward_error<CoreError>(judged);
  }
  auto found = own_connection(session, true);
  if (!found) return forward_error(found);
  if (!*found) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "this workspace has no agent connection {}; a person enables one in pelcro, under "
        "Agents, which gives the entry for the agent",
        session.connection_id)));
  }
  ConnectionRow& connection = (*found)->row;
  if (!connection.enabled) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "connection {} ({}) was disabled by {} at {}; nothing is served through it", connection.id,
        connection.name, connection.changed_by, format_instant(connection.changed_at))));
  }
  std::optional<ConnectionLimit>& limit = (*found)->limit;
  if (!limit) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "connection {} ({}) was enabled before pelcro stated what a connection cannot promise; "
        "nothing is served through it until a person enables a connection again",
        connection.id, connection.name)));
  }
  session.last_limit = *limit;
  return CheckedConnection{.connection = std::move(connection), .limit = std::move(*limit)};
}

std::string actor_of(const ConnectionRow& connection) {
  return fmt::format("{} (agent, connection {})", connection.name, connection.id);
}

std::expected<std::string, CoreError> agent_actor(AgentSession& session) {
  auto connection = check_agent_connection(session);
  if (!connection) return forward_error(connection);
  return actor_of(*connection);
}

std::expected<nlohmann::json, CoreError> workspace_ref(AgentSession& session) {
  auto workspace = read_workspace_identity(session.read_store);
  if (!workspace) return forward_error(workspace);
  return nlohmann::json{{"id", std::move(workspace->id)}, {"name", std::move(workspace->name)}};
}

void set_client_name(AgentSession& session, std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < kClientNameChars;) {
    char32_t cp = text::next_code_point(name, i);
    if (text::is_control_or_bidi_mark(cp)) continue;
    text::append_utf8(kept, cp);
    ++count;
  }
  session.client_name = std::move(kept);
}

std::expected<ConnectionDescription, CoreError> describe_connection(AgentSession& session) {
  auto found = own_connection(session, false);
  if (!found) return forward_error(found);
  if (!*found) {
    return std::unexpected(CoreError::refusal(
        fmt::format("this workspace has no agent connection {}", session.connection_id)));
  }
  auto workspace = read_workspace_identity(session.read_store);
  if (!workspace) return forward_error(workspace);
  return ConnectionDescription{std::move(workspace->name), std::move(workspace->id),
                               std::move((*found)->row.name), std::move((*found)->row.id),
                               session.session_id};
}

std::expected<ConnectionDescription, CoreError> describe_for_initialize(
    AgentSession& session, std::chrono::milliseconds bound) {
  return read_within(session, bound, kInitializePastBoundSentence, [&] {
    return in_read_transaction(
        session.read_store, [&]() -> std::expected<ConnectionDescription, CoreError> {
          if (auto connection = check_agent_connection(session); !connection) {
            return forward_error(connection);
          }
          return describe_connection(session);
        });
  });
}

void drop_session(AgentSession&& session) { AgentSession dropped = std::move(session); }

}  // namespace pelcro
