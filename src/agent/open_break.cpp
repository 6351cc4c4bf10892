#include "agent/open_break.hpp"

#include <utility>

#include "agent/break_notes.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "review/comparison.hpp"
#include "review/item_review.hpp"
#include "review/narration.hpp"
#include "review/narratives.hpp"
#include "values/time.hpp"

namespace pelcro {

namespace {

nlohmann::json members_json(const std::vector<review::ReviewMember>& members) {
  nlohmann::json out = nlohmann::json::array();
  for (const review::ReviewMember& m : members) {
    nlohmann::json row = nlohmann::json::array();
    for (const auto& [column, value] : m.row) row.push_back({column, review::text_or_null(value)});
    out.push_back({{"side", m.side}, {"role", m.role}, {"row", std::move(row)}});
  }
  return out;
}

// The comments still standing: those no later comment replaced.
nlohmann::json comments_json(const std::vector<CommentRow>& comments) {
  nlohmann::json out = nlohmann::json::array();
  for (const CommentRow& c : comments) {
    if (c.replaced) continue;
    out.push_back(
        {{"author", c.author}, {"written_at", format_instant(c.written_at)}, {"body", c.body}});
  }
  return out;
}

nlohmann::json decision_json(const std::optional<review::ItemDecision>& decision) {
  if (!decision) return nullptr;
  nlohmann::json nets = nlohmann::json::array();
  for (const review::NetLine& n : decision->nets) {
    nets.push_back({{"column", n.column},
                    {"unit", review::text_or_null(n.unit)},
                    {"scale", n.scale},
                    {"left", n.left},
                    {"right", n.right},
                    {"nett", n.nett}});
  }
  return {{"kind", decision->kind},        {"actor", decision->actor}, {"at", decision->at},
          {"reason", decision->reason},    {"from", decision->from},   {"nets", std::move(nets)},
          {"warnings", decision->warnings}};
}

}  // namespace

ReadResult serve_open_break(AgentSession& session, const nlohmann::json& arguments,
                            const QueryBudget&) {
  const std::string run = argument_text(arguments, "run");
  const std::int64_t item = argument_whole_number(arguments, "item");
  const WorkspaceContext context = session.context();
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  auto review = review::build_item_review(context, run, done->record, item);
  if (!review) return forward_error(review);
  const review::ItemComparison comparison = review::compare_review(*review);
  auto request =
      review::narration_of_review(context.store, run, item, done->record, *review, comparison);
  if (!request) return forward_error(request);
  auto view = review::read_narratives(context.store, *request);
  if (!view) return forward_error(view);

  nlohmann::json also = nlohmann::json::array();
  for (const ReasonExplanation& other : review->also) also.push_back(explanation_json(other));
  const std::uint64_t members = review->members.size();
  nlohmann::json answer = {
      {"run", run},
      {"item", item},
      {"sides", review->sides},
      {"reason", explanation_json(review->reason)},
      {"also", std::move(also)},
      {"members", members_json(review->members)},
      {"evidence", review::comparison_json(comparison)},
      {"comments", comments_json(review->comments)},
      {"decision", decision_json(review->decision)},
      {"narrative", review::narrative_json(*view)},
  };
  // A withheld narrative's words (its text none) never reach the agent: it was not served.
  const bool narrated = view->narrative && view->narrative->text.has_value();
  return ReadAnswer{.answer = std::move(answer), .listed = members, .narrative = narrated};
}

}  // namespace pelcro
