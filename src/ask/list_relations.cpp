/*
 * Answers what a question about a run can read, as JSON holding one line per relation and a
 * sentence of explanation. serve_list_relations opens the run by name and hands it to
 * list_asked_relations, which gets the lines through the question process and wraps them. An error
 * at either step is passed on in place of the JSON.
 */
#include "ask/list_relations.hpp"

#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/bounded_question.hpp"
#include "ask/session.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "values/time.hpp"

namespace pelcro::ask {

namespace {

// Columns keep the relation's order, with only the type put in lower case: id BIGINT and name
// VARCHAR end the line as "id bigint, name varchar".
std::string relation_line(const Relation& relation) {
  std::string columns;
  for (const auto& [name, type] : relation.columns) {
    if (!columns.empty()) columns += ", ";
    columns += fmt::format("{} {}", name, text::to_lower(type));
  }
  return fmt::format("{} · {} rows · {}", relation.name, format_thousands(relation.rows), columns);
}

nlohmann::json listed(std::string_view run, std::vector<std::string> lines) {
  return nlohmann::json{
      {"lines", std::move(lines)},
      {"text", fmt::format("What a question about run {} can read: one read-only query over "
                           "these, by name. Nothing else is reachable, and nothing can be changed.",
                           run)}};
}

}  // namespace

// Readable relations come first, then the unavailable ones, whose lines give a reason where the
// others give rows and columns.
std::vector<std::string> relation_lines(const AskSession& session) {
  std::vector<std::string> lines;
  for (const Relation& relation : session.relations()) lines.push_back(relation_line(relation));
  for (const UnavailableRelation& relation : session.unavailable()) {
    lines.push_back(fmt::format("{} · unavailable: {}", relation.name, relation.reason));
  }
  return lines;
}

std::expected<nlohmann::json, CoreError> serve_list_relations(const WorkspaceContext& workspace,
                                                              std::string_view run,
                                                              QuestionProcess& questions,
                                                              const QuestionBounds& bounds) {
  // A run that cannot be opened ends here, before the question process is used.
  auto asked = open_run_result(workspace, run);
  if (!asked) return forward_error(asked);
  return list_asked_relations(*asked, questions, bounds);
}

std::expected<nlohmann::json, CoreError> list_asked_relations(const AskedRun& asked,
                                                              QuestionProcess& questions,
                                                              const QuestionBounds& bounds) {
  // This is the process's own member, not the function above that takes a session.
  auto lines = questions.relation_lines(asked, bounds);
  if (!lines) return forward_error(lines);
  return listed(asked.run, std::move(*lines));
}

}  // namespace pelcro::ask
