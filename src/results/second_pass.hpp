#pragma once
// The second pass's four tables, which only a run that ran one leaves (p2_item, p2_group,
// p2_candidate, p2_contribution); their presence is judged by p2_item alone. Every operation
// opens the results for its statements and closes them before it returns.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "results/results_access.hpp"
#include "results/results_filter.hpp"
#include "results/results_rows.hpp"

namespace pelcro::results {

// True when the results hold the table p2_item.
Read<bool> has_second_pass(ResultsConnection& connection);

// A page's second-pass items (in row order) and each group's candidate: the one p2_group names
// (the last row of a group winning), else the best of its first item whose outcome is exactly
// "refer" (none when that best is null), with its contributions. Nothing without the tables.
Read<void> read_second_pass(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                            StatementForm form = StatementForm::bounded);

// The candidates of those ids that p2_candidate holds, in cand_id order, each with its
// contributions in ordinal order; empty without the tables or for no ids (the file is still
// opened, so a missing one fails).
Read<std::vector<SecondPassCandidate>> read_candidates(ResultsFile& file,
                                                       std::span<const std::int64_t> cand_ids);

// The item holding the other line of the best candidate the item was referred to: none without
// the tables, without a referral or when no item holds that line. Reads every p2_item row of
// the run in its last step.
Read<std::optional<std::int64_t>> read_item_second_pass(ResultsFile& file, std::int64_t item);

}  // namespace pelcro::results
