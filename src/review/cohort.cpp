#include "review/cohort.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro::review {

namespace {

constexpr std::array<std::string_view, 6> kNames = {"reason",  "counterparty", "source",
                                                    "segment", "value",        "ratio"};

std::string joined(std::span<const std::string> values) {
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += " · ";
    out += value;
  }
  return out;
}

// One break of the cohort: its id, the group of that row, and the words for it when it has
// been closed since.
struct Kept {
  std::int64_t id = 0;
  std::int64_t group = 0;
  std::optional<std::string> closed{};
};

// What SQLite can compare of the requested values: each chosen characteristic that is a column
// of the sighting, with its value; a run's other sightings are then never read.
SightingTexts sighting_texts(const std::vector<Characteristic>& chosen,
                             std::span<const std::string> values) {
  SightingTexts texts;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const std::string_view value = values[i];
    switch (chosen[i]) {
      case Characteristic::reason: texts.reason = value; break;
      case Characteristic::counterparty: texts.counterparty = value; break;
      case Characteristic::source: texts.source = value; break;
      case Characteristic::segment: texts.segment = value; break;
      case Characteristic::ratio: texts.ratio = value; break;
      case Characteristic::value: break;
    }
  }
  return texts;
}

// `value` at `scale`, or the refusal naming it.
std::expected<Decimal, CoreError> held_at(const Decimal& value, std::uint8_t scale) {
  auto rescaled = rescale(value, scale);
  if (!rescaled) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{} cannot be held at scale {}: {}", format_decimal(value),
                                       scale, rescaled.error().message())));
  }
  return *rescaled;
}

// The exact sum, both brought to the larger scale (the running total first), or the refusal.
std::expected<Decimal, CoreError> add_exactly(const Decimal& total, const Decimal& amount) {
  const std::uint8_t scale = std::max(total.scale, amount.scale);
  auto a = held_at(total, scale);
  if (!a) return a;
  auto b = held_at(amount, scale);
  if (!b) return b;
  Int128 sum = 0;
  if (__builtin_add_overflow(a->units, b->units, &sum) || sum > kDecimalMaxUnits ||
      sum < -kDecimalMaxUnits) {
    return std::unexpected(CoreError::refusal(fmt::format("{} + {} is too large to hold exactly",
                                                          format_decimal(*a), format_decimal(*b))));
  }
  return Decimal{sum, scale};
}

// The exact totals per unit, each value added as it is read: the first value of a unit starts
// its total. The first total that cannot be formed is kept, and nothing is added after it.
struct UnitTotals {
  std::map<std::string, Decimal> totals{};
  std::optional<CoreError> failed{};

  void add(const std::vector<StoredValue>& values) {
    for (const StoredValue& value : values) {
      if (failed) return;
      auto [at, first] = totals.try_emplace(value.unit, value.amount());
      if (first) continue;
      auto sum = add_exactly(at->second, value.amount());
      if (!sum) {
        failed = std::move(sum.error());
        return;
      }
      at->second = *sum;
    }
  }
};

std::string summary_of(const Cohort& cohort, std::size_t group_size) {
  std::string totals;
  for (const auto& [unit, amount] : cohort.totals) {
    if (!totals.empty()) totals += " + ";
    totals += amount + " " + unit;
  }
  if (totals.empty()) totals = "no value";
  std::string named;
  if (!cohort.named.empty()) {
    named = fmt::format(" — {} of {}; {} cannot take it and are named", cohort.open_ids.size(),
                        group_size, cohort.named.size());
  }
  return fmt::format("Explain {} breaks, {}{}?", cohort.open_ids.size(), totals, named);
}

}  // namespace

std::string_view characteristic_name(Characteristic characteristic) {
  return kNames[static_cast<std::size_t>(characteristic)];
}

