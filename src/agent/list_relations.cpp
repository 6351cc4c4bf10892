#include "agent/list_relations.hpp"

#include <utility>

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "ask/asked_run.hpp"
#include "ask/bounded_question.hpp"
#include "ask/list_relations.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

// The done run opened as a question sees it: every read of the control database the call makes.
std::expected<ask::AskedRun, CoreError> open_done_run(const WorkspaceContext& context,
                                                      std::string_view run) {
  if (auto done = resolve_done_run(context, run); !done) return forward_error(done);
  return ask::open_run_result(context, run);
}

// The session reads the same files a query does, so it is built under the same bounds.
std::expected<nlohmann::json, CoreError> list_opened(
    const ask::AskedRun& asked, ask::QuestionProcess& questions,
    std::chrono::steady_clock::time_point deadline) {
  return ask::list_asked_relations(asked, questions, ask::QuestionBounds{.deadline = deadline});
}

}  // namespace

std::expected<nlohmann::json, CoreError> list_relations(
    const WorkspaceContext& context, ask::QuestionProcess& questions, std::string_view run,
    std::chrono::steady_clock::time_point deadline) {
  auto asked = open_done_run(context, run);
  if (!asked) return forward_error(asked);
  return list_opened(*asked, questions, deadline);
}

std::expected<ReadStep, CoreError> prepare_list_relations(AgentSession& session,
                                                          const nlohmann::json& arguments,
                                                          const QueryBudget& budget) {
  auto asked = open_done_run(session.context(), argument_text(arguments, "run"));
  if (!asked) return forward_error(asked);
  return ReadStep(
      [&session, asked = std::move(*asked), deadline = budget.deadline]() -> ReadResult {
        auto answer = list_opened(asked, session.questions, deadline);
        if (!answer) return forward_error(answer);
        return ReadAnswer{.answer = std::move(*answer)};
      });
}

}  // namespace pelcro
