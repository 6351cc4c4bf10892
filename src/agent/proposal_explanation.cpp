#include "agent/proposal_explanation.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/proposal_evidence.hpp"
#include "agent/resolve_done_run.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "results/group_page.hpp"
#include "results/results_access.hpp"
#include "review/cohort.hpp"
#include "store/tracked_rows.hpp"

namespace pelcro {

namespace {

CoreError empty_cohort(const ExplanationRequest& request) {
  std::string values;
  for (const std::string& value : request.values) {
    if (!values.empty()) values += " \u00B7 ";
    values += text::visible_text(value);
  }
  return CoreError::refusal(fmt::format("no open break of run {} grouped on {} has the values {}",
                                        text::visible_text(request.run),
                                        text::visible_text(request.grouped_on), values));
}

// "{total} {unit}" per unit, in the cohort's order of units.
std::vector<std::string> value_texts(const review::Cohort& cohort) {
  std::vector<std::string> texts;
  texts.reserve(cohort.totals.size());
  for (const auto& [unit, total] : cohort.totals)
    texts.push_back(fmt::format("{} {}", total, unit));
  return texts;
}

// The group each of the cohort's breaks was seen as in the run, in the cohort's order; a break
// the run did not see is left out. A break seen twice keeps its first group.
std::expected<std::vector<std::int64_t>, CoreError> seen_groups(ControlStore& store,
                                                                std::string_view run,
                                                                const review::Cohort& cohort) {
  auto tracked = read_tracked_breaks(store, run);
  if (!tracked) return forward_error(tracked);
  std::map<std::int64_t, std::int64_t> group_of;
  for (const TrackedBreakSeen& row : *tracked)
    group_of.try_emplace(row.tracked.id, row.seen.group_id);
  std::vector<std::int64_t> groups;
  groups.reserve(cohort.open_ids.size());
  for (const std::int64_t member : cohort.open_ids) {
    if (const auto found = group_of.find(member); found != group_of.end())
      groups.push_back(found->second);
  }
  return groups;
}

}  // namespace

std::expected<TargetStep, CoreError> prepare_explanation_target(const WorkspaceContext& context,
                                                                const ExplanationRequest& request,
                                                                results::CallDeadline deadline) {
  const std::string& run = request.run;
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  auto cohort = review::find_cohort(context.store, run, request.grouped_on, request.values);
  if (!cohort) return forward_error(cohort);
  if (cohort->count == 0) return std::unexpected(empty_cohort(request));
  auto groups = seen_groups(context.store, run, *cohort);
  if (!groups) return forward_error(groups);

  return TargetStep([path = results::results_path(context.folder, run), run,
                     record = std::move(done->record), cohort = std::move(*cohort),
                     groups = std::move(*groups),
                     deadline]() -> std::expected<ProposalTarget, CoreError> {
    const std::vector<std::string> value = value_texts(cohort);
    CompareGroupRow keys;
    results::ResultsFile file(path, deadline);
    auto walk =
        results::for_each_group(file, record, {.ids = std::span<const std::int64_t>(groups)}, keys);
    if (!walk) return forward_error(walk);
    std::vector<NumberedText> takes;
    takes.reserve(groups.size());
    for (const std::int64_t group : groups) {
      const auto key = keys.keys.find(group);
      takes.emplace_back(group, key != keys.keys.end() ? key->second : std::to_string(group));
    }
    return ProposalTarget{
        .recon = record.reconciliation,
        .run = run,
        .evidence = explanation_evidence(cohort.count, cohort.named, cohort.summary, takes, value),
        .base = explanation_base(cohort.count, cohort.open_ids, value)};
  });
}

std::expected<ProposalTarget, CoreError> explanation_proposal_target(
    const WorkspaceContext& context, const ExplanationRequest& request) {
  auto step = prepare_explanation_target(context, request, results::kNoDeadline);
  if (!step) return forward_error(step);
  return (*step)();
}

}  // namespace pelcro