std::expected<std::vector<Characteristic>, CoreError> choose_characteristics(
    std::string_view grouped_on) {
  std::vector<Characteristic> chosen;
  std::size_t at = 0;
  while (at <= grouped_on.size()) {
    std::size_t comma = grouped_on.find(',', at);
    if (comma == std::string_view::npos) comma = grouped_on.size();
    const std::string_view piece = text::trim(grouped_on.substr(at, comma - at));
    at = comma + 1;
    if (piece.empty()) continue;
    const auto name = std::find(kNames.begin(), kNames.end(), piece);
    if (name == kNames.end()) {
      return std::unexpected(CoreError::refusal(fmt::format(
          "“{}” is not a characteristic; breaks group on reason, counterparty, source, segment, "
          "value, ratio",
          text::visible_text(piece))));
    }
    const auto characteristic = static_cast<Characteristic>(name - kNames.begin());
    if (std::find(chosen.begin(), chosen.end(), characteristic) == chosen.end())
      chosen.push_back(characteristic);
  }
  if (chosen.empty()) {
    return std::unexpected(CoreError::refusal("name at least one characteristic to group on"));
  }
  return chosen;
}

std::optional<std::string> characteristic_text(Characteristic characteristic,
                                               const TrackedSeen& seen,
                                               const std::vector<StoredValue>& values) {
  switch (characteristic) {
    case Characteristic::reason: return seen.reason;
    case Characteristic::counterparty: return seen.counterparty;
    case Characteristic::source: return seen.source;
    case Characteristic::segment: return seen.segment;
    case Characteristic::value:
      if (values.empty()) return std::nullopt;
      return values_text(values);
    case Characteristic::ratio: return seen.ratio;
  }
  return std::nullopt;
}

std::expected<Cohort, CoreError> find_cohort(ControlStore& store, std::string_view run,
                                             std::string_view grouped_on,
                                             std::span<const std::string> values) {
  auto chosen = choose_characteristics(grouped_on);
  if (!chosen) return forward_error(chosen);
  auto fold = read_tracked_fold(store, run);
  if (!fold) return forward_error(fold);
  if (!*fold) {
    return std::unexpected(CoreError::refusal(
        fmt::format("{}'s breaks are not tracked: it is not a done run", text::visible_text(run))));
  }
  // The group whose texts are the requested ones; a break lacking any value is in none. Only
  // the sightings SQLite finds holding the requested texts are read, and each is kept only
  // once its texts are the requested ones exactly.
  std::vector<Kept> group;
  UnitTotals totals;
  if (chosen->size() == values.size()) {
    auto read = for_each_open_sighting(
        store, run, sighting_texts(*chosen, values),
        [&](TrackedBreakSeen&& row) -> std::expected<void, CoreError> {
          if (row.seen.state != "open") return {};
          auto stored = parse_stored_values(row.seen.values);
          if (!stored) return forward_error(stored);
          for (std::size_t i = 0; i < chosen->size(); ++i) {
            const auto text = characteristic_text((*chosen)[i], row.seen, *stored);
            if (!text || *text != values[i]) return {};
          }
          const TrackedBreak& tracked = row.tracked;
          Kept kept{.id = tracked.id, .group = row.seen.group_id};
          if (tracked.state == "open") {
            totals.add(*stored);
          } else {
            kept.closed = fmt::format("closed {} in {}", tracked.closure.value_or("already"),
                                      tracked.closed_run.value_or("an earlier action"));
          }
          group.push_back(std::move(kept));
          return {};
        });
    if (!read) return forward_error(read);
  }
  if (group.size() < 2) {
    std::vector<std::string> shown;
    for (const std::string& value : values) shown.push_back(text::visible_text(value));
    return std::unexpected(CoreError::refusal(
        fmt::format("no cohort of {} grouped on {} has the values {}", text::visible_text(run),
                    text::visible_text(grouped_on), joined(shown))));
  }

  Cohort cohort;
  cohort.run = std::string(run);
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    cohort.characteristics.emplace_back(std::string(characteristic_name((*chosen)[i])), values[i]);
  }
  // The rows come in break id order: the first of a break's rows names its group.
  std::optional<std::int64_t> previous;
  std::int64_t first_group = 0;
  for (Kept& k : group) {
    if (k.id != previous) first_group = k.group;
    previous = k.id;
    if (k.closed) {
      cohort.named.emplace_back(k.id, std::move(*k.closed));
    } else {
      cohort.open_ids.push_back(k.id);
      cohort.open_groups.push_back(first_group);
    }
  }
  if (totals.failed) return std::unexpected(std::move(*totals.failed));
  for (const auto& [unit, amount] : totals.totals)
    cohort.totals.emplace_back(unit, format_decimal(amount));
  cohort.count = cohort.open_ids.size();
  cohort.summary = summary_of(cohort, group.size());
  return cohort;
}

}  // namespace pelcro::review
