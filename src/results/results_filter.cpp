#include "results/results_filter.hpp"

#include <fmt/format.h>

#include <vector>

#include "results/results_access.hpp"

namespace pelcro::results {

namespace {

// The conditions on ids alone, on `column`, in the filter's order.
void id_conditions(const ResultsFilter& filter, std::string_view column, std::vector<std::string>& out) {
  if (filter.single) out.push_back(fmt::format("{} = {}", column, *filter.single));
  if (filter.ids) {
    out.push_back(filter.ids->empty() ? std::string("false") : fmt::format("{} IN ({})", column, join_ids(*filter.ids)));
  }
  if (filter.range) {
    out.push_back(fmt::format("{} >= {} AND {} < {}", column, filter.range->first, column, filter.range->second));
  }
}

std::string joined(const std::vector<std::string>& conditions) {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i != 0) out += " AND ";
    out += conditions[i];
  }
  return out;
}

// "{column} IN (SELECT group_id FROM match_group WHERE …primary_priority {op} {code})". The
// bounded form repeats the id conditions on match_group's own group_id, so the sub-select
// reads the filter's groups only instead of the whole table; the outer conditions hold the
// same ids, so the rows are the same.
std::string priority_condition(const ResultsFilter& filter, std::string_view column, std::string_view op,
                               std::uint8_t code, StatementForm form) {
  std::vector<std::string> inner;
  if (form == StatementForm::bounded) id_conditions(filter, "group_id", inner);
  inner.push_back(fmt::format("primary_priority {} {}", op, static_cast<unsigned>(code)));
  return fmt::format("{} IN (SELECT group_id FROM match_group WHERE {})", column, joined(inner));
}

}  // namespace

std::string results_filter_sql(const ResultsFilter& filter, std::string_view column, StatementForm form) {
  std::vector<std::string> conditions{"true"};
  id_conditions(filter, column, conditions);
  if (filter.priority) conditions.push_back(priority_condition(filter, column, "=", *filter.priority, form));
  if (filter.priority_not) {
    conditions.push_back(priority_condition(filter, column, "<>", *filter.priority_not, form));
  }
  return joined(conditions);
}

}  // namespace pelcro::results
