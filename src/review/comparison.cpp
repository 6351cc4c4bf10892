/*
 * Turns a group row of the results into text and then into JSON. compare_item_fields walks the
 * row's lists in order, hands most entries to a helper that words them, and returns an
 * ItemComparison that comparison_json and key_text work from without going back to the row.
 * Decimals, cells, units and tolerances each go through one shared wording function, so a value
 * reads alike wherever it appears. An absent value stays an empty optional until comparison_json
 * writes it as null through text_or_null. The functions share no state.
 */
#include "review/comparison.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <variant>

#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro::review {

namespace {

// 24 × 60 × 60 × 1,000,000, too large for 32 bits; cell_text multiplies a day count by it to build
// an Instant.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Merges several lambdas into one callable for std::visit. The using line puts their call
// operators into one overload set, without which a call would be ambiguous. An alternative that no
// lambda accepts stops the build, so a new one cannot slip through unworded.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Folds two cases into none: the side has no value at all, or it has a cell that is null.
std::optional<std::string> side_text(const std::optional<CellValue>& value) {
  return value ? cell_text(*value) : std::nullopt;
}

std::string side_word_of(std::uint8_t side) { return side == 0 ? "left" : "right"; }

// The outcome follows from which alternative c.why holds; nothing is compared again here. Delta,
// tolerance, units and signs are copied whenever the results hold them, whatever the outcome.
ComparedColumn compared_column(const results::ColumnComparison& c) {
  ComparedColumn out;
  out.column = c.column;
  std::visit(Overloaded{
                 [&](const results::whys::Equal&) { out.outcome = "equal"; },
                 [&](const results::whys::WithinTolerance&) { out.outcome = "within_tolerance"; },
                 [&](const results::whys::Differs&) { out.outcome = "differs"; },
                 [&](const results::whys::OneSided& one) {
                   // A one-sided column and a differing qualifier share this outcome, so only the
                   // why text tells them apart.
                   out.outcome = "not_compared";
                   out.why = fmt::format("present on the {} side only", side_word(one.side));
                 },
                 [&](const results::whys::Qualifier& q) {
                   out.outcome = "not_compared";
                   out.why = fmt::format("its qualifier {} differs", q.column);
                 },
             },
             c.why);
  out.left = side_text(c.left);
  out.right = side_text(c.right);
  if (c.delta) out.delta = format_decimal(*c.delta);
  if (c.tolerance) out.tolerance = tolerance_text(*c.tolerance);
  out.compared_scale = c.compared_scale;
  // Both sides are worded together or not at all: a single unit on the left and a fixed EUR on the
  // right give "single unit · EUR".
  if (c.units) out.units = unit_text(c.units->left) + " · " + unit_text(c.units->right);
  if (c.signs) out.signs = derivation_text(c.signs->left) + " · " + derivation_text(c.signs->right);
  return out;
}

// The within flag is taken over as the results decided it, not worked out again from the totals,
// which are only text from here on.
BalanceLine balance_line(const results::BalanceComparison& b) {
  return {.column = b.column,
          .unit = unit_text(b.unit),
          .left = format_decimal(b.left_total),
          .right = format_decimal(b.right_total),
          .nett = format_decimal(b.nett),
          .within = b.within,
          .tolerance = tolerance_text(b.tolerance)};
}

// Words the candidate's total and its contributions, while the thresholds and the referred flag
// come from the row. Scale and base keep the struct's default texts.
SecondPassScore second_pass_score(const results::GroupRow& row,
                                  const results::CandidateView& candidate) {
  SecondPassScore out;
  out.total = signed_thousandths(candidate.score);
  for (const results::ContributionView& c : candidate.contributions) {
    // A contribution may be negative and needs the signed form; the similarity is an unsigned
    // count of thousandths, so 873 becomes "0.873".
    out.fields.push_back({.column = c.field,
                          .level = c.level.value_or(""),
                          .similarity = thousandths(c.similarity),
                          .contribution = signed_thousandths(c.contribution),
                          .excluded = c.marker,
                          .span_left = c.span_left,
                          .span_right = c.span_right,
                          .value_left = c.value_left,
                          .value_right = c.value_right,
                          .outside_charset = c.outside_charset});
  }
  if (row.thresholds) {
    // The pair's order is kept: thresholds of -0.2 and 0.35 become "-0.200" and "0.350".
    out.thresholds = {
        {signed_thousandths(row.thresholds->first), signed_thousandths(row.thresholds->second)}};
  }
  out.referred = row.referred;
  return out;
}

// The manual test comes first, so an item made by a decision is "manual" whatever its kind or
// second-pass flag says. made_group_row gives an item set apart the kind other, which is why the
// origin is needed as well as the kind.
std::string pass_word(const results::GroupRow& row, ItemOrigin origin) {
  if (origin == ItemOrigin::decision || row.kind == results::GroupKind::manual) return "manual";
  if (row.second_pass) return "second";
  return std::string(kFirstPass);
}

}  // namespace

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Each lambda states its return type because std::visit needs the same one from all of them. An
// empty string stays a present, empty text; only the null cell gives none.
std::optional<std::string> cell_text(const CellValue& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::optional<std::string> { return std::nullopt; },
          [](bool b) -> std::optional<std::string> { return b ? "true" : "false"; },
          [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
          [](const Decimal& d) -> std::optional<std::string> { return format_decimal(d); },
          [](const std::string& s) -> std::optional<std::string> { return s; },
          [](const CellDate& d) -> std::optional<std::string> {
            // The day is worded as the instant at its start, and the first ten characters keep
            // YYYY-MM-DD without the time of day.
            return format_instant(Instant{d.days * kMicrosPerDay}).substr(0, 10);
          },
          [](const Instant& i) -> std::optional<std::string> { return format_instant(i); },
      },
      value);
}

