#pragma once
// A configuration change: one command line of the configuration conversation, parsed into a value.
// A Change only describes a line; nothing here checks that the names in it exist anywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelcro::change {

// The keyword texts of each enumeration, in enumerator order; parsing and rendering share them.
enum class ChangeSide : std::uint8_t { Left, Right, Both };
inline constexpr std::array<std::string_view, 3> kChangeSideWords{"left", "right", "both"};

enum class LedgerSide : std::uint8_t { Left, Right };
inline constexpr std::array<std::string_view, 2> kLedgerSideWords{"left", "right"};

enum class RoundingMode : std::uint8_t { HalfEven, HalfUp, HalfDown, Down, Up, Floor, Ceiling };
inline constexpr std::array<std::string_view, 7> kRoundingWords{
    "half_even", "half_up", "half_down", "down", "up", "floor", "ceiling"};

enum class OnAbsent : std::uint8_t { Reject, Bucket };
inline constexpr std::array<std::string_view, 2> kOnAbsentWords{"reject", "bucket"};

enum class BalancePeriod : std::uint8_t { Day, Month, Quarter, Year };
inline constexpr std::array<std::string_view, 4> kPeriodWords{"day", "month", "quarter", "year"};

enum class QuarantineMode : std::uint8_t { Stop, Warn, Proceed };
inline constexpr std::array<std::string_view, 3> kQuarantineWords{"stop", "warn", "proceed"};

enum class SignPlacement : std::uint8_t { Leading, Trailing, Parentheses, Unsigned };
inline constexpr std::array<std::string_view, 4> kSignPlacementWords{"leading", "trailing",
                                                                     "parentheses", "unsigned"};

enum class PadSide : std::uint8_t { Left, Right };

// The keyword text of an enumerator.
template <class E, std::size_t N>
constexpr std::string_view keyword(E value, const std::array<std::string_view, N>& words) {
  return words[static_cast<std::size_t>(value)];
}

// The keyword of a side, as the lines and sentences of a change write it.
inline std::string side_word(ChangeSide side) {
  return std::string(keyword(side, kChangeSideWords));
}
inline std::string side_word(LedgerSide side) {
  return std::string(keyword(side, kLedgerSideWords));
}

// Unit taken from a column, or a fixed unit.
struct UnitColumn {
  std::string name;
  bool operator==(const UnitColumn&) const = default;
};
struct UnitFixed {
  std::string unit;
  bool operator==(const UnitFixed&) const = default;
};
using UnitFrom = std::variant<UnitColumn, UnitFixed>;

struct UnitSingle {
  bool operator==(const UnitSingle&) const = default;
};
struct UnitPerSide {
  UnitFrom left;
  UnitFrom right;
  bool operator==(const UnitPerSide&) const = default;
};
using UnitRule = std::variant<UnitSingle, UnitFrom, UnitPerSide>;

// The sign of the value itself, or a column whose texts mark negative and positive amounts.
struct SignValue {
  bool operator==(const SignValue&) const = default;
};
struct SignColumn {
  std::string column;
  std::vector<std::string> negative;
  std::vector<std::string> positive;
  bool operator==(const SignColumn&) const = default;
};
using SignFrom = std::variant<SignValue, SignColumn>;

struct SignPerSide {
  SignFrom left;
  SignFrom right;
  bool operator==(const SignPerSide&) const = default;
};
using SignRule = std::variant<SignFrom, SignPerSide>;

// Tolerances hold the texts written; they are never read as numbers here.
struct ToleranceBand {
  std::optional<std::string> abs;
  std::optional<std::string> rel;
  bool operator==(const ToleranceBand&) const = default;
};

struct ChangeTolerance {
  ToleranceBand default_band;
  std::map<std::string, ToleranceBand> units;  // std::string orders by unsigned bytes
  bool operator==(const ChangeTolerance&) const = default;
};

struct GroupingMeasure {
  std::string name;
  std::optional<std::string> fixed_unit;
  std::optional<std::string> unit_column;
  bool sign_from_value = false;
  std::optional<SignColumn> sign_column;
  bool operator==(const GroupingMeasure&) const = default;
};

enum class RangeBound : std::uint8_t { Unstated, Inclusive, Exclusive };

struct EffectiveRange {
  std::string from;
  std::optional<std::string> to;
  RangeBound bound = RangeBound::Unstated;
  bool operator==(const EffectiveRange&) const = default;
};

