#include "agent/served.hpp"

#include <fmt/format.h>

#include <utility>

#include "agent/compact_json.hpp"
#include "agent/connection.hpp"
#include "agent/digest.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

std::uint64_t list_length(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* list = json_member(answer, key);
  return list != nullptr && list->is_array() ? list->size() : 0;
}

// What the write transaction found.
enum class Written { Yes, ConnectionDisabled, InvestigationEnded };

}  // namespace

AgentServed served_record(const AgentSession& session, std::string_view tool,
                          const nlohmann::json& arguments, std::string_view outcome,
                          std::string response, Instant now) {
  AgentServed record;
  record.connection = session.connection_id;
  record.session = session.session_id;
  record.tool = std::string(tool);
  record.arguments = compact_json(arguments);
  record.outcome = std::string(outcome);
  record.response = std::move(response);
  record.at = now;
  return record;
}

std::expected<void, CoreError> record_served_call(AgentSession& session,
                                                  const std::optional<OpenInvestigation>& open,
                                                  AgentServed record) {
  record.investigation = open ? std::optional<std::int64_t>(open->id) : std::nullopt;
  ControlStore& store = session.write_store;
  // Nothing is written when the connection or the investigation no longer holds; the
  // transaction then commits (it wrote nothing) and the refusal is composed after it.
  auto written = in_write_transaction(store, [&]() -> std::expected<Written, CoreError> {
    auto enabled = connection_enabled(store, record.connection);
    if (!enabled) return forward_error(enabled);
    if (!*enabled) return Written::ConnectionDisabled;
    std::optional<std::uint32_t> step;
    if (open) {
      auto ended = investigation_ended(store, open->id);
      if (!ended) return forward_error(ended);
      if (*ended) return Written::InvestigationEnded;
      auto next = next_served_step(store, open->id);
      if (!next) return forward_error(next);
      step = *next;
    }
    if (auto inserted = insert_served_call(store, record, step); !inserted) {
      return forward_error(inserted);
    }
    return Written::Yes;
  });
  if (!written) return forward_error(written);
  switch (*written) {
    case Written::Yes: return {};
    case Written::ConnectionDisabled: {
      auto connection = check_agent_connection(session);
      if (!connection) return forward_error(connection);
      return std::unexpected(
          CoreError::refusal("this connection was disabled; nothing was served"));
    }
    case Written::InvestigationEnded:
      session.open_investigation.reset();
      return std::unexpected(CoreError::refusal(fmt::format(
          "investigation {} has ended meanwhile; this call was not served as part of it",
          open->id)));
  }
  return {};
}

std::uint64_t scan_rows(const nlohmann::json& answer) {
  const nlohmann::json* scan = json_member(answer, "scan");
  if (scan == nullptr) return 0;
  const nlohmann::json* rows = json_member(*scan, "rows");
  if (rows == nullptr) return 0;
  if (rows->is_number_unsigned()) return rows->get<std::uint64_t>();
  if (rows->is_number_integer() && rows->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(rows->get<std::int64_t>());
  }
  return 0;
}

bool answer_kind_is(const nlohmann::json& answer, std::string_view kind) {
  const nlohmann::json* value = json_member(answer, "kind");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == kind;
}

std::uint64_t rows_served(std::string_view tool, const nlohmann::json& answer) {
  if (tool == "list_reconciliations") return list_length(answer, "reconciliations");
  if (tool == "list_runs") return list_length(answer, "runs");
  if (tool == "list_breaks") return list_length(answer, "breaks");
  if (tool == "open_break") return list_length(answer, "members");
  if (tool == "list_proposals") return list_length(answer, "proposals");
  if (tool == "read_proposal") return 1;
  if (tool == "query_run")
    return answer_kind_is(answer, "answer") ? list_length(answer, "rows") : 0;
  return 0;
}

std::uint64_t step_rows(std::string_view tool, const nlohmann::json& answer) {
  if (tool == "query_run") return answer_kind_is(answer, "answer") ? scan_rows(answer) : 0;
  return rows_served(tool, answer);
}

bool served_narrative(std::string_view tool, const nlohmann::json& answer) {
  if (tool != "open_break") return false;
  const nlohmann::json* view = json_member(answer, "narrative");
  if (view == nullptr || !view->is_object()) return false;
  const nlohmann::json* narrative = json_member(*view, "narrative");
  return narrative != nullptr && !narrative->is_null();
}

std::string query_fingerprint(std::string_view connection, std::string_view run,
                              const std::vector<std::string>& with, std::string_view query) {
  nlohmann::json text =
      nlohmann::json::array({std::string(connection), std::string(run), with, std::string(query)});
  return digest_hex(compact_json(text));
}

}  // namespace pelcro
