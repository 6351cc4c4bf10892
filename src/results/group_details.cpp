/*
 * Adds detail to page groups that already hold their match rows. Each reader runs one statement
 * narrowed by the caller's filter and attaches a decoded row through group_of, which leaves the
 * groups map the only state they share. page_columns turns a plan into the ordered column list
 * that read_item_values both selects and uses to name the cells it gets back. That last reader
 * also consults the groups' members and column results, so both have to be loaded before it runs.
 */
#include "results/group_details.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/expected.hpp"

namespace pelcro::results {

namespace {

constexpr std::string_view kCarriedSql =
    "SELECT group_id, side, \"column\", state, value FROM group_carried WHERE {}\n"
    "       ORDER BY group_id, side, \"column\"";
constexpr std::string_view kSupersessionSql =
    "SELECT group_id, kind, reference FROM supersession_item WHERE {} ORDER BY group_id";
constexpr std::string_view kExcludedSql =
    "SELECT group_id, filter FROM excluded_item WHERE {} ORDER BY group_id";
// The three fixed columns come first, so the cells asked for start at index 3. The order by rid
// matters: the reader keeps the first line it sees of a group.
constexpr std::string_view kItemValuesSql =
    "SELECT m.group_id, m.rid, m.\"row\"{} FROM match_member m JOIN {} p ON p.__plc_row = "
    "m.\"row\"\n"
    "       WHERE m.side = {} AND m.role <> 'excluded' AND {}{} ORDER BY m.group_id, m.rid";

// Keeps the order of first appearance, so a column that is both a key part and a compared column
// is selected once, at the key's place.
void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The condition that keeps the join to the prepared rows a group's row is built from on `side`:
// each group's first line there and every row its column results name (a side without any keeps
// none, as the join would), between the lowest and the highest of them and named one by one, so
// that neither the scan nor the join reads the other lines of a group of thousands, and groups
// named by an id list, which can lie anywhere in the run, cost only their own rows.
std::string row_bound(const PageGroups& groups, std::uint8_t side) {
  std::vector<std::int64_t> rows;
  for (const auto& [id, group] : groups) {
    // Takes the first match in the order the members are held, which has to be rid order within a
    // side for this to be the same line the statement returns first.
    const auto first = std::find_if(group.members.begin(), group.members.end(), [&](const auto& m) {
      return m.side == side && m.role != "excluded";
    });
    if (first == group.members.end()) continue;
    rows.push_back(first->row);
    for (const ColumnResult& result : group.results) {
      // A result's row is added without asking which side it lies on; the statement's own side and
      // group conditions drop a number that does not belong.
      if (result.item_row) rows.push_back(*result.item_row);
    }
  }
  // Without this return, front() and back() below would be called on an empty vector.
  if (rows.empty()) return " AND false";
  // Sorting serves both unique, which only removes neighbours, and the bounds: rows 7, 3, 7 become
  // 3, 7, giving >= 3, <= 7 and a list of those two.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const std::string named = join_ids(rows);
  return fmt::format(
      " AND p.__plc_row >= {} AND p.__plc_row <= {} AND p.__plc_row IN ({}) AND "
      "m.\"row\" IN ({})",
      rows.front(), rows.back(), named, named);
}

bool named_by_a_result(const PageGroup& group, std::int64_t row) {
  return std::any_of(group.results.begin(), group.results.end(),
                     [&](const ColumnResult& r) { return r.item_row && *r.item_row == row; });
}

}  // namespace

std::vector<std::string> page_columns(const run::MatchPlan& plan, std::uint8_t side) {
  std::vector<std::string> names;
  for (const run::KeyPart& k : plan.keys) add_once(names, side == 0 ? k.left : k.right);
  for (const run::Compared& c : plan.compared) {
    const std::string& column = side == 0 ? c.left : c.right;
    add_once(names, column);
    if (c.unit) {
      if (const auto* unit = std::get_if<run::UnitSource::Column>(&(*c.unit)[side].value)) {
        add_once(names, unit->column);
      }
    }
    if (c.sign) {
      if (const auto* sign = std::get_if<run::SignSource::Direction>(&(*c.sign)[side].value)) {
        // For a compared column "amount" signed by "dc", the list gains "amount", "dc" and
        // "amount__orig", unless already present.
        add_once(names, sign->column);
        add_once(names, column + "__orig");
      }
    }
  }
  for (const std::string& carried : plan.carry[side]) add_once(names, carried);
  return names;
}

PageColumns page_columns(const run::MatchPlan& plan) {
  return {page_columns(plan, 0), page_columns(plan, 1)};
}

Read<void> read_group_carried(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                              StatementForm form) {
  return read_rows(file, fmt::format(kCarriedSql, results_filter_sql(filter, "group_id", form)),
                   [&](DuckDbRow& row) {
                     GroupCarried carried = read_group_carried_row(row);
                     if (!row.ok()) return;
                     if (PageGroup* group = group_of(groups, carried.group_id))
                       group->carried.push_back(std::move(carried));
                   });
}

Read<void> read_supersession_items(ResultsFile& file, const ResultsFilter& filter,
                                   PageGroups& groups, StatementForm form) {
  return read_rows(file,
                   fmt::format(kSupersessionSql, results_filter_sql(filter, "group_id", form)),
                   [&](DuckDbRow& row) {
                     SupersessionItem item = read_supersession_item(row);
                     if (!row.ok()) return;
                     if (PageGroup* group = group_of(groups, item.group_id)) {
                       group->supersession.push_back(std::move(item));
                     }
                   });
}

Read<void> read_excluded_items(ResultsFile& file, const ResultsFilter& filter, PageGroups& groups,
                               StatementForm form) {
  return read_rows(file, fmt::format(kExcludedSql, results_filter_sql(filter, "group_id", form)),
                   [&](DuckDbRow& row) {
                     const std::int64_t group_id = row.i64(0);
                     const std::int32_t excluding = row.i32(1);
                     if (!row.ok()) return;
                     if (PageGroup* group = group_of(groups, group_id))
                       group->excluded_filter = excluding;
                   });
}

Read<void> read_item_values(ResultsFile& file, const ResultsFilter& filter, std::uint8_t side,
                            const std::vector<std::string>& columns, PageGroups& groups,
                            StatementForm form) {
  std::string casts;
  for (const std::string& column : columns) {
    auto quoted = quote_ident(column);
    if (!quoted) return forward_error(quoted);
    // Each cast brings its own leading comma, so an empty column list still leaves a valid
    // statement.
    casts += fmt::format(", CAST(p.{} AS VARCHAR)", *quoted);
  }
  const std::string sql =
      fmt::format(kItemValuesSql, casts, side == 0 ? "prepared_left" : "prepared_right",
                  static_cast<unsigned>(side), results_filter_sql(filter, "m.group_id", form),
                  form == StatementForm::bounded ? row_bound(groups, side) : std::string());
  return read_rows(file, sql, [&](DuckDbRow& row) {
    ItemRow values;
    for (std::size_t i = 0; i < columns.size(); ++i)
      values.emplace(columns[i], row.opt_text(3 + i));
    const std::int64_t group_id = row.i64(0);
    // The rid is read only so that the check of row.ok() below covers it too; its value is not
    // needed.
    row.u64(1);
    const std::int64_t line = row.i64(2);
    if (!row.ok()) return;
    PageGroup* group = group_of(groups, group_id);
    if (group == nullptr) return;
    SideItems& items = group->items[side];
    if (items.empty() || named_by_a_result(*group, line))
      items.insert_or_assign(line, std::move(values));
  });
}

}  // namespace pelcro::results