// The bounds are built up so that " or " appears only between two present parts. With neither
// present the text is "none", yet the rule is still named.
std::string tolerance_text(const results::AppliedTolerance& tolerance) {
  std::string bounds;
  if (tolerance.bounds.absolute) bounds = "absolute " + format_decimal(*tolerance.bounds.absolute);
  if (tolerance.bounds.relative) {
    if (!bounds.empty()) bounds += " or ";
    bounds += "relative " + format_decimal(*tolerance.bounds.relative);
  }
  if (bounds.empty()) bounds = "none";
  return fmt::format("{} (rule {})", bounds, tolerance.rule);
}

std::string unit_text(const results::SideUnit& unit) {
  return std::visit(
      Overloaded{
          [](const results::side_units::Single&) { return std::string("single unit"); },
          [](const results::side_units::Fixed& f) { return f.unit; },
          [](const results::side_units::Column& c) {
            // A missing unit is said in words with the column's name, so the reader can tell it
            // from a unit that is empty text.
            return c.value ? *c.value : fmt::format("no unit in {}", c.name);
          },
      },
      unit);
}

// A null direction cell leaves nothing after the equals sign rather than dropping the derivation.
std::string derivation_text(const std::optional<results::AmountAsRead>& derivation) {
  if (!derivation) return "as given";
  return fmt::format("{} from {} = {}", format_decimal(derivation->amount),
                     derivation->direction_column, cell_text(derivation->direction).value_or(""));
}

