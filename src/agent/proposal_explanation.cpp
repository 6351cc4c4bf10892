/*
 * Works out what a proposed explanation covers, in two stages. The first resolves the done run,
 * finds the cohort and refuses an empty one, all from the control database. The second is a step
 * that owns what it needs from the first, opens the results file and names each group by its
 * comparison key. The split lets the caller end its read transaction before the results are read;
 * explanation_proposal_target runs both stages in one call.
 */
#include "agent/proposal_explanation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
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

namespace pelcro {

namespace {

// Names the run, the characteristic and the values as the request gave them, each passed through
// visible_text before it enters the message.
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

}  // namespace

std::expected<std::map<std::int64_t, std::string>, CoreError> cohort_group_keys(
    results::ResultsFile& file, const run::RunRecord& record,
    std::span<const std::int64_t> groups) {
  // Sorted and without repeats, so each group is asked for once and the first and last id of a
  // page are its smallest and largest. 10000 distinct ids make pages of 4096, 4096 and 1808.
  std::vector<std::int64_t> ids(groups.begin(), groups.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  CompareGroupRow keys;
  for (std::size_t at = 0; at < ids.size(); at += kCohortPageIds) {
    const std::span<const std::int64_t> page =
        std::span<const std::int64_t>(ids).subspan(at, std::min(kCohortPageIds, ids.size() - at));
    // The range lets each statement skip the stretches of the file outside the page's ids; a
    // page ending at the largest id there is has no end to name, and its ids alone select.
    results::ResultsFilter filter{.ids = page};
    // The end is one past the last id: a page of 5, 9 and 12 gets the range 5 to 13. The loop
    // condition keeps every page non-empty, so front and back exist.
    if (page.back() < std::numeric_limits<std::int64_t>::max())
      filter.range = {{page.front(), page.back() + 1}};
    auto walk = results::for_each_group(file, record, filter, keys);
    if (!walk) return forward_error(walk);
  }
  // A member of a local object is not moved on return by itself; without the move the whole map
  // would be copied.
  return std::move(keys.keys);
}

std::expected<TargetStep, CoreError> prepare_explanation_target(const WorkspaceContext& context,
                                                                const ExplanationRequest& request,
                                                                results::CallDeadline deadline) {
  const std::string& run = request.run;
  // The run is resolved before the cohort is looked for, so a run that is not done is refused as
  // such and not as an empty cohort.
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  auto cohort = review::find_cohort(context.store, run, request.grouped_on, request.values);
  if (!cohort) return forward_error(cohort);
  if (cohort->count == 0) return std::unexpected(empty_cohort(request));
  // The groups the cohort's open breaks were seen as, read in the snapshot with the cohort.
  return TargetStep([path = results::results_path(context.folder, run), run,
                     kept = std::move(done->record), cohort = std::move(*cohort), deadline,
                     checks = context.catalog_checks,
                     trier = context.open_trier]() -> std::expected<ProposalTarget, CoreError> {
    const run::RunRecord& record = *kept;
    // Computed once and used in both the evidence and the base, so the two always show the same
    // totals.
    const std::vector<std::string> value = value_texts(cohort);
    const std::vector<std::int64_t>& groups = cohort.open_groups;
    // Opened only when the step runs, so preparing the target does not touch the results file.
    results::ResultsFile file(path, deadline, checks, trier);
    auto keys = cohort_group_keys(file, record, groups);
    if (!keys) return forward_error(keys);
    std::vector<NumberedText> takes;
    takes.reserve(groups.size());
    // Follows the cohort's own order, not the sorted order of the pages. A group with no row in
    // the results is still listed, under its number: group 42 gets the key "42".
    for (const std::int64_t group : groups) {
      const auto key = keys->find(group);
      takes.emplace_back(group, key != keys->end() ? key->second : std::to_string(group));
    }
    return ProposalTarget{
        .recon = record.reconciliation,
        .run = run,
        .evidence = explanation_evidence(cohort.count, cohort.named, cohort.summary, takes, value),
        .base = explanation_base(cohort.count, cohort.open_ids, value)};
  });
}

// The step runs at once and without a deadline, so the results are read while the caller's read
// transaction is still open. prepare_explanation_target is the one to use where that must not
// happen.
std::expected<ProposalTarget, CoreError> explanation_proposal_target(
    const WorkspaceContext& context, const ExplanationRequest& request) {
  auto step = prepare_explanation_target(context, request, results::kNoDeadline);
  if (!step) return forward_error(step);
  return (*step)();
}

}  // namespace pelcro
