#include "agent/query_run.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "ask/answer.hpp"
#include "ask/bounded_question.hpp"
#include "common/expected.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace {

std::string text_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::uint64_t query_threshold(const QueryBudget& budget) {
  return budget.confirmed ? budget.rows_left : std::min(budget.confirm_above, budget.rows_left);
}

std::expected<nlohmann::json, CoreError> query_run(const WorkspaceContext& context,
                                                   ask::QuestionProcess& questions,
                                                   std::string_view run,
                                                   std::span<const std::string> with,
                                                   std::string_view query,
                                                   const QueryBudget& budget) {
  if (auto done = resolve_done_run(context, run); !done) return forward_error(done);

  // Planning included, the question ends by the call's deadline, in a process of its own.
  auto answer = ask::answer_question(context, run, with, query, ask::agent_provenance(),
                                     query_threshold(budget), questions,
                                     ask::QuestionBounds{.deadline = budget.deadline});
  if (!answer) return forward_error(answer);

  nlohmann::json served = std::move(answer->object);
  if (answer->kind == "estimate") {
    const nlohmann::json* scan = json_member(served, "scan");
    // The number named is always confirm_above, also when the investigation's rows left were
    // the smaller bound.
    served["words"] = fmt::format(
        "This query would scan {}, more than {} rows. Nothing has run. A person confirms it in "
        "pelcro; then the same query, asked again, runs.",
        scan != nullptr ? text_member(*scan, "words") : std::string(),
        format_thousands(budget.confirm_above));
  } else if (answer->kind == "answer") {
    if (budget.confirmed) served["confirms"] = budget.confirmation;
  } else {
    // A refused or cancelled question: its sentence, unchanged, is the call's refusal.
    for (const char* key : {"why", "text"}) {
      if (const nlohmann::json* sentence = json_member(served, key); sentence && sentence->is_string()) {
        return std::unexpected(CoreError::refusal(sentence->get<std::string>()));
      }
    }
    return std::unexpected(CoreError::refusal("the query was not answered"));
  }
  served["kind"] = answer->kind;
  return served;
}

ReadResult serve_query_run(AgentSession& session, const nlohmann::json& arguments,
                           const QueryBudget& budget) {
  auto answer = query_run(session.context(), session.questions, argument_text(arguments, "run"),
                          argument_text_list(arguments, "with"), argument_text(arguments, "query"),
                          budget);
  if (!answer) return forward_error(answer);
  ReadAnswer read{.answer = std::move(*answer)};
  const nlohmann::json* scan = json_member(read.answer, "scan");
  if (const nlohmann::json* rows = scan != nullptr ? json_member(*scan, "rows") : nullptr;
      rows != nullptr && rows->is_number_unsigned()) {
    read.scan = rows->get<std::uint64_t>();
  }
  read.estimate = read.answer["kind"] == "estimate";
  if (const nlohmann::json* rows = json_member(read.answer, "rows"); rows && rows->is_array()) {
    read.listed = rows->size();
  }
  return read;
}

}  // namespace pelcro
