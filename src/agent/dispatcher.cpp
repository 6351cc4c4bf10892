/*
 * Runs a reading tool in two halves, so that slow work can wait until the control database's
 * transaction is over. The first half finds the tool, calls its handler and reads the workspace
 * member; the second runs any step left over and puts that member into the answer. A PreparedRead
 * carries everything between them, and a failure in either half ends the call.
 */
#include "agent/dispatcher.hpp"

#include <utility>

#include "agent/connection.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"

namespace pelcro {

std::expected<PreparedRead, CoreError> prepare_read_tool(AgentSession& session,
                                                         std::string_view tool,
                                                         const nlohmann::json& arguments,
                                                         const QueryBudget& budget) {
  const ToolEntry* entry = find_tool(tool);
  // A proposal or investigation tool is refused here just like an unknown name.
  if (entry == nullptr || entry->kind != ToolKind::Read) {
    return std::unexpected(not_a_tool(tool));
  }
  PreparedRead prepared;
  // A prepare handler returns a step still to be run, a read handler its finished answer; `part`
  // holds whichever it was.
  if (entry->prepare != nullptr) {
    auto step = entry->prepare(session, arguments, budget);
    if (!step) return forward_error(step);
    prepared.part = std::move(*step);
  } else {
    auto served = entry->read(session, arguments, budget);
    if (!served) return forward_error(served);
    prepared.part = std::move(*served);
  }
  // Read here rather than in finish_read_tool, so it falls in the same transaction as the
  // handler's reads.
  auto workspace = workspace_ref(session);
  if (!workspace) return forward_error(workspace);
  prepared.workspace = std::move(*workspace);
  return prepared;
}

namespace {

// The member put last into an answer written as text, whose keys all sort before it.
void append_workspace(std::string& text, const nlohmann::json& workspace) {
  text.pop_back();  // its closing brace
  // The brace left alone means an empty object, which takes no comma: {"a":1} becomes
  // {"a":1,"workspace":...}, and {} becomes {"workspace":...}.
  if (text.size() > 1) text += ',';
  text += R"("workspace":)";
  text += compact_json(workspace);
  text += '}';
}

}  // namespace

ReadResult finish_read_tool(PreparedRead prepared) {
  ReadResult served = std::holds_alternative<ReadStep>(prepared.part)
                          ? std::get<ReadStep>(prepared.part)()
                          : ReadResult(std::move(std::get<ReadAnswer>(prepared.part)));
  if (!served) return served;
  // Empty text means the answer is a tree; otherwise the member is spliced into the text without
  // parsing it.
  if (served->text.empty()) {
    served->answer["workspace"] = std::move(prepared.workspace);
  } else {
    append_workspace(served->text, prepared.workspace);
  }
  return served;
}

ReadResult serve_read_tool(AgentSession& session, std::string_view tool,
                           const nlohmann::json& arguments, const QueryBudget& budget) {
  auto prepared = prepare_read_tool(session, tool, arguments, budget);
  if (!prepared) return forward_error(prepared);
  return finish_read_tool(std::move(*prepared));
}

}  // namespace pelcro
