#include "agent/open_break.hpp"

#include <string>
#include <utility>
#include <vector>

#include "agent/break_notes.hpp"
#include "agent/resolve_done_run.hpp"
#include "agent/served.hpp"
#include "agent/tool_arguments.hpp"
#include "common/compact_json.hpp"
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

void MembersWriter::add(const review::ReviewMember& m) {
  // Written as text, the members pass no later cut of the answer's values: each is held to a
  // value's bound here, cut as every served text is (append_cut_json_string, cut_with_mark).
  std::string& out = member_;
  out.clear();
  if (written_) out += ',';
  written_ = true;
  // The keys in compact_json's order: role, row, side.
  out += R"({"role":)";
  append_json_string(m.role, out);
  out += R"(,"row":[)";
  const char* cell_separator = "";
  std::size_t place = 0;
  for (const auto& [column, value] : m.row) {
    out += cell_separator;
    cell_separator = ",";
    out += '[';
    if (place == names_.size()) names_.emplace_back();
    auto& [name, written] = names_[place++];
    if (written.empty() || name != column) {
      name = column;
      written.clear();
      append_cut_json_string(column, written);
    }
    out += written;
    out += ',';
    if (value) {
      append_cut_json_string(*value, out);
    } else {
      out += "null";
    }
    out += ']';
  }
  out += R"(],"side":)";
  append_json_string(m.side, out);
  out += '}';
  text_.append(out);
}

PiecedText MembersWriter::finish() && {
  text_.append("]");
  return std::move(text_);
}

std::string members_text(const std::vector<review::ReviewMember>& members) {
  MembersWriter writer;
  for (const review::ReviewMember& m : members) writer.add(m);
  return std::move(writer).finish().joined();
}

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
                   run = std::move(run), item, kept = std::move(done->record),
                   control = std::move(*control), history = std::move(history),
                   deadline = budget.deadline, checks = context.catalog_checks,
                   trier = context.open_trier]() mutable -> ReadResult {
    const run::RunRecord& record = *kept;
    results::ResultsFile file(path, deadline, checks, trier);
    auto pending = review::review_without_lines(file, run, record, item, std::move(control));
    if (!pending) return forward_error(pending);
    // Their owners name all the answer shows of the group's members.
    std::vector<results::GroupMember>().swap(pending->review.group.members);
    // The members are the bulk of a large item's answer: each is written into the answer's
    // text as its line is read, and none is kept.
    review::ItemReview& review = pending->review;
    MembersWriter members;
    std::uint64_t listed = 0;
    // Past an answer's bound the call is refused whatever follows: the reading stops there.
    auto read = review::for_each_member(file, pending->lines, [&](review::ReviewMember&& m) {
      members.add(m);
      review.streamed_on[m.side == "left" ? 0 : 1] = true;
      ++listed;
      return members.size() <= kAnswerTextBound;
    });
    if (!read) return forward_error(read);
    if (members.size() > kAnswerTextBound) {
      return std::unexpected(answer_too_large(LargestPart{"members", members.size()}));
    }
    pending->lines = {};
    const review::ItemComparison comparison = review::compare_review(review);
    auto request = review::narration_of_review(history, run, item, record, review, comparison);
    if (!request) return forward_error(request);
    // The narrative is found by the digest of what the results showed, so it is looked up
    // after them, in a short snapshot of its own.
    auto view = in_read_transaction(
        session.read_store, [&] { return review::read_narratives(session.read_store, *request); });
    if (!view) return forward_error(view);

    nlohmann::json also = nlohmann::json::array();
    for (const ReasonExplanation& other : review.also) also.push_back(explanation_json(other));
    nlohmann::json answer = {
        {"run", run},
        {"item", item},
        {"sides", review.sides},
        {"reason", explanation_json(review.reason)},
        {"also", std::move(also)},
        {"members", written_part_mark()},
        {"evidence", review::comparison_json(comparison)},
        {"comments", comments_json(review.comments)},
        {"decision", decision_json(review.decision)},
        {"narrative", review::narrative_json(*view)},
    };
    // A withheld narrative's words (its text none) never reach the agent: it was not served.
    const bool narrated = view->narrative && view->narrative->text.has_value();
    return ReadAnswer{.answer = std::move(answer),
                      .written = std::move(members).finish(),
                      .listed = listed,
                      .narrative = narrated};
  });
}

}  // namespace pelcro
