/*
 * Translates break reasons between stored numbers, names and display texts, and words a full
 * explanation for one reason. Two tables carry it: kReasonLabels, indexed by code number less one,
 * and kKindCodes, indexed by the position of an alternative in ItemReason. explain_reason goes
 * from the alternative to its code, from the code to its labels, and through std::visit to the
 * word overload that fills in the parameters.
 */
#include "values/reason.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelcro {

// Position is meaning here: moving a row changes the number that its name resolves to. The rows
// must follow the values of ReasonCode, from 1 for the first to 15 for the last.
const std::array<ReasonLabel, 15> kReasonLabels{{
    {"Excluded by filter", "excluded_by_filter", "EXCLUDED"},
    {"No mapping rule", "unmappable", "UNMAPPED"},
    {"Key missing", "missing_key", "NO KEY"},
    {"Supersession conflict", "supersession_conflict", "CONFLICT"},
    {"Unresolved reference", "unresolved_reference", "UNRESOLVED"},
    {"Duplicate key", "duplicate_key", "DUP KEY"},
    {"Fan-out", "fan_out", "FAN-OUT"},
    {"Absent at the instant", "absent_at_instant", "ABSENT AT"},
    {"Outside date window", "counterpart_outside_window", "DATE WINDOW"},
    {"No counterpart", "no_counterpart", "NO CPT"},
    {"Ambiguous", "ambiguous", "AMBIGUOUS"},
    {"One-sided comparison group", "comparison_group_one_sided", "ONE-SIDED"},
    {"Value differs", "value_differs", "DIFFERS"},
    {"Outside tolerance", "counterpart_outside_tolerance", "TOLERANCE"},
    {"Matched", "matched", "MATCHED"},
}};

namespace {

// Null for 0 and for numbers above 15, which a cast can put into a ReasonCode. The lookups below
// turn that into an empty text.
const ReasonLabel* label_of(ReasonCode code) {
  const auto n = static_cast<std::uint8_t>(code);
  return n >= 1 && n <= kReasonLabels.size() ? &kReasonLabels[n - 1] : nullptr;
}

// std::to_string writes the minus itself, so just the plus is added; zero becomes "+0".
std::string signed_days(std::int32_t days) { return (days >= 0 ? "+" : "") + std::to_string(days); }

// The relative tolerance is printed as the stored decimal, not as a percentage: 0.5 and 0.01 give
// "0.5 or 0.01 relative".
std::string tolerance_text(const reasons::CounterpartOutsideTolerance& r) {
  if (r.absolute && r.relative)
    return format_decimal(*r.absolute) + " or " + format_decimal(*r.relative) + " relative";
  if (r.absolute) return format_decimal(*r.absolute);
  if (r.relative) return format_decimal(*r.relative) + " relative";
  return "none";
}

// The wording of one reason. Each alternative of ItemReason has its own word overload, and one
// added without an overload stops std::visit in explain_reason from compiling.
struct Worded {
  std::optional<std::string> detail;
  std::string sentence;
};

Worded word(const reasons::Matched&) { return {std::nullopt, "Matched."}; }
Worded word(const reasons::NoCounterpart&) {
  return {std::nullopt, "No item on the other side has this key."};
}
Worded word(const reasons::ExcludedByFilter& r) {
  return {r.filter, "Set aside by the run's filter (" + r.filter + ")."};
}
Worded word(const reasons::Unmappable& r) {
  return {r.rule + ": " + r.target,
          "No mapping rule covered this row: rule " + r.rule + " put it in " + r.target + "."};
}
Worded word(const reasons::MissingKey& r) {
  // Several columns are listed with commas, so "a" and "b" give "a, b", in both the detail and the
  // sentence.
  const std::string names = fmt::format("{}", fmt::join(r.columns, ", "));
  return {names, "The key has no value in " + names + "."};
}
Worded word(const reasons::SupersessionConflict& r) {
  const std::string kind = r.conflict == reasons::Conflict::cycle ? "cycle" : "contested";
  return {kind, "The records supersede each other in a " + kind + " conflict."};
}
Worded word(const reasons::UnresolvedReference& r) {
  // Uses the shared value text, so a reference held as text appears in quotes and one held as a
  // number does not.
  const std::string value = reason_value_text(r.value);
  return {r.reference + " → " + value,
          r.reference + " refers to " + value + ", which never arrived."};
}
Worded word(const reasons::DuplicateKey& r) {
  const std::string n = std::to_string(r.appearances);
  return {"appears " + n + " times", "The key appears " + n + " times on one side."};
}
Worded word(const reasons::FanOut& r) {
  // Both parts are needed to name the linkage; if either is absent, the other is left out of the
  // wording too.
  if (!r.linkage || !r.rows_per_value) {
    return {"linkage not recorded",
            "A linkage multiplied this row; the run's results do not record which one."};
  }
  // The count is a Decimal and keeps its scale, so 25 units at scale 1 print as "2.5".
  const std::string rows = format_decimal(*r.rows_per_value);
  return {*r.linkage + " ×" + rows,
          "The linkage " + *r.linkage + " multiplied this row, " + rows + " rows per value."};
}
Worded word(const reasons::AbsentAtInstant& r) {
  const std::string at = format_instant(r.instant);
  return {at, "No row for this key is valid at " + at + "."};
}
Worded word(const reasons::CounterpartOutsideWindow& r) {
  // The sign of the distance is kept: -3 days with a window of 2 reads "-3 days · window ±2".
  const std::string days = signed_days(r.days);
  const std::string window = std::to_string(r.window);
  return {days + " days · window ±" + window,
          "The counterpart is " + days + " days away; the window is ±" + window + " days."};
}
Worded word(const reasons::Ambiguous& r) {
  const std::string n = std::to_string(r.candidates);
  // A capped search is marked in the detail and the sentence, since the count then comes with the
  // note that the cap was reached.
  return {n + " candidates" + (r.capped ? ", capped" : ""),
          n + " candidates were considered and none won" +
              (r.capped ? "; the candidate cap was reached" : "") + "."};
}
Worded word(const reasons::ComparisonGroupOneSided& r) {
  const std::string side(side_word(r.side));
  return {r.group + " · " + side + " only",
          "The comparison group " + r.group + " has members on the " + side + " side only."};
}
// The detail holds the column alone; the two values appear in the sentence.
Worded word(const reasons::ValueDiffers& r) {
  return {r.column, r.column + " differs: " + reason_value_text(r.left) + " on the left, " +
                        reason_value_text(r.right) + " on the right."};
}
Worded word(const reasons::CounterpartOutsideTolerance& r) {
  // Printed with its sign and at its own scale, with no rounding to the scale of the tolerance.
  const std::string difference = format_decimal(r.difference);
  return {r.column + " Δ " + difference, r.column + " differs by " + difference +
                                             ", beyond the tolerance of " + tolerance_text(r) +
                                             "."};
}

// The code of each kind of ItemReason, in the order of its alternatives.
constexpr std::array<ReasonCode, std::variant_size_v<ItemReason>> kKindCodes{
    ReasonCode::matched,
    ReasonCode::value_differs,
    ReasonCode::no_counterpart,
    ReasonCode::counterpart_outside_tolerance,
    ReasonCode::counterpart_outside_window,
    ReasonCode::ambiguous,
    ReasonCode::excluded_by_filter,
    ReasonCode::unmappable,
    ReasonCode::duplicate_key,
    ReasonCode::fan_out,
    ReasonCode::missing_key,
    ReasonCode::unresolved_reference,
    ReasonCode::supersession_conflict,
    ReasonCode::comparison_group_one_sided,
    ReasonCode::absent_at_instant,
};

}  // namespace

