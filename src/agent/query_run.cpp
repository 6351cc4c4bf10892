#include "agent/query_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_text.hpp"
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

// The call's answer from the question's: an estimate in this server's words, an answer with
// the confirmation it ran by, a refused or cancelled question as the call's refusal.
std::expected<nlohmann::json, CoreError> served_answer(
    std::expected<ask::QuestionAnswer, CoreError> answer, const QueryBudget& budget) {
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
      if (const nlohmann::json* sentence = json_member(served, key);
          sentence && sentence->is_string()) {
        return std::unexpected(CoreError::refusal(sentence->get<std::string>()));
      }
    }
    return std::unexpected(CoreError::refusal("the query was not answered"));
  }
  served["kind"] = answer->kind;
  return served;
}

// The answer with the rows it lists and the rows its scan read (or, for an estimate, would).
ReadAnswer step_figures(nlohmann::json answer) {
  ReadAnswer read{.answer = std::move(answer)};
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

// The question with the run checked to be done and the runs taken, or the refusal of a run
// that cannot be: every read of the control database the call makes.
using PreparedQuery = std::variant<ask::PreparedQuestion, ask::QuestionAnswer>;

std::expected<PreparedQuery, CoreError> prepare_query(const WorkspaceContext& context,
                                                      std::string_view run,
                                                      std::span<const std::string> with,
                                                      std::string_view query) {
  if (auto done = resolve_done_run(context, run); !done) return forward_error(done);
  // Its text is shown, stored and confirmed by a person as it was written.
  if (auto written = check_query_characters("the query", query); !written) {
    return forward_error(written);
  }
  return ask::prepare_question(context, run, with, query);
}

// The refusal of a question still running at the call's deadline, naming the bound it kept.
std::string past_deadline(const QueryBudget& budget) {
  // What an investigation had left is rarely whole seconds: it is named rounded up.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(budget.time_bound).count();
  if (budget.time_bound_by) {
    return fmt::format(
        "the query was not answered: running it passed the {} s investigation {} had left", seconds,
        *budget.time_bound_by);
  }
  return fmt::format(
      "the query was not answered: running it passed the {} s a call may take on this connection",
      seconds);
}

// Planning included, the question ends by the call's deadline, in a process of its own.
std::expected<nlohmann::json, CoreError> answer_query(PreparedQuery prepared,
                                                      ask::QuestionProcess& questions,
                                                      std::span<const std::string> with,
                                                      std::string_view query,
                                                      const QueryBudget& budget) {
  if (auto* refused = std::get_if<ask::QuestionAnswer>(&prepared)) {
    return served_answer(std::move(*refused), budget);
  }
  return served_answer(
      ask::answer_prepared(
          std::get<ask::PreparedQuestion>(prepared), with, query, ask::agent_provenance(),
          query_threshold(budget), questions,
          ask::QuestionBounds{.deadline = budget.deadline, .past_deadline = past_deadline(budget)}),
      budget);
}

}  // namespace

std::uint64_t query_threshold(const QueryBudget& budget) {
  return budget.confirmed ? budget.rows_left : std::min(budget.confirm_above, budget.rows_left);
}

std::expected<nlohmann::json, CoreError> query_run(
    const WorkspaceContext& context, ask::QuestionProcess& questions, std::string_view run,
    std::span<const std::string> with, std::string_view query, const QueryBudget& budget) {
  auto prepared = prepare_query(context, run, with, query);
  if (!prepared) return forward_error(prepared);
  return answer_query(std::move(*prepared), questions, with, query, budget);
}

std::expected<ReadStep, CoreError> prepare_query_run(AgentSession& session,
                                                     const nlohmann::json& arguments,
                                                     const QueryBudget& budget) {
  std::vector<std::string> with = argument_text_list(arguments, "with");
  std::string query = argument_text(arguments, "query");
  auto prepared = prepare_query(session.context(), argument_text(arguments, "run"), with, query);
  if (!prepared) return forward_error(prepared);
  return ReadStep([&session, prepared = std::move(*prepared), with = std::move(with),
                   query = std::move(query), budget]() mutable -> ReadResult {
    auto answer = answer_query(std::move(prepared), session.questions, with, query, budget);
    if (!answer) return forward_error(answer);
    return step_figures(std::move(*answer));
  });
}

}  // namespace pelcro
