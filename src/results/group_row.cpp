/*
 * Turns one page group into a GroupRow. One item is picked to speak for each side, the keys and
 * compared columns are read from those items, and the balances are laid out from the group's
 * stored totals. Unless the group is matched, these results are gathered as evidence and its
 * reasons are derived from that. The evidence points at the comparisons instead of copying them,
 * so they may be moved into the row only after the derivation. No state is kept between calls, and
 * the first failure is returned in place of a row.
 */
#include "results/group_row.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/expected.hpp"
#include "results/results_access.hpp"

namespace pelcro::results {

namespace {

// The primary_priority of a matched group, for which no evidence is gathered and no reasons are
// derived.
constexpr std::uint8_t kMatched = 15;

bool is_excluded(const MatchMember& m) { return m.role == "excluded"; }

// How many members `side` has, or, with `lines`, how many of them a filter did not exclude.
std::uint64_t side_count(const PageGroup& g, std::uint8_t side, bool lines) {
  // A counting page holds only a few of the members, so its totals must win: counting the vector
  // there could give 2 for a side of thousands.
  if (g.counted) return lines ? g.counted->lines[side] : g.counted->members[side];
  return static_cast<std::uint64_t>(std::count_if(
      g.members.begin(), g.members.end(),
      [&](const MatchMember& m) { return m.side == side && !(lines && is_excluded(m)); }));
}

// The first member of the side that a filter did not exclude.
const MatchMember* first_line(const PageGroup& g, std::uint8_t side) {
  // Goes by the order of g.members, so the choice depends on the page delivering them sorted. A
  // side that is empty or holds only excluded members gives null.
  for (const MatchMember& m : g.members) {
    if (m.side == side && !is_excluded(m)) return &m;
  }
  return nullptr;
}

// Null when the page holds no item for that row, which callers pass on as an absent item instead
// of failing. The side indexes g.items and must be 0 or 1.
const ItemRow* item_at(const PageGroup& g, std::uint8_t side, std::int64_t row) {
  const auto found = g.items[side].find(row);
  return found == g.items[side].end() ? nullptr : &found->second;
}

// The items speaking for each side: the row of each side's first line, when it was read.
struct SpeakingItems {
  std::array<const ItemRow*, 2> row{nullptr, nullptr};
  std::uint8_t key_side = 0;  // left when the left item was found, else right
};

SpeakingItems speaking_items(const PageGroup& g) {
  SpeakingItems items;
  for (std::uint8_t side = 0; side < 2; ++side) {
    if (const MatchMember* m = first_line(g, side)) items.row[side] = item_at(g, side, m->row);
  }
  // This says 1 even when neither item was found, so row[key_side] can still be null.
  items.key_side = items.row[0] != nullptr ? 0 : 1;
  return items;
}

// A key part can have a different column name on each side, so the name must be taken for the same
// side as the item it is looked up in.
const std::string& side_column(const run::KeyPart& k, std::uint8_t side) {
  return side == 0 ? k.left : k.right;
}

// The first result with the name wins. Null means that none was stored for the column, and the
// comparison still runs with it.
const ColumnResult* result_for(const PageGroup& g, const std::string& column) {
  for (const ColumnResult& r : g.results) {
    if (r.column == column) return &r;
  }
  return nullptr;
}

// Only an inconsistency is tied to the group id; the text of another fault becomes the message as
// it stands.
CoreError fault_error(std::int64_t group_id, ComparisonFault fault) {
  if (fault.inconsistent) return inconsistent_group(group_id, fault.text);
  return results_message(std::move(fault.text));
}

// The compared columns of the group, each with its position in the plan.
struct ComparedColumns {
  // The two vectors run in parallel: positions[i] is the index in plan.compared of columns[i]. The
  // indexes part once a column is skipped: with plan column 0 left out, columns[0] has position 1.
  std::vector<ColumnComparison> columns;
  std::vector<std::size_t> positions;
};

// Appends to both vectors, or to neither on a fault, which keeps them in step. The position is
// used unchecked and must lie within plan.compared.
std::expected<void, CoreError> add_column(ComparedColumns& out, const run::MatchPlan& plan,
                                          std::size_t position, const ColumnResult* result,
                                          const ItemRow* left, const ItemRow* right,
                                          std::int64_t group_id) {
  auto c = compare_rule_column(plan, plan.compared[position], result, left, right);
  if (!c) return std::unexpected(fault_error(group_id, std::move(c.error())));
  out.columns.push_back(std::move(*c));
  out.positions.push_back(position);
  return {};
}

// Columns a grouped plan does not compare item by item on the grouping side: its measures and
// the names of the unit columns the measures declare for that side.
std::expected<std::vector<bool>, CoreError> grouping_skips(const run::MatchPlan& plan,
                                                           std::int64_t group_id) {
  // Read without a test, so this may be called only for a plan that has a grouping.
  const run::GroupingPlan& grouping = *plan.grouping;
  const auto g = static_cast<std::size_t>(grouping.side);
  std::vector<bool> skip(plan.compared.size(), false);
  std::vector<const std::string*> unit_names;
  for (std::uint64_t measure : grouping.measures) {
    // The measure is a position taken from the plan and indexes two vectors below. With 3 compared
    // columns, 0 to 2 pass and 3 is refused.
    if (measure >= plan.compared.size()) {
      return std::unexpected(inconsistent_group(
          group_id, fmt::format("the grouping names measure {} of a plan with {} compared columns",
                                measure, plan.compared.size())));
    }
    skip[measure] = true;
    const run::Compared& m = plan.compared[measure];
    if (!m.unit) continue;
    // Only a unit read from a column on the grouping side gives a name to skip; a unit from
    // another kind of source adds nothing.
    if (const auto* column = std::get_if<run::UnitSource::Column>(&(*m.unit)[g].value)) {
      unit_names.push_back(&column->name);
    }
  }
  // Names are matched in a second pass because a unit column may stand before its measure: if
  // column 0 holds the unit of measure 1, its name is known only once the measures have been read.
  for (std::size_t i = 0; i < plan.compared.size(); ++i) {
    for (const std::string* name : unit_names) {
      if (plan.compared[i].name == *name) skip[i] = true;
    }
  }
  return skip;
}

// An empty result is not a fault. Without a grouping only a group of one item on each side is
// compared, so one left against two right gives no columns; with a grouping each side needs at
// least one item.
std::expected<ComparedColumns, CoreError> compare_columns(const run::MatchPlan& plan,
                                                          const PageGroup& g,
                                                          const SpeakingItems& items) {
  ComparedColumns out;
  const MatchGroup& mg = g.group;
  if (!plan.grouping) {
    if (mg.items_left != 1 || mg.items_right != 1) return out;
    for (std::size_t i = 0; i < plan.compared.size(); ++i) {
      auto added = add_column(out, plan, i, result_for(g, plan.compared[i].name), items.row[0],
                              items.row[1], mg.group_id);
      if (!added) return forward_error(added);
    }
    return out;
  }
  if (mg.items_left <= 0 || mg.items_right <= 0) return out;
  auto skip = grouping_skips(plan, mg.group_id);
  if (!skip) return forward_error(skip);
  const auto g_side = static_cast<std::uint8_t>(plan.grouping->side);
  const MatchMember* first = first_line(g, g_side);
  for (std::size_t i = 0; i < plan.compared.size(); ++i) {
    if ((*skip)[i]) continue;
    const ColumnResult* result = result_for(g, plan.compared[i].name);
    const ItemRow* grouped = nullptr;
    // A result that names its item row is compared with that item, so the values belong to the
    // result. If the page did not read that row the item is null; the first line is used only when
    // no row is named.
    if (result != nullptr && result->item_row) {
      grouped = item_at(g, g_side, *result->item_row);
    } else if (first != nullptr) {
      grouped = item_at(g, g_side, first->row);
    }
    // Only the grouping side's item changes from column to column; the opposite side keeps its
    // speaking item throughout.
    const ItemRow* left = g_side == 0 ? grouped : items.row[0];
    const ItemRow* right = g_side == 1 ? grouped : items.row[1];
    auto added = add_column(out, plan, i, result, left, right, mg.group_id);
    if (!added) return forward_error(added);
  }
  return out;
}

std::expected<std::vector<BalanceComparison>, CoreError> compare_balances(
    const run::MatchPlan& plan, const PageGroup& g) {
  std::vector<BalanceComparison> out;
  const Side side = plan.grouping ? plan.grouping->side : Side::left;
  for (const MeasureBalance& b : g.balances) {
    const auto compared = std::find_if(plan.compared.begin(), plan.compared.end(),
                                       [&](const run::Compared& c) { return c.name == b.column; });
    // A balance for a column the plan does not compare is dropped silently, so the output keeps
    // the stored order but can be shorter than g.balances.
    if (compared == plan.compared.end()) continue;
    auto balance = compare_balance(*compared, b, side);
    if (!balance) return std::unexpected(fault_error(g.group.group_id, std::move(balance.error())));
    out.push_back(std::move(*balance));
  }
  return out;
}

std::optional<std::string> excluding_filter(const run::RunRecord& record,
                                            std::optional<std::int32_t> filter) {
  // A negative index counts as no filter. It has to be caught before the cast below, which would
  // turn -1 into 4294967295.
  if (!filter || *filter < 0) return std::nullopt;
  for (const run::ExcludedFigure& figure : record.excluded) {
    for (const run::FilterCount& count : figure.filters) {
      if (count.index == static_cast<std::uint32_t>(*filter))
        return count.input + ": " + count.fails;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> member_bucket(const run::RunRecord& record,
                                                                 const PageGroup& g) {
  for (const MatchMember& m : g.members) {
    // A bucket that is negative or past the end of its side's list does not end the search, so a
    // later member can still supply one. With 2 buckets on the side, 0 and 1 resolve and 2 is
    // passed over.
    if (!m.bucket || *m.bucket < 0) continue;
    const auto& buckets = record.buckets[m.side];
    if (static_cast<std::size_t>(*m.bucket) >= buckets.size()) continue;
    const run::BucketRef& ref = buckets[static_cast<std::size_t>(*m.bucket)];
    return std::pair{ref.rule, ref.bucket};
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, CellValue>> unresolved_reference(const run::MatchPlan& plan,
                                                                      const PageGroup& g) {
  // The side is taken from the first member below, which must therefore exist.
  if (g.members.empty()) return std::nullopt;
  for (const SupersessionItem& item : g.supersession) {
    // The first unresolved item settles the answer: if the plan declares no supersession for the
    // side, later items are not tried. An item without a reference still gives a pair, with a
    // default CellValue in it.
    if (item.kind != "unresolved") continue;
    const auto side = static_cast<Side>(g.members.front().side);
    for (const run::SupersessionPlan& p : plan.supersession) {
      if (p.side != side) continue;
      return std::pair{p.refers, item.reference ? CellValue(*item.reference) : CellValue{}};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The first contested or cycle item in stored order decides; items of other kinds are passed over.
std::optional<reasons::Conflict> supersession_conflict(const PageGroup& g) {
  for (const SupersessionItem& item : g.supersession) {
    if (item.kind == "contested") return reasons::Conflict::contested;
    if (item.kind == "cycle") return reasons::Conflict::cycle;
  }
  return std::nullopt;
}

std::expected<std::optional<std::pair<std::string, Side>>, CoreError> one_sided_group(
    const run::MatchPlan& plan, const ComparedColumns& compared, std::int64_t group_id) {
  // One-sided columns that belong to no comparison group are passed over, so the first one with a
  // group is reported. The index runs over the compared columns and must go through positions to
  // reach the plan's column.
  for (std::size_t i = 0; i < compared.columns.size(); ++i) {
    const auto* one_sided = std::get_if<whys::OneSided>(&compared.columns[i].why);
    if (one_sided == nullptr) continue;
    const run::Compared& c = plan.compared[compared.positions[i]];
    if (!c.group) continue;
    if (*c.group >= plan.groups.size()) {
      return std::unexpected(inconsistent_group(
          group_id, fmt::format("column {} names comparison group {} of a plan with {}", c.name,
                                *c.group, plan.groups.size())));
    }
    return std::pair{plan.groups[*c.group].name, one_sided->side};
  }
  return std::nullopt;
}

std::expected<GroupEvidence, CoreError> gather_evidence(
    const run::MatchPlan& plan, const run::RunRecord& record, const PageGroup& g,
    const SpeakingItems& items, const ComparedColumns& compared,
    const std::vector<BalanceComparison>& balances) {
  const MatchGroup& mg = g.group;
  GroupEvidence e;
  e.group_id = mg.group_id;
  e.filter = excluding_filter(record, g.excluded_filter);
  e.bucket = member_bucket(record, g);
  e.unresolved = unresolved_reference(plan, g);
  auto one_sided = one_sided_group(plan, compared, mg.group_id);
  if (!one_sided) return forward_error(one_sided);
  e.one_sided_group = std::move(*one_sided);
  e.columns = &compared.columns;
  e.balances = &balances;
  if (mg.kind == "unmatched") {
    // Missing keys can be told only from an item that was read. Without one the list stays empty
    // instead of naming every key.
    if (const ItemRow* key_item = items.row[items.key_side]) {
      for (const run::KeyPart& k : plan.keys) {
        if (!cell_of(key_item, side_column(k, items.key_side))) e.missing_keys.push_back(k.name);
      }
    }
    // What an unmatched item lacks is a counterpart, so the instant comes from the read of the
    // other side: a left item takes the first as-of read marked "right".
    const std::string_view opposite = items.row[0] != nullptr ? "right" : "left";
    for (const run::AsOfRead& read : record.as_of) {
      if (read.side == opposite) {
        e.instant = read.report.instant;
        break;
      }
    }
  }
  // The first capped item supplies the candidate count, and none is set when no item was capped.
  for (const SecondPassItem& item : g.second_pass) {
    if (item.capped) {
      e.candidates = item.candidates;
      break;
    }
  }
  // The group's days are paired with the window of the first key part that has one. If no key part
  // has a window, the evidence gets none even though days are stored.
  if (mg.window_days) {
    for (const run::KeyPart& k : plan.keys) {
      if (k.window) {
        e.window = std::pair{*mg.window_days, *k.window};
        break;
      }
    }
  }
  e.occurrences = mg.occurrences;
  e.conflict = supersession_conflict(g);
  return e;
}

bool has_referral(const PageGroup& g) {
  return std::any_of(g.second_pass.begin(), g.second_pass.end(),
                     [](const SecondPassItem& i) { return i.outcome && *i.outcome == "refer"; });
}

std::vector<CarriedValue> carried_values(const run::MatchPlan& plan, const PageGroup& g,
                                         const SpeakingItems& items) {
  std::vector<CarriedValue> out;
  for (std::uint8_t side = 0; side < 2; ++side) {
    // Excluded members are left out of this count, so a side with three members of which two are
    // excluded is treated as having one line.
    const std::uint64_t lines = side_count(g, side, true);
    if (lines == 0) continue;
    for (const std::string& column : plan.carry[side]) {
      // A single line is the side's speaking item, so its cell is read directly. With two or more
      // lines the value comes from the stored carried rows, and a column without such a row is
      // omitted.
      if (lines == 1) {
        out.push_back(CarriedValue{column, "one", cell_of(items.row[side], column), side});
        continue;
      }
      for (const GroupCarried& c : g.carried) {
        if (c.side == side && c.column == column) {
          out.push_back(CarriedValue{c.column, c.state, c.value, c.side});
          break;
        }
      }
    }
  }
  return out;
}

// Some codes share a word, 1 and 11 both giving "exact", so a word cannot be turned back into its
// code. An unknown code gives none and is not an error.
std::optional<std::string> level_word(std::uint8_t level) {
  switch (level) {
    case 1:
    case 11: return "exact";
    case 2: return "contains";
    case 3: return "similar";
    case 4: return "tokens";
    case 5:
    case 13: return "differs";
    case 12: return "within tolerance";
    case 21: return "same day";
    case 22: return "one day";
    case 23: return "in window";
    case 24: return "outside window";
    case 31: return "excluded";
    default: return std::nullopt;
  }
}

std::optional<std::string> span(const std::optional<std::string>& stored) {
  if (stored && *stored == "0:0") return std::nullopt;
  return stored;
}

CandidateView candidate_view(const SecondPassCandidate& candidate) {
  CandidateView view;
  // Dividing by 1000.0 keeps the fraction: a stored 875 becomes 0.875.
  view.score = candidate.score / 1000.0;
  for (const CandidateContribution& c : candidate.contributions) {
    // Level 31 fills two fields, the word "excluded" and the marker "empty". The similarity is
    // passed on as stored, while the contribution is divided by 1000.
    view.contributions.push_back(ContributionView{
        .field = c.field,
        .level = level_word(c.level),
        .marker = c.level == 31 ? std::optional<std::string>("empty") : std::nullopt,
        .span_left = span(c.span_left),
        .span_right = span(c.span_right),
        .value_left = c.value_left,
        .value_right = c.value_right,
        .contribution = c.contribution / 1000.0,
        .similarity = c.similarity,
        .outside_charset = c.outside_charset,
    });
  }
  return view;
}

}  // namespace

// An unmatched group becomes `other` here, so code that must recognise one has to test the stored
// text, as gather_evidence does.
GroupKind group_kind(std::string_view text) {
  if (text == "exact") return GroupKind::exact;
  if (text == "tolerance") return GroupKind::tolerance;
  if (text == "aggregate") return GroupKind::aggregate;
  if (text == "fuzzy") return GroupKind::fuzzy;
  if (text == "manual") return GroupKind::manual;
  return GroupKind::other;
}

// The comparison is exact, and a text such as "zero_to_one" has no value of its own and becomes
// `other`.
Cardinality cardinality(std::string_view text) {
  if (text == "one_to_one") return Cardinality::one_to_one;
  if (text == "one_to_many") return Cardinality::one_to_many;
  if (text == "many_to_one") return Cardinality::many_to_one;
  if (text == "many_to_many") return Cardinality::many_to_many;
  if (text == "one_to_zero") return Cardinality::one_to_zero;
  return Cardinality::other;
}

std::expected<GroupRow, CoreError> build_group_row(const run::MatchPlan& plan,
                                                   const run::RunRecord& record,
                                                   const PageGroup& g) {
  const MatchGroup& mg = g.group;
  // The helpers use a member's side to index per-side containers, so a side of 2 must be refused
  // before any of them runs.
  for (const MatchMember& m : g.members) {
    if (m.side > 1) {
      return std::unexpected(inconsistent_group(
          mg.group_id,
          fmt::format("a member's side is {}, neither 0 nor 1", static_cast<unsigned>(m.side))));
    }
  }
  const SpeakingItems items = speaking_items(g);

  GroupRow row;
  row.group_id = mg.group_id;
  // All keys come from one side, the left unless its item was not found. Item, column name and
  // kind must use the same key_side, or a cell would be read by the other side's type.
  for (const run::KeyPart& k : plan.keys) {
    const std::optional<std::string> cell =
        cell_of(items.row[items.key_side], side_column(k, items.key_side));
    row.keys.push_back(KeyValue{k.name, window_value(k.kind[items.key_side].variant, cell)});
  }

  auto compared = compare_columns(plan, g, items);
  if (!compared) return forward_error(compared);
  auto balances = compare_balances(plan, g);
  if (!balances) return forward_error(balances);

  if (mg.primary_priority == kMatched) {
    row.standing = standings::Matched{};
  } else {
    auto evidence = gather_evidence(plan, record, g, items, *compared, *balances);
    if (!evidence) return forward_error(evidence);
    auto reasons = derive_reasons(mg, *evidence);
    if (!reasons) return forward_error(reasons);
    // Both a candidate and a "refer" outcome are needed. A group with the outcome but no candidate
    // stands as a break, though row.referred is still set below. The Referred standing has room
    // only for the score, so its reasons are held beside it.
    if (g.candidate && has_referral(g)) {
      row.standing = standings::Referred{g.candidate->score / 1000.0};
      row.held_reasons = std::move(*reasons);
    } else {
      row.standing = standings::Break{std::move(*reasons)};
    }
  }
  row.columns = std::move(compared->columns);
  row.balances = std::move(*balances);
  row.carried = carried_values(plan, g, items);

  row.kind = group_kind(mg.kind);
  row.cardinality = cardinality(mg.cardinality);
  // These counts include excluded members, unlike those used for carried values, and on a counting
  // page they can exceed the size of row.members.
  row.member_count = {side_count(g, 0, false), side_count(g, 1, false)};
  row.members.reserve(g.members.size());
  for (const MatchMember& m : g.members) {
    row.members.push_back(GroupMember{m.role, m.group_id, m.rid, m.side == 1, m.row});
  }
  row.superseded = g.superseded;
  // The candidate is shown whatever the standing, so a matched group can carry one too.
  if (g.candidate) row.candidate = candidate_view(*g.candidate);
  row.referred = has_referral(g);

  // A fuzzy group gets the second-pass method only if the record has second-pass figures;
  // otherwise it falls to the same method text as the other kinds.
  if (mg.kind == "fuzzy" && record.second_pass) {
    const run::SecondPassFigures& figures = *record.second_pass;
    row.method = figures.method;
    row.second_pass = true;
    // Without an accept threshold the pair stays unset, and the refer threshold is not shown
    // alone. Stored values of 850 and 600 become 0.85 and 0.6.
    if (figures.thresholds.accept) {
      row.thresholds =
          std::pair{*figures.thresholds.accept / 1000.0, figures.thresholds.refer / 1000.0};
    }
  } else {
    row.method = "exact-and-tolerance";
  }
  row.reconciliation = record.reconciliation;
  row.engine_version = record.engine_version;
  return row;
}

}  // namespace pelcro::results
