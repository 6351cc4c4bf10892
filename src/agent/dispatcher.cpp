#include "agent/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "agent/connection.hpp"
#include "agent/describe_workspace.hpp"
#include "agent/list_runs.hpp"
#include "agent/proposal_tools.hpp"
#include "agent/read_configuration.hpp"
#include "agent/read_run_summary.hpp"
#include "agent/recon_tools.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

constexpr std::array<std::string_view, 12> kReadingTools = {
    "describe_workspace", "list_reconciliations", "read_configuration", "list_runs",
    "read_run_summary",   "list_breaks",          "open_break",         "list_proposals",
    "read_proposal",      "list_relations",       "query_run",          "read_close",
};
constexpr std::array<std::string_view, 4> kProposingTools = {
    "propose_match", "propose_explanation", "propose_configuration_change", "request_run"};
constexpr std::array<std::string_view, 2> kInvestigationTools = {"begin_investigation",
                                                                 "conclude_investigation"};

constexpr auto kTools = [] {
  std::array<ToolEntry, kReadingTools.size() + kProposingTools.size() + kInvestigationTools.size()>
      tools{};
  std::size_t at = 0;
  for (auto name : kReadingTools) tools[at++] = {name, ToolKind::Read};
  for (auto name : kProposingTools) tools[at++] = {name, ToolKind::Propose};
  for (auto name : kInvestigationTools) tools[at++] = {name, ToolKind::Investigate};
  return tools;
}();

Answer serve_describe_workspace(AgentSession& session, const nlohmann::json&, const QueryBudget&) {
  return describe_workspace(session);
}

Answer serve_list_reconciliations(AgentSession& session, const nlohmann::json&,
                                  const QueryBudget&) {
  return list_reconciliations(session);
}

Answer serve_read_configuration(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget&) {
  auto version = argument_count(arguments, "version");
  if (!version) return forward_error(version);
  return read_configuration(session, argument_text(arguments, "reconciliation"), *version);
}

Answer serve_list_runs(AgentSession& session, const nlohmann::json& arguments, const QueryBudget&) {
  return list_runs(session, arguments);
}

Answer serve_read_run_summary(AgentSession& session, const nlohmann::json& arguments,
                              const QueryBudget&) {
  return read_run_summary(session.context(), argument_text(arguments, "run"));
}

Answer serve_list_proposals(AgentSession& session, const nlohmann::json& arguments,
                            const QueryBudget&) {
  return list_proposals(session, arguments);
}

Answer serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                           const QueryBudget&) {
  return read_proposal(session, arguments);
}

struct ReadTool {
  std::string_view name;
  ReadHandler handler;  // none while this build does not serve the tool
};

// One entry per reading tool, in catalogue order.
constexpr std::array<ReadTool, kReadingTools.size()> kReadTools = {{
    {"describe_workspace", &serve_describe_workspace},
    {"list_reconciliations", &serve_list_reconciliations},
    {"read_configuration", &serve_read_configuration},
    {"list_runs", &serve_list_runs},
    {"read_run_summary", &serve_read_run_summary},
    {"list_breaks", nullptr},
    {"open_break", nullptr},
    {"list_proposals", &serve_list_proposals},
    {"read_proposal", &serve_read_proposal},
    {"list_relations", nullptr},
    {"query_run", nullptr},
    {"read_close", nullptr},
}};

static_assert([] {
  for (std::size_t i = 0; i < kReadTools.size(); ++i) {
    if (kReadTools[i].name != kReadingTools[i]) return false;
  }
  return true;
}());

}  // namespace

std::span<const ToolEntry> agent_tools() { return kTools; }

std::optional<ToolKind> tool_kind(std::string_view name) {
  for (const ToolEntry& tool : kTools) {
    if (tool.name == name) return tool.kind;
  }
  return std::nullopt;
}

std::span<const std::string_view> reading_tool_names() { return kReadingTools; }
std::span<const std::string_view> proposing_tool_names() { return kProposingTools; }
std::span<const std::string_view> investigation_tool_names() { return kInvestigationTools; }

Answer serve_read_tool(AgentSession& session, std::string_view tool,
                       const nlohmann::json& arguments, const QueryBudget& budget) {
  const ReadTool* entry = nullptr;
  for (const ReadTool& candidate : kReadTools) {
    if (candidate.name == tool) entry = &candidate;
  }
  if (entry == nullptr) {
    return std::unexpected(
        CoreError::refusal(fmt::format("“{}” is not a tool of this server", tool)));
  }
  if (entry->handler == nullptr) {
    return std::unexpected(CoreError::refusal(
        fmt::format("{} is not served by this build yet; nothing was served", tool)));
  }
  auto answer = entry->handler(session, arguments, budget);
  if (!answer) return answer;
  auto workspace = workspace_ref(session);
  if (!workspace) return forward_error(workspace);
  (*answer)["workspace"] = std::move(*workspace);
  return answer;
}

}  // namespace pelcro
