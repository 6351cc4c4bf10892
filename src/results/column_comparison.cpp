/*
 * Builds the evidence shown for one compared column, either for a pair of item rows
 * (compare_rule_column) or for a balance of totals (compare_balance). Both take the rule from the
 * match plan and the numeric outcome from a stored result, and restate them as typed values,
 * units, tolerance and reason; the outcome itself is not computed again here. Cells arrive as text
 * and are given types by window_value, while side_rule and amount_as_read look up what each side's
 * unit and sign rested on. Plan positions or scales that contradict each other come back as a
 * ComparisonFault.
 */
#include "results/column_comparison.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/expected.hpp"
#include "values/time.hpp"

namespace pelcro::results {

namespace {

// The enumerators' values are positions in the per-side unit and sign arrays, so renumbering Side
// would swap or overrun them.
std::size_t index_of(Side side) { return static_cast<std::size_t>(side); }

// Covers both ways of having no value: an empty optional when there is no row, and monostate when
// the row's cell is null.
bool is_null_or_absent(const std::optional<CellValue>& value) {
  return !value || std::holds_alternative<std::monostate>(*value);
}

// The kind of source counts as well as the text: a fixed "kg" and a column holding "kg" do not
// agree. Two columns must share both name and value, and two without a value agree when their
// names do.
bool units_agree(const SideUnit& left, const SideUnit& right) {
  if (left.index() != right.index()) return false;
  if (const auto* fixed = std::get_if<side_units::Fixed>(&left)) {
    return fixed->unit == std::get<side_units::Fixed>(right).unit;
  }
  if (const auto* column = std::get_if<side_units::Column>(&left)) {
    const auto& other = std::get<side_units::Column>(right);
    return column->name == other.name && column->value == other.value;
  }
  return true;
}

// The unit text a unit gives a tolerance lookup: a fixed unit's text or a column unit's value.
std::optional<std::string_view> unit_text(const std::optional<SideUnit>& unit) {
  if (!unit) return std::nullopt;
  if (const auto* fixed = std::get_if<side_units::Fixed>(&*unit)) return fixed->unit;
  if (const auto* column = std::get_if<side_units::Column>(&*unit)) {
    if (column->value) return *column->value;
  }
  return std::nullopt;
}

// A window is expressed as an absolute bound in whole days: 3 days on column "paid" gives the
// bound 3 at scale 0 under the rule "paid.window".
AppliedTolerance window_tolerance(const run::Compared& compared, std::uint32_t days,
                                  Governed governed) {
  return AppliedTolerance{
      .bounds = run::Bounds{.absolute = Decimal{days, 0}, .relative = std::nullopt},
      .rule = compared.name + ".window",
      .governed = governed};
}

// Needs compared.tolerance to be set and the lookup to yield bounds, as both are dereferenced
// without a test.
AppliedTolerance unit_tolerance(const run::Compared& compared, std::optional<std::string_view> unit,
                                Governed governed) {
  run::GoverningBounds found = by_unit_key(compared, unit);
  return AppliedTolerance{
      .bounds = *found.bounds, .rule = std::move(found.rule_key), .governed = governed};
}

// The name of the first qualifying column of the column's comparison group, else its own.
std::expected<std::string, ComparisonFault> qualifier_name(const run::MatchPlan& plan,
                                                           const run::Compared& compared) {
  if (!compared.group) return compared.name;
  // Group and column positions come from the plan, so each is tested against its list before use
  // and a bad one is reported as a fault.
  if (*compared.group >= plan.groups.size()) {
    return std::unexpected(
        ComparisonFault{fmt::format("column {} names comparison group {} of a plan with {}",
                                    compared.name, *compared.group, plan.groups.size())});
  }
  const run::GroupPlan& group = plan.groups[*compared.group];
  if (group.qualifying.empty()) return compared.name;
  const std::uint64_t position = group.qualifying.front();
  if (position >= plan.compared.size()) {
    return std::unexpected(ComparisonFault{
        fmt::format("comparison group {} names compared column {} of a plan with {}", group.name,
                    position, plan.compared.size())});
  }
  return plan.compared[position].name;
}

// Translates the stored outcome code into a reason. No result at all means the column was equal,
// and so does a code outside 1 to 6.
std::expected<Why, ComparisonFault> why_of(const run::MatchPlan& plan,
                                           const run::Compared& compared,
                                           const ColumnResult* result,
                                           const std::optional<CellValue>& left) {
  if (result == nullptr) return whys::Equal{};
  switch (result->outcome) {
    case 1: return whys::WithinTolerance{};
    case 2:
    case 3:
    case 6: return whys::Differs{};
    case 4: {
      auto name = qualifier_name(plan, compared);
      if (!name) return forward_error(name);
      return whys::Qualifier{std::move(*name)};
    }
    // Names the side that does hold a value: with the left null or absent, that is the right.
    case 5: return whys::OneSided{is_null_or_absent(left) ? Side::right : Side::left};
    default: return whys::Equal{};
  }
}

// units, brought from `from` to the larger scale `to`; none when that leaves DECIMAL(38, s).
std::optional<Decimal> widened(Int128 units, std::uint8_t from, std::uint8_t to) {
  // Going from scale 2 to 3 turns 1250 units into 12500, the same 12.50 with one more digit.
  auto d = rescale(Decimal{units, from}, to);
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace

Governed governed_state(std::uint8_t stored) {
  if (stored == 1) return Governed::one;
  if (stored == 2) return Governed::two;
  return Governed::other;
}

// Gives a cell the type its column's kind declares. A null cell becomes monostate, and text that
// does not parse as that kind is kept as text, so the reader still sees what was there.
CellValue window_value(run::Kind::Variant kind, const std::optional<std::string>& cell) {
  if (!cell) return std::monostate{};
  switch (kind) {
    case run::Kind::Variant::text: return *cell;
    case run::Kind::Variant::decimal: {
      auto d = parse_decimal(*cell);
      if (d) return *d;
      return *cell;
    }
    case run::Kind::Variant::date: {
      // parse_day reads exactly "YYYY-MM-DD" with a day that exists in its month.
      auto day = parse_day(*cell);
      // The length test keeps a cell with anything beyond the ten characters, such as a time of
      // day, as text.
      if (day && cell->size() == 10) return CellDate{static_cast<std::int32_t>(day->days)};
      return *cell;
    }
  }
  return *cell;
}

// Gives none exactly when the column has no unit rule, which lets compare_rule_column dereference
// the outcome once it has seen compared.unit.
std::optional<SideUnit> side_rule(const run::Compared& compared, Side side, const ItemRow* item) {
  if (!compared.unit) return std::nullopt;
  const run::UnitSource& source = (*compared.unit)[index_of(side)];
  if (std::holds_alternative<run::UnitSource::Single>(source.value)) return side_units::Single{};
  if (const auto* fixed = std::get_if<run::UnitSource::Fixed>(&source.value))
    return side_units::Fixed{fixed->unit};
  // Single and Fixed are dealt with above; std::get would throw for any alternative but Column.
  const auto& column = std::get<run::UnitSource::Column>(source.value);
  return side_units::Column{column.name, cell_of(item, column.column)};
}

// Recovers the amount as it stood before its sign was taken from a direction column. There is none
// to give unless this side's sign comes from such a column, the row exists and its original cell
// parses as a decimal.
std::optional<AmountAsRead> amount_as_read(const run::Compared& compared, Side side,
                                           const ItemRow* item) {
  if (!compared.sign || item == nullptr) return std::nullopt;
  const auto* direction =
      std::get_if<run::SignSource::Direction>(&(*compared.sign)[index_of(side)].value);
  if (direction == nullptr) return std::nullopt;
  const std::string& column = side == Side::left ? compared.left : compared.right;
  // For a column "amt" the original amount is read from "amt__orig".
  const std::optional<std::string> original = cell_of(item, column + "__orig");
  if (!original) return std::nullopt;
  auto amount = parse_decimal(*original);
  if (!amount) return std::nullopt;
  const std::optional<std::string> cell = cell_of(item, direction->column);
  // A null direction cell is reported as null rather than dropping the amount, so the missing
  // direction stays visible.
  return AmountAsRead{.amount = *amount,
                      .direction_column = direction->column,
                      .direction = cell ? CellValue(*cell) : CellValue(std::monostate{})};
}

// compared.tolerance must be set; it is dereferenced here without a test.
run::GoverningBounds by_unit_key(const run::Compared& compared,
                                 std::optional<std::string_view> unit) {
  return run::governing_bounds(*compared.tolerance, unit);
}

std::expected<ColumnComparison, ComparisonFault> compare_rule_column(const run::MatchPlan& plan,
                                                                     const run::Compared& compared,
                                                                     const ColumnResult* result,
                                                                     const ItemRow* left,
                                                                     const ItemRow* right) {
  ColumnComparison out;
  out.column = compared.name;
  const run::Kind& left_kind = compared.kind[0];
  const run::Kind& right_kind = compared.kind[1];
  // Without a row out.left stays empty, whereas a row with a null cell sets it to monostate.
  if (left != nullptr) out.left = window_value(left_kind.variant, cell_of(left, compared.left));
  if (right != nullptr)
    out.right = window_value(right_kind.variant, cell_of(right, compared.right));

  // Read ahead of the block below because the tolerance lookup further down also needs it.
  const std::optional<SideUnit> left_unit = side_rule(compared, Side::left, left);
  if (compared.unit) {
    const std::optional<SideUnit> right_unit = side_rule(compared, Side::right, right);
    // Outcome 3 overrides the comparison of units: agree is then false even if both sides read
    // alike here.
    const bool differs_in_unit = result != nullptr && result->outcome == 3;
    out.units = UnitsEvidence{.left = *left_unit,
                              .right = *right_unit,
                              .agree = !differs_in_unit && units_agree(*left_unit, *right_unit)};
  }

  // Has to follow the filling of out.left, which why_of reads to tell which side is missing for
  // outcome 5.
  auto why = why_of(plan, compared, result, out.left);
  if (!why) return forward_error(why);
  out.why = std::move(*why);

  const Governed governed = result != nullptr ? governed_state(result->governed) : Governed::other;
  // A window takes precedence over a tolerance. With neither, out.tolerance is left unset.
  if (compared.window) {
    out.tolerance = window_tolerance(compared, *compared.window, governed);
  } else if (compared.tolerance) {
    // The bounds are looked up by the left side's unit; the right side's unit plays no part.
    out.tolerance = unit_tolerance(compared, unit_text(left_unit), governed);
  }

  if (compared.sign) {
    SignsEvidence signs{amount_as_read(compared, Side::left, left),
                        amount_as_read(compared, Side::right, right)};
    // Signs are kept when at least one side's original amount could be read.
    if (signs.left || signs.right) out.signs = std::move(signs);
  }

  out.left_scale = left_kind.scale;
  out.right_scale = right_kind.scale;
  const bool both_decimal = left_kind.variant == run::Kind::Variant::decimal &&
                            right_kind.variant == run::Kind::Variant::decimal;
  // Scales 2 and 4 are compared at 4, the larger, so that neither side loses digits.
  if (both_decimal) out.compared_scale = std::max(left_kind.scale, right_kind.scale);

  // A stored delta needs both its units and its scale. With no result the sides are equal, so the
  // delta is zero, but only where both cells really parsed as decimals.
  if (result != nullptr) {
    if (result->delta && result->delta_scale)
      out.delta = Decimal{*result->delta, *result->delta_scale};
  } else if (both_decimal && out.left && out.right && std::holds_alternative<Decimal>(*out.left) &&
             std::holds_alternative<Decimal>(*out.right)) {
    // Kind scales may pass 38; the zero keeps the scale as declared, as the plan states it.
    out.delta = Decimal{0, *out.compared_scale};
  }
  return out;
}

// Checks the balance's scales before building anything from them, then mirrors compare_rule_column
// for totals. side selects whose unit rule is reported.
std::expected<BalanceComparison, ComparisonFault> compare_balance(const run::Compared& compared,
                                                                  const MeasureBalance& balance,
                                                                  Side side) {
  const std::uint8_t scale = balance.scale;
  if (scale > kDecimalPrecision) {
    return std::unexpected(ComparisonFault{fmt::format(
        "its balance of {} is at scale {}, above DECIMAL(38, s)", balance.column, scale)});
  }
  // Guards the widening below, which goes only towards a larger scale.
  if (scale < balance.left_scale || scale < balance.right_scale) {
    return std::unexpected(ComparisonFault{
        fmt::format("its balance of {} is at scale {}, below its totals' scales {} and {}",
                    balance.column, scale, balance.left_scale, balance.right_scale)});
  }
  // Brings both totals to one scale: with scales 2 and 3, a left total of 1250 units becomes 12500
  // and can be set beside the right one directly.
  const std::optional<Decimal> left_total = widened(balance.left_total, balance.left_scale, scale);
  const std::optional<Decimal> right_total =
      widened(balance.right_total, balance.right_scale, scale);
  if (!left_total || !right_total) {
    return std::unexpected(ComparisonFault{fmt::format(
        "its balance of {} has a total that does not fit DECIMAL(38, {})", balance.column, scale)});
  }
  const std::uint8_t comparison_scale = std::max(balance.left_scale, balance.right_scale);
  // All three totals stand at the balance's scale, so the first one tested is the one named.
  if (scale != comparison_scale) {
    return std::unexpected(ComparisonFault{
        fmt::format("{} is at scale {}; a balance's totals are all at its comparison scale, {}",
                    "left_total", scale, comparison_scale),
        false});
  }

  BalanceComparison out;
  out.column = balance.column;
  out.left_total = *left_total;
  out.right_total = *right_total;
  // A balance without a stored nett shows as zero at its scale.
  out.nett = Decimal{balance.nett.value_or(0), scale};
  // Outcomes 0 and 1 are the codes why_of reads as equal and within tolerance; every other code is
  // outside.
  out.within = balance.outcome == 0 || balance.outcome == 1;
  out.comparison_scale = comparison_scale;

  const Governed governed = governed_state(balance.governed);
  const std::optional<std::string_view> unit =
      balance.unit ? std::optional<std::string_view>(*balance.unit) : std::nullopt;
  if (compared.window) {
    out.tolerance = window_tolerance(compared, *compared.window, governed);
  } else if (compared.tolerance) {
    out.tolerance = unit_tolerance(compared, unit, governed);
  } else {
    // With neither window nor tolerance the bounds stay empty, the rule is the column's own name
    // and the stored governed value is not used.
    out.tolerance =
        AppliedTolerance{.bounds = {}, .rule = compared.name, .governed = Governed::other};
  }

  // Single stands unless this side's rule is a fixed unit or a column.
  out.unit = side_units::Single{};
  if (compared.unit) {
    const run::UnitSource& source = (*compared.unit)[index_of(side)];
    if (const auto* fixed = std::get_if<run::UnitSource::Fixed>(&source.value)) {
      out.unit = side_units::Fixed{fixed->unit};
    } else if (const auto* column = std::get_if<run::UnitSource::Column>(&source.value)) {
      // There is no item row here, so the column's value is the unit stored with the balance.
      out.unit = side_units::Column{column->name, balance.unit};
    }
  }
  return out;
}

}  // namespace pelcro::results
