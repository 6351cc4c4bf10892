#pragma once
// The closed set of fifteen break reason codes, and the explanation of one reason of an item.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/cell_value.hpp"
#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro {

// Codes as held in memory and in the results; `none` (0) is the lookup's answer for a name
// that is no code. excluded_by_filter and matched are not breaks.
enum class ReasonCode : std::uint8_t {
  none = 0,
  excluded_by_filter = 1,
  unmappable = 2,
  missing_key = 3,
  supersession_conflict = 4,
  unresolved_reference = 5,
  duplicate_key = 6,
  fan_out = 7,
  absent_at_instant = 8,
  counterpart_outside_window = 9,
  no_counterpart = 10,
  ambiguous = 11,
  comparison_group_one_sided = 12,
  value_differs = 13,
  counterpart_outside_tolerance = 14,
  matched = 15,
};

struct ReasonLabel {
  std::string_view label;
  std::string_view code;  // the code's name
  std::string_view tag;
};

// Every code's label, name and tag, in code order: kReasonLabels[n - 1] is code n.
extern const std::array<ReasonLabel, 15> kReasonLabels;

// The code of an exact name (no trimming, no case folding), else ReasonCode::none.
ReasonCode reason_code_from_name(std::string_view name);

// The code a stored number stands for, else ReasonCode::none.
ReasonCode reason_code_from_number(std::uint8_t number);

// Name, label and tag of a code; empty for ReasonCode::none.
std::string_view reason_name(ReasonCode code);
std::string_view reason_label(ReasonCode code);
std::string_view reason_tag(ReasonCode code);

// The two sides of a reconciliation, stored as 0 and 1.
enum class Side : std::uint8_t { left = 0, right = 1 };

// "left" or "right".
std::string_view side_word(Side side);

// The kinds of ItemReason, one per code, with the parameters its explanation needs.
namespace reasons {

struct Matched {
  friend bool operator==(const Matched&, const Matched&) = default;
};
struct ValueDiffers {
  CellValue left;
  CellValue right;
  std::string column;
  friend bool operator==(const ValueDiffers&, const ValueDiffers&) = default;
};
struct NoCounterpart {
  friend bool operator==(const NoCounterpart&, const NoCounterpart&) = default;
};
struct CounterpartOutsideTolerance {
  std::optional<Decimal> absolute;
  std::optional<Decimal> relative;
  Decimal difference;
  std::string column;
  friend bool operator==(const CounterpartOutsideTolerance&,
                         const CounterpartOutsideTolerance&) = default;
};
struct CounterpartOutsideWindow {
  std::int32_t days = 0;
  std::uint32_t window = 0;
  friend bool operator==(const CounterpartOutsideWindow&,
                         const CounterpartOutsideWindow&) = default;
};
struct Ambiguous {
  std::uint32_t candidates = 0;
  bool capped = false;
  friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
struct ExcludedByFilter {
  std::string filter;
  friend bool operator==(const ExcludedByFilter&, const ExcludedByFilter&) = default;
};
struct Unmappable {
  std::string rule;
  std::string target;
  friend bool operator==(const Unmappable&, const Unmappable&) = default;
};
struct DuplicateKey {
  std::uint32_t appearances = 0;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};
// A run's results do not record the linkage that fanned a row out: read from them, both are
// absent, and the explanation says so.
struct FanOut {
  std::optional<Decimal> rows_per_value;
  std::optional<std::string> linkage;
  friend bool operator==(const FanOut&, const FanOut&) = default;
};
struct MissingKey {
  std::vector<std::string> columns;
  friend bool operator==(const MissingKey&, const MissingKey&) = default;
};
struct UnresolvedReference {
  CellValue value;
  std::string reference;
  friend bool operator==(const UnresolvedReference&, const UnresolvedReference&) = default;
};
enum class Conflict : std::uint8_t { cycle, contested };
struct SupersessionConflict {
  Conflict conflict = Conflict::cycle;
  friend bool operator==(const SupersessionConflict&, const SupersessionConflict&) = default;
};
struct ComparisonGroupOneSided {
  std::string group;
  Side side = Side::left;
  friend bool operator==(const ComparisonGroupOneSided&, const ComparisonGroupOneSided&) = default;
};
struct AbsentAtInstant {
  Instant instant;
  friend bool operator==(const AbsentAtInstant&, const AbsentAtInstant&) = default;
};

}  // namespace reasons

// One reason of an item.
using ItemReason =
    std::variant<reasons::Matched, reasons::ValueDiffers, reasons::NoCounterpart,
                 reasons::CounterpartOutsideTolerance, reasons::CounterpartOutsideWindow,
                 reasons::Ambiguous, reasons::ExcludedByFilter, reasons::Unmappable,
                 reasons::DuplicateKey, reasons::FanOut, reasons::MissingKey,
                 reasons::UnresolvedReference, reasons::SupersessionConflict,
                 reasons::ComparisonGroupOneSided, reasons::AbsentAtInstant>;

// The code of a reason's kind.
ReasonCode reason_code(const ItemReason& reason);

// What a reason says: code name, label, tag, a short detail (absent for matched and
// no_counterpart) and a sentence that begins with a capital and ends with a period.
struct ReasonExplanation {
  std::string code;
  std::string label;
  std::string tag;
  std::optional<std::string> detail;
  std::string sentence;

  friend bool operator==(const ReasonExplanation&, const ReasonExplanation&) = default;
};

ReasonExplanation explain_reason(const ItemReason& reason);

// The text of a cell value inside a reason sentence: absent, true/false, digits, a decimal,
// “text”, YYYY-MM-DD, or an instant's text.
std::string reason_value_text(const CellValue& value);

}  // namespace pelcro
