#pragma once
// An item's evidence against its counterpart, worded entirely as text from its GroupRow: the
// key values, each compared column with both sides' values and its outcome, the balances,
// where the match came from, the second-pass score with its per-field contributions, and the
// values carried from each side. It decides nothing and reads nothing; every list keeps the
// group row's order, and what the row lacks is written as none, "" or fixed words.
//
// list_breaks shows its keys, open_break all of it under "evidence" (comparison_json), the
// proposals its keys (key_text) and balances, and the narration request takes its evidence
// from it.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/column_comparison.hpp"
#include "results/group_row.hpp"
#include "values/cell_value.hpp"

namespace pelcro::review {

struct KeyText {
  std::string column{};  // the key part's name
  std::optional<std::string> value{};
  friend bool operator==(const KeyText&, const KeyText&) = default;
};

struct ComparedColumn {
  std::string column{};
  std::string outcome{};  // "equal", "within_tolerance", "differs", "not_compared"
  // Only with "not_compared": "its qualifier {} differs" or "present on the {left|right} side
  // only".
  std::optional<std::string> why{};
  std::optional<std::string> left{};
  std::optional<std::string> right{};
  std::optional<std::string> delta{};
  std::optional<std::string> tolerance{};
  std::optional<std::uint8_t> compared_scale{};
  std::optional<std::string> units{};  // left · right
  std::optional<std::string> signs{};  // left · right
  friend bool operator==(const ComparedColumn&, const ComparedColumn&) = default;
};

struct BalanceLine {
  std::string column{};
  std::string unit{};
  std::string left{};
  std::string right{};
  std::string nett{};
  bool within = false;
  std::string tolerance{};
  friend bool operator==(const BalanceLine&, const BalanceLine&) = default;
};

struct ScoreField {
  std::string column{};
  std::string level{};       // "" when the results name none
  std::string similarity{};  // thousandths as 0.873
  std::string contribution{};
  std::optional<std::string> excluded{};
  std::optional<std::string> span_left{};
  std::optional<std::string> span_right{};
  std::optional<std::string> value_left{};
  std::optional<std::string> value_right{};
  bool outside_charset = false;
  friend bool operator==(const ScoreField&, const ScoreField&) = default;
};

inline constexpr std::string_view kScoreScale = "scale −1.000 to +1.000";
inline constexpr std::string_view kScoreBase =
    "base: −1 every field disagrees, +1 every field agrees exactly";

struct SecondPassScore {
  std::string total{};
  std::string scale{kScoreScale};
  std::string base{kScoreBase};
  std::vector<ScoreField> fields{};
  std::optional<std::array<std::string, 2>> thresholds{};
  bool referred = false;
  friend bool operator==(const SecondPassScore&, const SecondPassScore&) = default;
};

struct CarriedText {
  std::string side{};  // "left" or "right"
  std::string column{};
  std::string state{};
  std::optional<std::string> value{};
  friend bool operator==(const CarriedText&, const CarriedText&) = default;
};

// "first — exact and tolerance", "second", "manual".
inline constexpr std::string_view kFirstPass = "first — exact and tolerance";

struct ItemComparison {
  std::vector<KeyText> keys{};
  std::vector<ComparedColumn> columns{};
  std::vector<BalanceLine> balances{};
  std::string pass{};
  std::optional<std::string> rule{};  // the results name no rule
  std::optional<std::string> method{};
  std::optional<std::string> version{};  // the run's engine version
  std::vector<CarriedText> carried{};
  std::optional<SecondPassScore> score{};  // only with a second-pass candidate
  friend bool operator==(const ItemComparison&, const ItemComparison&) = default;
};

// Where the item comes from: a group of the run's results, or an item a person's decision made
// (whose pass is "manual" and whose method and version are none).
enum class ItemOrigin : std::uint8_t { results, decision };

ItemComparison compare_item_fields(const results::GroupRow& row,
                                   ItemOrigin origin = ItemOrigin::results);

// The present key texts joined with " · ", as the proposals name an item.
std::string key_text(const ItemComparison& comparison);

// The cell as text: none for null, "true"/"false", digits, format_decimal, the text, the day
// as YYYY-MM-DD, the instant as format_instant writes it.
std::optional<std::string> cell_text(const CellValue& value);
// "absolute {} or relative {} (rule {})", either part only when present; "none (rule {})".
std::string tolerance_text(const results::AppliedTolerance& tolerance);
// "single unit", the fixed unit, or the unit read from its column ("no unit in {}" without one).
std::string unit_text(const results::SideUnit& unit);
// "as given" without an amount as read; else "{amount} from {direction column} = {direction}".
std::string derivation_text(const std::optional<results::AmountAsRead>& derivation);
// The number rounded to thousandths, halves away from zero: "-0.250", "1.000", "0.000".
std::string signed_thousandths(double number);
// Thousandths held as an unsigned number: 873 gives "0.873", 1000 gives "1.000".
std::string thousandths(std::uint16_t value);

// The text, or JSON null for none, as the answers write an optional text.
nlohmann::json text_or_null(const std::optional<std::string>& text);

// The JSON form open_break shows under "evidence": keys as [column, value] pairs, carried
// values as [side, column, state, value], provenance and score as objects, none as null.
nlohmann::json comparison_json(const ItemComparison& comparison);

}  // namespace pelcro::review
