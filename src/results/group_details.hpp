#pragma once
// The per-group detail a page adds to its groups after the four match tables: carried values,
// supersession items, the excluding filter, and each side's lines' values from the prepared
// tables (the columns `page_columns` names). Each reader opens the results for its one
// statement, attaches every row it streams to the page group of the row's group id (a row of a
// group not on the page is dropped) and closes them before it returns.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "results/results_access.hpp"
#include "results/results_filter.hpp"
#include "results/results_rows.hpp"
#include "run/match_plan.hpp"

namespace pelcro::results {

// The prepared-table columns a page reads for one side (0 left, 1 right), each once, in this
// order: the key parts' columns; each compared column's, with its unit column and, for a sign
// from a direction column, that column and "{column}__orig"; the side's carried columns.
std::vector<std::string> page_columns(const run::MatchPlan& plan, std::uint8_t side);

// Both sides' page columns, left first: computed once per walk, or once per list_breaks call.
using PageColumns = std::array<std::vector<std::string>, 2>;
PageColumns page_columns(const run::MatchPlan& plan);

// group_carried (appended in row order), supersession_item (appended), excluded_item (the last
// row of a group wins).
Read<void> read_group_carried(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                              StatementForm form = StatementForm::bounded);
Read<void> read_supersession_items(ResultsFile& file, const ResultsFilter& filter,
                                   PageGroups& groups, StatementForm form = StatementForm::bounded);
Read<void> read_excluded_items(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                               StatementForm form = StatementForm::bounded);

// The values of the side's non-excluded lines from prepared_left or prepared_right, each cell
// cast to text: a group keeps its first line in rid order, and every line a column result of
// the group names as its item row. In the bounded form the join reads only those rows, named
// one by one.
Read<void> read_item_values(ResultsFile& file, const ResultsFilter& filter, std::uint8_t side,
                            const std::vector<std::string>& columns, PageGroups& groups,
                            StatementForm form = StatementForm::bounded);

}  // namespace pelcro::results
