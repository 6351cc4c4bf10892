#include "agent/open_break.hpp"

#include <utility>

#include "agent/break_notes.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "results/results_access.hpp"
#include "review/comparison.hpp"
#include "review/item_review.hpp"
#include "review/narration.hpp"
#include "review/narratives.hpp"
#include "store/transaction_scope.hpp"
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

std::expected<ReadStep, CoreError> prepare_open_break(AgentSession& session,
                                                      const nlohmann::json& arguments,
                                                      const QueryBudget& budget) {
  std::string run = argument_text(arguments, "run");
  const std::int64_t item = argument_whole_number(arguments, "item");
  // The run, the decision that made the item, its comments and its tracked history are read in
  // the call's snapshot, before the results: a decision made while they are read is not seen.
  const WorkspaceContext context = session.context();
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  auto control = review::read_review_control(context.store, run, item);
  if (!control) return forward_error(control);
  std::optional<review::TrackedHistory> history;
  if (!control->made) {
    auto tracked = review::read_tracked_history(context.store, run, item);
    if (!tracked) return forward_error(tracked);
    history = std::move(*tracked);
  }

  return ReadStep([&session, path = results::results_path(context.folder, run),
                   run = std::move(run), item, record = std::move(done->record),
                   control = std::move(*control), history = std::move(history),
                   deadline = budget.deadline]() mutable -> ReadResult {
    results::ResultsFile file(path, deadline);
    auto review = review::review_results(file, run, record, item, std::move(control));
    if (!review) return forward_error(review);
    const review::ItemComparison comparison = review::compare_review(*review);
    auto request = review::narration_of_review(history, run, item, record, *review, comparison);
    if (!request) return forward_error(request);
    // The narrative is found by the digest of what the results showed, so it is looked up
    // after them, in a short snapshot of its own.
    auto view = in_read_transaction(
        session.read_store, [&] { return review::read_narratives(session.read_store, *request); });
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
  });
}

}  // namespace pelcro