ReasonCode reason_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kReasonLabels.size(); ++i) {
    // Row i holds code i + 1, because 0 is kept for none.
    if (kReasonLabels[i].code == name) return static_cast<ReasonCode>(i + 1);
  }
  return ReasonCode::none;
}

ReasonCode reason_code_from_number(std::uint8_t number) {
  // The range is tested before the cast so that an unknown stored number becomes none and not an
  // unnamed enum value.
  return number >= 1 && number <= kReasonLabels.size() ? static_cast<ReasonCode>(number)
                                                       : ReasonCode::none;
}

std::string_view reason_name(ReasonCode code) {
  const ReasonLabel* l = label_of(code);
  return l ? l->code : std::string_view{};
}

std::string_view reason_label(ReasonCode code) {
  const ReasonLabel* l = label_of(code);
  return l ? l->label : std::string_view{};
}

std::string_view reason_tag(ReasonCode code) {
  const ReasonLabel* l = label_of(code);
  return l ? l->tag : std::string_view{};
}

std::string_view side_word(Side side) { return side == Side::left ? "left" : "right"; }

// The order of alternatives differs from the order of codes, so the index cannot be cast directly:
// Matched is alternative 0 but code 15. A change to the order in ItemReason needs the same change
// in kKindCodes.
ReasonCode reason_code(const ItemReason& reason) { return kKindCodes[reason.index()]; }

ReasonExplanation explain_reason(const ItemReason& reason) {
  // The pointer is not null here, as kKindCodes holds codes from 1 to 15 and label_of has a row
  // for each.
  const ReasonLabel& l = *label_of(reason_code(reason));
  Worded w = std::visit([](const auto& r) { return word(r); }, reason);
  return ReasonExplanation{.code = std::string(l.code),
                           .label = std::string(l.label),
                           .tag = std::string(l.tag),
                           .detail = std::move(w.detail),
                           .sentence = std::move(w.sentence)};
}

// Chooses the text by the type held in the cell. Each alternative needs a matching operator, as
// std::visit requires the visitor to accept them all.
std::string reason_value_text(const CellValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "absent"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(const Decimal& d) const { return format_decimal(d); }
    // The quotes keep text apart from other kinds of value: the text 5 shows as “5”, the number as
    // 5, and an empty text as “” where a null shows as absent.
    std::string operator()(const std::string& s) const { return "“" + s + "”"; }
    // Written from the day count: the midnight of a far day would not fit an instant.
    std::string operator()(const CellDate& d) const { return format_day(Day{d.days}); }
    std::string operator()(const Instant& i) const { return format_instant(i); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace pelcro