// Works on a whole number of thousandths so that sign and digits agree: -0.25 becomes -250 and
// then "-0.250", while -0.0004 rounds to zero and gives "0.000" without a minus.
std::string signed_thousandths(double number) {
  // Scores lie within ±1; a number beyond 32 bits of thousandths is held at the bound.
  double scaled = std::round(number * 1000);
  // Only NaN differs from itself. It has to become 0 before the cast, because the clamp would let
  // it through and converting NaN to an integer is undefined.
  if (!(scaled == scaled)) scaled = 0;
  scaled = std::clamp(scaled, double(std::numeric_limits<std::int32_t>::min()),
                      double(std::numeric_limits<std::int32_t>::max()));
  const auto n = static_cast<std::int64_t>(scaled);
  // The 64-bit type lets the lowest 32-bit value be negated without overflow.
  const std::int64_t magnitude = n < 0 ? -n : n;
  return fmt::format("{}{}.{:03}", n < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
}

std::string thousandths(std::uint16_t value) {
  return fmt::format("{}.{:03}", value / 1000, value % 1000);
}

// Fills each list in the row's own order. The origin affects the pass, method and version; the
// rule is left none for both origins.
ItemComparison compare_item_fields(const results::GroupRow& row, ItemOrigin origin) {
  ItemComparison out;
  for (const results::KeyValue& key : row.keys)
    out.keys.push_back({key.name, cell_text(key.value)});
  for (const results::ColumnComparison& c : row.columns) out.columns.push_back(compared_column(c));
  for (const results::BalanceComparison& b : row.balances) out.balances.push_back(balance_line(b));
  out.pass = pass_word(row, origin);
  // For an item from a decision these two stay none, even if the row carries values for them.
  if (origin == ItemOrigin::results) {
    out.method = row.method;
    out.version = row.engine_version;
  }
  for (const results::CarriedValue& c : row.carried) {
    out.carried.push_back({side_word_of(c.side), c.column, c.state, c.value});
  }
  // The score depends on a candidate being present, not on the word chosen for the pass.
  if (row.candidate) out.score = second_pass_score(row, *row.candidate);
  return out;
}

// Null keys are passed over together with their separator: "A1", none and "7" give "A1 · 7". When
// no key has a value the result is "".
std::string key_text(const ItemComparison& comparison) {
  std::string out;
  for (const KeyText& key : comparison.keys) {
    if (!key.value) continue;
    if (!out.empty()) out += " · ";
    out += *key.value;
  }
  return out;
}

// The braces decide the JSON shape: a list whose entries are all name and value pairs becomes an
// object, and a plain list becomes an array. Changing an entry's form can therefore change the
// shape readers receive.
nlohmann::json comparison_json(const ItemComparison& comparison) {
  // Started as an explicit array, like the other lists here, so that an item without entries
  // writes [] and not null.
  nlohmann::json keys = nlohmann::json::array();
  // Two plain elements pushed onto an array become one nested array, [column, value], not an
  // object member.
  for (const KeyText& key : comparison.keys) keys.push_back({key.column, text_or_null(key.value)});
  nlohmann::json columns = nlohmann::json::array();
  for (const ComparedColumn& c : comparison.columns) {
    columns.push_back({{"column", c.column},
                       {"outcome", c.outcome},
                       {"why", text_or_null(c.why)},
                       {"left", text_or_null(c.left)},
                       {"right", text_or_null(c.right)},
                       {"delta", text_or_null(c.delta)},
                       {"tolerance", text_or_null(c.tolerance)},
                       {"compared_scale", c.compared_scale ? nlohmann::json(*c.compared_scale)
                                                           : nlohmann::json(nullptr)},
                       {"units", text_or_null(c.units)},
                       {"signs", text_or_null(c.signs)}});
  }
  nlohmann::json balances = nlohmann::json::array();
  for (const BalanceLine& b : comparison.balances) {
    balances.push_back({{"column", b.column},
                        {"unit", b.unit},
                        {"left", b.left},
                        {"right", b.right},
                        {"nett", b.nett},
                        {"within", b.within},
                        {"tolerance", b.tolerance}});
  }
  // Remains null when the comparison has no score; the member itself is still written.
  nlohmann::json score = nullptr;
  if (const auto& s = comparison.score) {
    nlohmann::json fields = nlohmann::json::array();
    for (const ScoreField& f : s->fields) {
      fields.push_back({{"column", f.column},
                        {"level", f.level},
                        {"similarity", f.similarity},
                        {"contribution", f.contribution},
                        {"excluded", text_or_null(f.excluded)},
                        {"span_left", text_or_null(f.span_left)},
                        {"span_right", text_or_null(f.span_right)},
                        {"value_left", text_or_null(f.value_left)},
                        {"value_right", text_or_null(f.value_right)},
                        {"outside_charset", f.outside_charset}});
    }
    score = {
        {"total", s->total},
        {"scale", s->scale},
        {"base", s->base},
        {"fields", std::move(fields)},
        {"thresholds", s->thresholds ? nlohmann::json(*s->thresholds) : nlohmann::json(nullptr)},
        {"referred", s->referred}};
  }
  nlohmann::json carried = nlohmann::json::array();
  // Position gives these four values their meaning, so their order is part of the format.
  for (const CarriedText& c : comparison.carried)
    carried.push_back({c.side, c.column, c.state, text_or_null(c.value)});
  return {{"keys", std::move(keys)},
          {"columns", std::move(columns)},
          {"balances", std::move(balances)},
          {"provenance",
           {{"pass", comparison.pass},
            {"rule", text_or_null(comparison.rule)},
            {"method", text_or_null(comparison.method)},
            {"version", text_or_null(comparison.version)}}},
          {"score", std::move(score)},
          {"carried", std::move(carried)}};
}

}  // namespace pelcro::review
