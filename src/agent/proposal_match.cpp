/*
 * Builds the target of a match proposal in two stages. The first resolves the run and loads its
 * decisions from the store; the second, a returned closure, opens the run's results file, checks
 * each requested item and gathers evidence entries and balances. The closure carries what the
 * first stage read, so it can run after the store's transaction has ended. A failure at any point
 * returns an error and no partial target.
 */
#include "agent/proposal_match.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/break_notes.hpp"
#include "agent/proposal_evidence.hpp"
#include "agent/resolve_done_run.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "results/group_page.hpp"
#include "results/results_access.hpp"
#include "review/comparison.hpp"
#include "store/decisions.hpp"

namespace pelcro {

namespace {

// Shared by the id bound check and the later lookup, so an item past the end and one with no group
// are refused in the same words.
CoreError no_item(std::string_view run, std::int64_t item) {
  return CoreError::refusal(fmt::format("run {} has no item {}", text::visible_text(run), item));
}

// The items' groups as one id list, once every item lies below the run's next group id.
std::expected<results::MapGroupRow, CoreError> read_items(results::ResultsFile& file,
                                                          const run::RunRecord& record,
                                                          std::string_view run,
                                                          std::span<const std::int64_t> items) {
  auto next = results::next_group_id(file);
  if (!next) return forward_error(next);
  // With a next id of 10, items 3 and 12 are refused for 12 before any group is read; items 3 and
  // 7 go on, and if 7 has no group the caller finds it absent from the map.
  for (const std::int64_t item : items) {
    if (item >= *next) return std::unexpected(no_item(run, item));
  }
  results::MapGroupRow by_id;
  auto walk = results::for_each_group(file, record, {.ids = items}, by_id);
  if (!walk) return forward_error(walk);
  return by_id;
}

}  // namespace

std::expected<TargetStep, CoreError> prepare_match_target(const WorkspaceContext& context,
                                                          const MatchRequest& request,
                                                          results::CallDeadline deadline) {
  const std::string& run = request.run;
  auto done = resolve_done_run(context, run);
  if (!done) return forward_error(done);
  if (done->row.superseded_by) {
    return std::unexpected(CoreError::refusal(
        fmt::format("run {} has been superseded by {}; a match is proposed on the current run",
                    text::visible_text(run), text::visible_text(*done->row.superseded_by))));
  }
  // The decisions standing when the call began: one a person makes while the results are read
  // is met when the proposal is decided, as any made after it is recorded.
  auto decisions = load_resolutions(context.store, run);
  if (!decisions) return forward_error(decisions);
  // The closure holds its own request, path, record and decision index, because the references
  // passed in may be gone when it runs. It must not reach for the store, whose transaction may
  // have ended by then.
  return TargetStep([path = results::results_path(context.folder, run), request,
                     kept = std::move(done->record), index = build_decision_index(*decisions),
                     deadline, checks = context.catalog_checks,
                     trier = context.open_trier]() -> std::expected<ProposalTarget, CoreError> {
    const run::RunRecord& record = *kept;
    const std::string& id = request.run;
    results::ResultsFile file(path, deadline, checks, trier);
    auto groups = read_items(file, record, id, request.items);
    if (!groups) return forward_error(groups);

    nlohmann::json entries = nlohmann::json::array();
    std::vector<MatchBalance> balances;
    // Entries follow the request's order, not the map's, and the first item that fails ends the
    // step.
    for (const std::int64_t item : request.items) {
      const auto found = groups->rows.find(item);
      if (found == groups->rows.end()) return std::unexpected(no_item(id, item));
      const results::GroupRow& row = found->second;
      review::ItemExplanation explained = item_explanation(row);
      if (explained.primary.code == reason_name(ReasonCode::matched)) {
        return std::unexpected(CoreError::refusal(fmt::format(
            "item {} of run {} is matched, not a break", item, text::visible_text(id))));
      }
      // Uses the decisions indexed in the first stage; none are loaded again here.
      if (const auto note = decided_note(index, item)) {
        return std::unexpected(CoreError::refusal(fmt::format(
            "item {} of run {} is no longer a break: {}", item, text::visible_text(id), *note)));
      }
      const review::ItemComparison comparison = review::compare_item_fields(row);
      append_match_balances(comparison, balances);
      // The reason code is moved out only here, after the matched test above has read it.
      entries.push_back(match_item_entry(
          match_item_evidence(row, std::move(explained.primary.code), comparison)));
    }
    // Netting waits for the loop to end, since the balances of all the items are pooled.
    auto nets = match_nets(balances);
    if (!nets) return forward_error(nets);
    return ProposalTarget{.recon = record.reconciliation,
                          .run = id,
                          .evidence = match_evidence(std::move(entries), std::move(*nets)),
                          .base = match_base(id, request.items)};
  });
}

std::expected<ProposalTarget, CoreError> match_proposal_target(const WorkspaceContext& context,
                                                               const MatchRequest& request) {
  // The step runs at once and without a time limit, so the results are read while the caller's
  // transaction is still open.
  auto step = prepare_match_target(context, request, results::kNoDeadline);
  if (!step) return forward_error(step);
  return (*step)();
}

}  // namespace pelcro
