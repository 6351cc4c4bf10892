#include "results/results_filter.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "results/results_access.hpp"

namespace pelcro::results {

namespace {

// The conditions on ids alone, on `column`, in the filter's order.
void id_conditions(const ResultsFilter& filter, std::string_view column,
                   std::vector<std::string>& out) {
  if (filter.single) out.push_back(fmt::format("{} = {}", column, *filter.single));
  if (filter.ids) {
    out.push_back(filter.ids->empty() ? std::string("false")
                                      : fmt::format("{} IN ({})", column, join_ids(*filter.ids)));
  }
  if (filter.range) {
    out.push_back(fmt::format("{} >= {} AND {} < {}", column, filter.range->first, column,
                              filter.range->second));
  }
}

// The conditions on match_group's own primary_priority. A NULL code passes both, where "=" and
// "<>" would drop it without a word: the group then reaches the reader, which fails naming it.
void code_conditions(const ResultsFilter& filter, std::vector<std::string>& out) {
  if (filter.priority) {
    out.push_back(fmt::format("(primary_priority = {} OR primary_priority IS NULL)",
                              static_cast<unsigned>(*filter.priority)));
  }
  if (filter.priority_not) {
    out.push_back(fmt::format("primary_priority IS DISTINCT FROM {}",
                              static_cast<unsigned>(*filter.priority_not)));
  }
}

// "{column} IN (SELECT group_id FROM match_group WHERE …{code condition})". The bounded form
// repeats the id conditions on match_group's own group_id, so the sub-select reads the filter's
// groups only instead of the whole table; the outer conditions hold the same ids, so the rows
// are the same.
std::string priority_condition(const ResultsFilter& filter, std::string_view column,
                               std::string code, StatementForm form) {
  std::vector<std::string> inner;
  if (form == StatementForm::bounded) id_conditions(filter, "group_id", inner);
  inner.push_back(std::move(code));
  return fmt::format("{} IN (SELECT group_id FROM match_group WHERE {})", column,
                     fmt::join(inner, " AND "));
}

}  // namespace

std::string results_filter_sql(const ResultsFilter& filter, std::string_view column,
                               StatementForm form) {
  std::vector<std::string> conditions{"true"};
  id_conditions(filter, column, conditions);
  std::vector<std::string> codes;
  code_conditions(filter, codes);
  for (std::string& code : codes)
    conditions.push_back(priority_condition(filter, column, std::move(code), form));
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

std::string match_group_condition(const ResultsFilter& filter) {
  std::vector<std::string> conditions{"true"};
  id_conditions(filter, "group_id", conditions);
  code_conditions(filter, conditions);
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

}  // namespace pelcro::results