// Normalise steps, one type per kind, in kind order. The language produces only trim, upper,
// lower, collapse_spaces, decimal, date, split and pad; the others are held and written back.
struct TrimStep {
  bool operator==(const TrimStep&) const = default;
};
struct UpperStep {
  bool operator==(const UpperStep&) const = default;
};
struct LowerStep {
  bool operator==(const LowerStep&) const = default;
};
struct CollapseSpacesStep {
  bool operator==(const CollapseSpacesStep&) const = default;
};
struct AbsentIfStep {
  std::vector<std::string> texts;
  bool operator==(const AbsentIfStep&) const = default;
};
struct DecimalStep {
  std::uint8_t scale = 0;
  std::string point;
  std::optional<std::string> grouping;
  SignPlacement sign = SignPlacement::Leading;
  std::optional<RoundingMode> rounding;
  bool operator==(const DecimalStep&) const = default;
};
struct SignFromStep {
  std::string column;
  std::vector<std::string> negative;
  std::vector<std::string> positive;
  bool operator==(const SignFromStep&) const = default;
};
struct DateStep {
  std::vector<std::string> formats;
  bool operator==(const DateStep&) const = default;
};
struct SplitStep {
  std::string separator;
  std::uint32_t segment = 0;
  bool operator==(const SplitStep&) const = default;
};
struct SliceStep {
  bool operator==(const SliceStep&) const = default;
};
struct PadStep {
  std::uint32_t width = 0;
  std::string fill;
  PadSide side = PadSide::Right;
  bool operator==(const PadStep&) const = default;
};
struct RemovePrefixStep {
  std::string text;
  bool operator==(const RemovePrefixStep&) const = default;
};
struct RemoveSuffixStep {
  std::string text;
  bool operator==(const RemoveSuffixStep&) const = default;
};
struct AddPrefixStep {
  std::string text;
  bool operator==(const AddPrefixStep&) const = default;
};
struct AddSuffixStep {
  std::string text;
  bool operator==(const AddSuffixStep&) const = default;
};
struct CrosswalkStep {
  std::string first;
  std::string second;
  std::string third;
  std::optional<std::string> fourth;
  bool operator==(const CrosswalkStep&) const = default;
};

using NormaliseStep =
    std::variant<TrimStep, UpperStep, LowerStep, CollapseSpacesStep, AbsentIfStep, DecimalStep,
                 SignFromStep, DateStep, SplitStep, SliceStep, PadStep, RemovePrefixStep,
                 RemoveSuffixStep, AddPrefixStep, AddSuffixStep, CrosswalkStep>;

inline constexpr std::array<std::string_view, 16> kStepKindWords{
    "trim",          "upper",      "lower",      "collapse_spaces", "absent_if", "decimal",
    "sign_from",     "date",       "split",      "slice",           "pad",       "remove_prefix",
    "remove_suffix", "add_prefix", "add_suffix", "crosswalk"};

struct CodePair {
  std::string from;
  std::string to;
  bool operator==(const CodePair&) const = default;
};

struct OnPair {
  std::string column;
  std::string table_column;
  bool operator==(const OnPair&) const = default;
};

