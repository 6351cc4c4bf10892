#include "agent/list_relations.hpp"

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "ask/list_relations.hpp"
#include "common/expected.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> list_relations(const WorkspaceContext& context,
                                                        std::string_view run) {
  if (auto done = resolve_done_run(context, run); !done) return forward_error(done);
  return ask::serve_list_relations(context, run);
}

ReadResult serve_list_relations(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget&) {
  auto answer = list_relations(session.context(), argument_text(arguments, "run"));
  if (!answer) return forward_error(answer);
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
