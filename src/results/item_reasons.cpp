/*
 * Turns a match group's stamped reason codes into full reasons, filling each from the evidence
 * gathered for the group. One switch maps a code to its reason and has three outcomes: a reason,
 * nothing when the evidence lacks what the code needs, or an error. The set's further codes are
 * drawn lazily one at a time through it, then the primary code goes through the same switch.
 * Callers above the switch turn its "nothing" into an error, so one unsupported stamp fails the
 * whole group.
 */
#include "results/item_reasons.hpp"

#include <fmt/format.h>

#include "common/expected.hpp"
#include "results/results_access.hpp"

namespace pelcro::results {

namespace {

// A comparison that carries no units never counts as a disagreement.
bool units_disagree(const ColumnComparison& c) { return c.units && !c.units->agree; }

bool differs(const ColumnComparison& c) { return std::holds_alternative<whys::Differs>(c.why); }

CellValue value_or_null(const std::optional<CellValue>& value) {
  return value ? *value : CellValue{};
}

// A side's unit as a value: null for a single unit, the fixed text, the column's cell or null.
CellValue unit_value(const SideUnit& unit) {
  if (const auto* fixed = std::get_if<side_units::Fixed>(&unit)) return fixed->unit;
  if (const auto* column = std::get_if<side_units::Column>(&unit)) {
    if (column->value) return *column->value;
  }
  return std::monostate{};
}

// The first comparison that shows a differing value: a units disagreement (the units form) or a
// differing value that no tolerance governed (the values form).
std::optional<ItemReason> value_differs(const GroupEvidence& e) {
  // The columns pointer is dereferenced unchecked, so it must be set before this code is asked
  // for. The first column that qualifies wins, and within one column a units disagreement comes
  // before its value.
  for (const ColumnComparison& c : *e.columns) {
    if (units_disagree(c)) {
      const auto* column_unit = std::get_if<side_units::Column>(&c.units->left);
      // The left side alone names the field: its unit column if it has one, else the compared
      // column with a suffix, so "amount" with a fixed left unit gives "amount.unit".
      std::string field = column_unit != nullptr ? column_unit->name : c.column + ".unit";
      return reasons::ValueDiffers{unit_value(c.units->left), unit_value(c.units->right),
                                   std::move(field)};
    }
    // A tolerance without a delta still lands here, since the tolerance reason needs both. The two
    // functions thus split the differing values between them with no overlap.
    if (differs(c) && (!c.tolerance || !c.delta)) {
      return reasons::ValueDiffers{value_or_null(c.left), value_or_null(c.right), c.column};
    }
  }
  return std::nullopt;
}

std::optional<ItemReason> outside_tolerance(const GroupEvidence& e) {
  for (const ColumnComparison& c : *e.columns) {
    // Amounts in disagreeing units are left to value_differs, even when a tolerance and a delta
    // are present.
    if (units_disagree(c)) continue;
    if (differs(c) && c.tolerance && c.delta) {
      return reasons::CounterpartOutsideTolerance{c.tolerance->bounds.absolute,
                                                  c.tolerance->bounds.relative, *c.delta, c.column};
    }
  }
  // Balances are looked at only when no column gave a reason.
  for (const BalanceComparison& b : *e.balances) {
    if (!b.within) {
      return reasons::CounterpartOutsideTolerance{b.tolerance.bounds.absolute,
                                                  b.tolerance.bounds.relative, b.nett, b.column};
    }
  }
  return std::nullopt;
}

template <class T>
std::optional<ItemReason> shown(bool present, T reason) {
  if (!present) return std::nullopt;
  return ItemReason(std::move(reason));
}

}  // namespace

CoreError stamp_not_shown(std::int64_t group_id, ReasonCode code) {
  return results_message(fmt::format("group {} was stamped {} and its evidence does not show it",
                                     group_id, reason_name(code)));
}

std::expected<std::optional<ItemReason>, CoreError> reason_from_evidence(ReasonCode code,
                                                                         const GroupEvidence& e) {
  switch (code) {
    case ReasonCode::excluded_by_filter:
      // The argument is built before shown() tests for presence, so an absent filter needs the
      // empty fallback here; dereferencing it would be undefined.
      return shown(e.filter.has_value(), reasons::ExcludedByFilter{e.filter.value_or("")});
    case ReasonCode::unmappable:
      if (!e.bucket) return std::nullopt;
      return ItemReason(reasons::Unmappable{e.bucket->first, e.bucket->second});
    // No evidence check here: an empty key list still yields a reason.
    case ReasonCode::missing_key: return ItemReason(reasons::MissingKey{e.missing_keys});
    case ReasonCode::supersession_conflict:
      if (!e.conflict) return std::nullopt;
      return ItemReason(reasons::SupersessionConflict{*e.conflict});
    case ReasonCode::unresolved_reference:
      if (!e.unresolved) return std::nullopt;
      return ItemReason(reasons::UnresolvedReference{e.unresolved->second, e.unresolved->first});
    case ReasonCode::duplicate_key:
      if (e.occurrences < 0) {
        return std::unexpected(inconsistent_group(
            e.group_id, fmt::format("its occurrences are {}, below 0", e.occurrences)));
      }
      // The check above keeps this cast from wrapping: -1 would become 4294967295. Zero passes.
      return ItemReason(reasons::DuplicateKey{static_cast<std::uint32_t>(e.occurrences)});
    case ReasonCode::fan_out: return ItemReason(e.linkage.value_or(reasons::FanOut{}));
    case ReasonCode::absent_at_instant:
      if (!e.instant) return std::nullopt;
      return ItemReason(reasons::AbsentAtInstant{*e.instant});
    case ReasonCode::counterpart_outside_window:
      if (!e.window) return std::nullopt;
      return ItemReason(reasons::CounterpartOutsideWindow{e.window->first, e.window->second});
    case ReasonCode::no_counterpart: return ItemReason(reasons::NoCounterpart{});
    case ReasonCode::ambiguous:
      if (!e.candidates) return std::nullopt;
      return ItemReason(reasons::Ambiguous{*e.candidates, true});
    case ReasonCode::comparison_group_one_sided:
      if (!e.one_sided_group) return std::nullopt;
      return ItemReason(
          reasons::ComparisonGroupOneSided{e.one_sided_group->first, e.one_sided_group->second});
    case ReasonCode::value_differs: return value_differs(e);
    case ReasonCode::counterpart_outside_tolerance: return outside_tolerance(e);
    case ReasonCode::matched: return ItemReason(reasons::Matched{});
    case ReasonCode::none: break;
  }
  return std::nullopt;
}

std::optional<ItemReason> CheckStamps::next() {
  if (error_) return std::nullopt;
  // Codes 1 to 14 by their bits 0 to 13; bit 14 (matched) and bit 15 are never read.
  for (; code_ < 15; ++code_) {
    if ((bits_ >> (code_ - 1) & 1u) == 0) continue;
    // The step past this code happens before it is evaluated, so the next call resumes after it.
    // With bits 0b101 the first call handles code 1, the second skips 2 and handles 3.
    const auto code = static_cast<ReasonCode>(code_++);
    auto reason = reason_from_evidence(code, evidence_);
    if (!reason) {
      error_ = std::move(reason.error());
      return std::nullopt;
    }
    if (!*reason) {
      // Once an error is kept, every later call gives none at once.
      error_ = stamp_not_shown(evidence_.group_id, code);
      return std::nullopt;
    }
    return std::move(**reason);
  }
  return std::nullopt;
}

std::expected<Reasons, CoreError> derive_reasons(const MatchGroup& group,
                                                 const GroupEvidence& evidence) {
  std::vector<ItemReason> others;
  CheckStamps stamps(group, evidence);
  while (auto reason = stamps.next()) others.push_back(std::move(*reason));
  // next() gives none both at the end and on failure, so without this check a cut-off list would
  // pass as complete.
  if (stamps.error()) return std::unexpected(*stamps.error());

  const ReasonCode primary = reason_code_from_number(group.primary_priority);
  // Refused before the switch, which would otherwise report an out-of-range number as a stamp the
  // evidence does not show.
  if (primary == ReasonCode::none) {
    return std::unexpected(inconsistent_group(
        group.group_id,
        fmt::format("its primary_priority is {}, outside 1 to 15", group.primary_priority)));
  }
  auto reason = reason_from_evidence(primary, evidence);
  if (!reason) return forward_error(reason);
  if (!*reason) return std::unexpected(stamp_not_shown(group.group_id, primary));
  return Reasons{std::move(**reason), std::move(others)};
}

}  // namespace pelcro::results