// The commands, one type per command word.
struct Key {
  std::string left;
  std::string right;
  std::optional<std::string> name;
  bool confirm_zero = false;
  bool operator==(const Key&) const = default;
};
struct Unkey {
  std::string name;
  bool operator==(const Unkey&) const = default;
};
struct Window {
  std::string name;
  std::optional<std::uint32_t> days;  // none: the value must be equal
  bool operator==(const Window&) const = default;
};
struct Transform {
  ChangeSide side = ChangeSide::Left;
  std::string column;
  std::vector<NormaliseStep> steps;
  bool operator==(const Transform&) const = default;
};
struct Compare {
  std::string left;
  std::string right;
  std::optional<std::string> name;
  bool operator==(const Compare&) const = default;
};
struct Uncompare {
  std::string name;
  bool operator==(const Uncompare&) const = default;
};
struct Carry {
  LedgerSide side = LedgerSide::Left;
  std::string column;
  bool operator==(const Carry&) const = default;
};
struct Uncarry {
  LedgerSide side = LedgerSide::Left;
  std::string column;
  bool operator==(const Uncarry&) const = default;
};
struct CarryAll {
  LedgerSide side = LedgerSide::Left;
  bool operator==(const CarryAll&) const = default;
};
struct Unit {
  std::string measure;
  std::optional<UnitRule> rule;
  bool operator==(const Unit&) const = default;
};
struct Sign {
  std::string measure;
  std::optional<SignRule> rule;
  bool operator==(const Sign&) const = default;
};
struct Tolerance {
  std::string measure;
  std::optional<ChangeTolerance> tolerance;  // none: compared exactly
  bool operator==(const Tolerance&) const = default;
};
struct Map {
  ChangeSide side = ChangeSide::Left;
  std::string column;
  std::string target;
  std::vector<CodePair> codes;
  bool operator==(const Map&) const = default;
};
struct Path {
  std::array<std::string, 5> texts;  // the first names the join path
  bool operator==(const Path&) const = default;
};
struct Fanout {
  std::array<std::string, 2> texts;  // the first names the join path
  bool operator==(const Fanout&) const = default;
};
struct Quarantine {
  QuarantineMode mode = QuarantineMode::Stop;
  bool operator==(const Quarantine&) const = default;
};
struct Lifecycle {
  std::string input;
  bool raw = false;
  bool operator==(const Lifecycle&) const = default;
};
struct Restate {
  std::string address;
  std::string statement;  // inner white space kept as written
  bool operator==(const Restate&) const = default;
};
struct Balance {
  std::string measure;
  LedgerSide ledger = LedgerSide::Left;
  BalancePeriod period = BalancePeriod::Day;
  bool operator==(const Balance&) const = default;
};
struct GroupingSpec {
  ChangeSide side = ChangeSide::Left;
  std::vector<std::string> by;  // never empty
  std::vector<GroupingMeasure> measures;
  bool operator==(const GroupingSpec&) const = default;
};
struct Grouping {
  std::optional<GroupingSpec> grouping;
  bool operator==(const Grouping&) const = default;
};
struct Normalise {
  ChangeSide side = ChangeSide::Left;
  std::string column;
  std::vector<NormaliseStep> steps;  // empty: the column's normalisation is removed
  std::optional<std::string> id;
  bool operator==(const Normalise&) const = default;
};
struct Definition {
  std::string expression;
  std::optional<std::uint8_t> scale;
  std::optional<RoundingMode> rounding;
  OnAbsent on_absent = OnAbsent::Reject;
  std::optional<std::string> bucket;
  std::optional<std::string> id;
  bool operator==(const Definition&) const = default;
};
struct Derive {
  ChangeSide side = ChangeSide::Left;
  std::string column;
  std::optional<Definition> definition;  // none: stop deriving the column
  bool operator==(const Derive&) const = default;
};
struct Stamp {
  ChangeSide side = ChangeSide::Left;
  std::string table;
  std::vector<OnPair> on;
  std::vector<std::string> add;
  std::optional<EffectiveRange> effective;
  std::optional<std::string> prefix;
  std::optional<std::string> bucket;
  std::optional<std::string> id;
  bool operator==(const Stamp&) const = default;
};
struct Unstamp {
  std::string rule;  // a rule's name, or its table when unnamed
  bool operator==(const Unstamp&) const = default;
};
struct JournalsSpec {
  std::string input;
  std::string id;
  std::string date;
  std::optional<std::string> period;
  std::optional<std::string> amount;
  std::optional<std::string> debit;
  std::optional<std::string> credit;
  std::map<std::string, std::string> segments;  // segment to column
  bool operator==(const JournalsSpec&) const = default;
};
struct Journals {
  std::optional<JournalsSpec> journals;
  bool operator==(const Journals&) const = default;
};
struct RatesSpec {
  std::string input;
  std::string currency;
  std::string rate;
  std::string date;
  std::string to;  // meant as an ISO 4217 code; not checked
  bool operator==(const RatesSpec&) const = default;
};
struct Rates {
  std::optional<RatesSpec> rates;
  bool operator==(const Rates&) const = default;
};

// The command words, in the order of the Change alternatives.
inline constexpr std::array<std::string_view, 26> kCommandWords{
    "key",     "unkey",      "window",    "transform", "compare",   "uncompare", "carry",
    "uncarry", "carry-all",  "unit",      "sign",      "tolerance", "map",       "path",
    "fanout",  "quarantine", "lifecycle", "restate",   "balance",   "grouping",  "normalise",
    "derive",  "stamp",      "unstamp",   "journals",  "rates"};

}  // namespace pelcro::change

namespace pelcro {

// The alternative's index is its command's place in change::kCommandWords.
using Change =
    std::variant<change::Key, change::Unkey, change::Window, change::Transform, change::Compare,
                 change::Uncompare, change::Carry, change::Uncarry, change::CarryAll, change::Unit,
                 change::Sign, change::Tolerance, change::Map, change::Path, change::Fanout,
                 change::Quarantine, change::Lifecycle, change::Restate, change::Balance,
                 change::Grouping, change::Normalise, change::Derive, change::Stamp,
                 change::Unstamp, change::Journals, change::Rates>;

// A refusal is a finished message (lower case, no final period): the reason a line is refused.
using ParsedChange = std::expected<Change, std::string>;

// Reads one command line. Pure.
ParsedChange parse_change(std::string_view line);

// The command word of a change.
std::string_view command_word(const Change& change);

}  // namespace pelcro
