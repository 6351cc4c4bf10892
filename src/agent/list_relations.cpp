#include "agent/list_relations.hpp"

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "ask/bounded_question.hpp"
#include "ask/list_relations.hpp"
#include "common/expected.hpp"

namespace pelcro {

std::expected<nlohmann::json, CoreError> list_relations(
    const WorkspaceContext& context, ask::QuestionProcess& questions, std::string_view run,
    std::chrono::steady_clock::time_point deadline) {
  if (auto done = resolve_done_run(context, run); !done) return forward_error(done);
  // The session reads the same files a query does, so it is built under the same bounds.
  return ask::serve_list_relations(context, run, questions,
                                   ask::QuestionBounds{.deadline = deadline});
}

ReadResult serve_list_relations(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget& budget) {
  auto answer =
      list_relations(session.context(), session.questions, argument_text(arguments, "run"),
                     budget.deadline);
  if (!answer) return forward_error(answer);
  return ReadAnswer{.answer = std::move(*answer)};
}

}  // namespace pelcro
