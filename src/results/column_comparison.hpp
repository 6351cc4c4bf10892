#pragma once
// One compared column of a group, and one measure balance, laid out as evidence: both sides'
// values typed by the plan's kinds, the outcome in words, the tolerance that governed (with the
// key it was found under), each side's unit and the amount as read before its sign was applied.
// Nothing here reads a database; values that are not what their kind declares stay text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "results/results_rows.hpp"
#include "run/match_plan.hpp"
#include "run/plan_values.hpp"
#include "values/cell_value.hpp"
#include "values/decimal.hpp"
#include "values/reason.hpp"

namespace pelcro::results {

// The three states of a stored `governed` code, named by the values: 1, 2, any other.
enum class Governed : std::uint8_t { one = 1, two = 2, other = 0 };
Governed governed_state(std::uint8_t stored);

struct AppliedTolerance {
  run::Bounds bounds{};
  std::string rule;  // the key the bounds were found under ("amount.tolerance.by_unit.EUR")
  Governed governed = Governed::other;
  friend bool operator==(const AppliedTolerance&, const AppliedTolerance&) = default;
};

namespace side_units {
struct Single {
  friend bool operator==(const Single&, const Single&) = default;
};
struct Fixed {
  std::string unit{};
  friend bool operator==(const Fixed&, const Fixed&) = default;
};
// The unit source's name, and the item's cell of its column (or the balance's stored unit).
struct Column {
  std::string name{};
  std::optional<std::string> value{};
  friend bool operator==(const Column&, const Column&) = default;
};
}  // namespace side_units

using SideUnit = std::variant<side_units::Single, side_units::Fixed, side_units::Column>;

struct UnitsEvidence {
  SideUnit left{};
  SideUnit right{};
  bool agree = true;
  friend bool operator==(const UnitsEvidence&, const UnitsEvidence&) = default;
};

// An amount as read, before the sign its direction column gives was applied.
struct AmountAsRead {
  Decimal amount{};
  std::string direction_column{};
  CellValue direction{};  // the direction cell as text, or null
  friend bool operator==(const AmountAsRead&, const AmountAsRead&) = default;
};

struct SignsEvidence {
  std::optional<AmountAsRead> left{};
  std::optional<AmountAsRead> right{};
  friend bool operator==(const SignsEvidence&, const SignsEvidence&) = default;
};

namespace whys {
struct Equal {
  friend bool operator==(const Equal&, const Equal&) = default;
};
struct WithinTolerance {
  friend bool operator==(const WithinTolerance&, const WithinTolerance&) = default;
};
struct Differs {
  friend bool operator==(const Differs&, const Differs&) = default;
};
// Only one side holds a value: this one.
struct OneSided {
  Side side = Side::left;
  friend bool operator==(const OneSided&, const OneSided&) = default;
};
// Not compared, because this qualifying column of its comparison group differs.
struct Qualifier {
  std::string column{};
  friend bool operator==(const Qualifier&, const Qualifier&) = default;
};
}  // namespace whys

using Why = std::variant<whys::Equal, whys::WithinTolerance, whys::Differs, whys::OneSided,
                         whys::Qualifier>;

struct ColumnComparison {
  std::string column{};
  Why why{};
  std::optional<CellValue> left{};  // none: that side has no item
  std::optional<CellValue> right{};
  std::optional<Decimal> delta{};
  std::optional<AppliedTolerance> tolerance{};
  std::optional<UnitsEvidence> units{};  // exactly when the column declares units
  std::optional<SignsEvidence> signs{};
  std::optional<std::uint8_t> compared_scale{};  // both sides declared decimal
  std::uint8_t left_scale = 0;
  std::uint8_t right_scale = 0;
  friend bool operator==(const ColumnComparison&, const ColumnComparison&) = default;
};

struct BalanceComparison {
  std::string column{};
  SideUnit unit{};
  AppliedTolerance tolerance{};
  Decimal left_total{};  // the three at the balance's scale
  Decimal right_total{};
  Decimal nett{};
  bool within = false;
  std::uint8_t comparison_scale = 0;
  friend bool operator==(const BalanceComparison&, const BalanceComparison&) = default;
};

// Why evidence could not be laid out: a finished sentence reported as it stands, or (when
// `inconsistent`) a fault of the results or the plan, which the group-row builder reports
// naming the group.
struct ComparisonFault {
  std::string text{};
  bool inconsistent = true;
  friend bool operator==(const ComparisonFault&, const ComparisonFault&) = default;
};

// A cell read as the side's kind declares: null for none; text as it is; a decimal when it
// parses as one; a date for exactly "YYYY-MM-DD" naming a day that exists; else the text.
CellValue window_value(run::Kind::Variant kind, const std::optional<std::string>& cell);

// The compared column of a group: `result` is its column_result row (none: no row), `left` and
// `right` the items speaking for each side (none: that side has no item). Fails only on a plan
// position out of range (its comparison group, or the group's qualifying column).
std::expected<ColumnComparison, ComparisonFault> compare_rule_column(const run::MatchPlan& plan,
                                                                     const run::Compared& compared,
                                                                     const ColumnResult* result,
                                                                     const ItemRow* left,
                                                                     const ItemRow* right);

// The unit of the column on one side; none when the column declares no units. A `column` unit
// takes the item's cell of its column, when there is an item and the cell is not null.
std::optional<SideUnit> side_rule(const run::Compared& compared, Side side, const ItemRow* item);

// The amount as read on one side: only when the column declares signs, that side's sign comes
// from a direction column and there is an item whose "{column}__orig" cell is a decimal.
std::optional<AmountAsRead> amount_as_read(const run::Compared& compared, Side side,
                                           const ItemRow* item);

// The bounds of a column's tolerance (which it must have) for a unit, with their key.
run::GoverningBounds by_unit_key(const run::Compared& compared,
                                 std::optional<std::string_view> unit);

// One measure balance of a compared column; `side` is the grouping's side (left without one),
// whose unit source shapes the unit. Fails with "{} is at scale {}; a balance's totals are all
// at its comparison scale, {}" (not inconsistent), or as inconsistent when the balance's scale
// lies below a total's or above 38, or a total rescaled to it leaves DECIMAL(38, s).
std::expected<BalanceComparison, ComparisonFault> compare_balance(const run::Compared& compared,
                                                                  const MeasureBalance& balance,
                                                                  Side side);

}  // namespace pelcro::results
