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

// One open break of the run with what it is grouped by.
struct Kept {
  const TrackedBreakSeen* row = nullptr;
  std::vector<StoredValue> values;
};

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

// The exact totals per unit: the first value of a unit starts its total.
std::expected<std::map<std::string, Decimal>, CoreError> total_per_unit(
    const std::vector<const Kept*>& open) {
  std::map<std::string, Decimal> totals;
  for (const Kept* kept : open) {
    for (const StoredValue& value : kept->values) {
      auto [at, first] = totals.try_emplace(value.unit, value.amount());
      if (first) continue;
      auto sum = add_exactly(at->second, value.amount());
      if (!sum) return forward_error(sum);
      at->second = *sum;
    }
  }
  return totals;
}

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
  auto rows = read_tracked_breaks(store, run);
  if (!rows) return forward_error(rows);

  std::vector<Kept> kept;
  for (const TrackedBreakSeen& row : *rows) {
    if (row.seen.state != "open") continue;
    auto stored = parse_stored_values(row.seen.values);
    if (!stored) return forward_error(stored);
    kept.push_back({&row, std::move(*stored)});
  }

  // The group whose texts are the requested ones; a break lacking any value is in none.
  std::vector<const Kept*> group;
  for (const Kept& k : kept) {
    if (chosen->size() != values.size()) break;
    bool same = true;
    for (std::size_t i = 0; same && i < chosen->size(); ++i) {
      const auto text = characteristic_text((*chosen)[i], k.row->seen, k.values);
      same = text && *text == values[i];
    }
    if (same) group.push_back(&k);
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
  std::vector<const Kept*> open;
  for (const Kept* k : group) {
    const TrackedBreak& tracked = k->row->tracked;
    if (tracked.state == "open") {
      cohort.open_ids.push_back(tracked.id);
      open.push_back(k);
    } else {
      cohort.named.emplace_back(tracked.id,
                                fmt::format("closed {} in {}", tracked.closure.value_or("already"),
                                            tracked.closed_run.value_or("an earlier action")));
    }
  }
  // The first row of each break in the run names its group; only the cohort's are looked up.
  std::map<std::int64_t, std::optional<std::int64_t>> first_group;
  for (const std::int64_t id : cohort.open_ids) first_group.try_emplace(id);
  for (const TrackedBreakSeen& row : *rows) {
    auto found = first_group.find(row.tracked.id);
    if (found != first_group.end() && !found->second) found->second = row.seen.group_id;
  }
  cohort.open_groups.reserve(cohort.open_ids.size());
  for (const std::int64_t id : cohort.open_ids) cohort.open_groups.push_back(*first_group[id]);
  auto totals = total_per_unit(open);
  if (!totals) return forward_error(totals);
  for (const auto& [unit, amount] : *totals)
    cohort.totals.emplace_back(unit, format_decimal(amount));
  cohort.count = cohort.open_ids.size();
  cohort.summary = summary_of(cohort, group.size());
  return cohort;
}

}  // namespace pelcro::review
