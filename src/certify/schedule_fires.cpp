/*
 * Reports the due moments of a period whose recorded fires ended badly. For each schedule,
 * schedule_entries queries the fires in a widened UTC window, groups neighbours that share a due
 * moment, writes the moment in the schedule's zone and drops it if its date lies outside the
 * period. fires_status then reduces the remaining group to one problem text or to nothing, looking
 * up runs where a fire names one. The grouping relies on fires of one moment arriving next to each
 * other.
 */
#include "certify/schedule_fires.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstdint>
#include <utility>

#include "certify/zones.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "staging/document_values.hpp"
#include "store/core_result.hpp"
#include "store/runs.hpp"

namespace pelcro::certify {

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::array<std::string_view, 7> kWeekdays = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};

// A signed 8-bit integer as the schedule texts write them: an optional "+" or "-", then one or
// more decimal digits, within -128 to 127.
std::optional<int> small_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping above 128 keeps a long digit string from overflowing the int. 128 itself must pass
    // here, because "-128" is in range; the check after the sign refuses a plain "128".
    if (value > 128) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 127) return std::nullopt;
  return value;
}

bool in_range(std::optional<int> value, int low, int high) {
  return value && *value >= low && *value <= high;
}

bool names_outcome(std::string_view outcome, std::string_view a, std::string_view b) {
  return outcome == a || outcome == b;
}

// The stage target's dataset names; none when it is not a JSON array of texts.
std::vector<std::string> stage_names(std::string_view target) {
  auto names = staging::read_text_document<std::vector<std::string>>(target);
  return names ? std::move(*names) : std::vector<std::string>();
}

// What a moment's fires came to: a status when they end in a problem, none when the moment was
// delivered or nothing went wrong.
std::expected<std::optional<std::string>, CoreError> fires_status(
    ControlStore& store, std::span<const ScheduleFireRow> fires) {
  // Fires are taken in the order given. One that counts as delivered ends the loop with no
  // problem, whatever came before; otherwise the last problem wins. A "missed" fire followed by a
  // "caught_up" one whose run is "done" yields nothing, while a failed run followed by a "skipped"
  // fire reports the skip.
  std::string status;
  for (const ScheduleFireRow& fire : fires) {
    if (names_outcome(fire.outcome, "missed", "skipped")) {
      status = fmt::format("{} ({})", fire.outcome, fire.detail);
      continue;
    }
    // Covers an outcome outside the four known words as well as a "fired" or "caught_up" fire
    // without a run id.
    if (!names_outcome(fire.outcome, "fired", "caught_up") || !fire.run_id) {
      return std::optional<std::string>();  // counts as delivered
    }
    auto run = read_run_brief(store, *fire.run_id);
    if (!run) return forward_error(run);
    // A run id that names no run neither clears nor replaces the status found so far; a run in a
    // state not listed below is treated alike.
    if (!*run) continue;
    const std::string& state = (*run)->state;
    if (state == "done") return std::optional<std::string>();
    if (state == "failed" || state == "cancelled" || state == "interrupted") {
      status = fmt::format("{} {}", *fire.run_id, state);
    }
  }
  if (status.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(status));
}

}  // namespace

bool valid_cadence(std::string_view frequency) {
  if (frequency == "daily" || frequency == "business-days" || frequency == "monthly:last") {
    return true;
  }
  constexpr std::string_view kWeekly = "weekly:";
  constexpr std::string_view kMonthly = "monthly:";
  if (frequency.starts_with(kWeekly)) {
    const std::string_view day = frequency.substr(kWeekly.size());
    for (std::string_view word : kWeekdays) {
      if (day == word) return true;
    }
    return false;
  }
  if (frequency.starts_with(kMonthly)) {
    // The number is parsed, not compared as text: "monthly:05" and "monthly:+5" pass, "monthly:29"
    // and "monthly:" do not.
    return in_range(small_integer(frequency.substr(kMonthly.size())), 1, 28);
  }
  return false;
}

bool valid_time_of_day(std::string_view at) {
  // The length is tested first, so that the index and both two-character slices stay inside the
  // text.
  if (at.size() != 5 || at[2] != ':') return false;
  return in_range(small_integer(at.substr(0, 2)), 0, 23) &&
         in_range(small_integer(at.substr(3, 2)), 0, 59);
}

std::optional<Zone> schedule_zone(const ScheduleRow& schedule) {
  if (!valid_cadence(schedule.frequency) || !valid_time_of_day(schedule.at)) return std::nullopt;
  if (text::trim(schedule.zone).empty()) return std::nullopt;
  return find_zone(schedule.zone);
}

std::string schedule_step_text(const ScheduleRow& schedule) {
  if (schedule.kind == "collect") return "collect " + schedule.target;
  if (schedule.kind == "stage") {
    return fmt::format("stage {}", fmt::join(stage_names(schedule.target), ", "));
  }
  // Any kind other than "collect" and "stage" is written as a run.
  std::string text = "run " + schedule.target;
  if (schedule.stage_first == 1) text += ", staging its inputs first";
  return text;
}

std::string due_moment_text(Instant due_at, const std::optional<Zone>& zone) {
  if (zone) {
    if (auto written = format_zoned(due_at, *zone)) return std::move(*written);
  }
  return format_instant(due_at);
}

std::expected<std::vector<Expected>, CoreError> schedule_entries(ControlStore& store,
                                                                 const CertPeriod& period) {
  auto schedules = to_core(store.query_list(kSchedules, {}, map_schedule_row));
  if (!schedules) return forward_error(schedules);
  // From UTC midnight before the first day to UTC midnight two days after the last, so that a
  // moment's date in any zone can be tested against the period's days.
  const std::int64_t lower = (period.first.days - 1) * kMicrosPerDay;
  // For a period from 2024-03-01 to 2024-03-31 the window runs from 2024-02-29 00:00 to 2024-04-02
  // 00:00 UTC. Midnight of March 1 at +14:00 is 10:00 UTC on February 29, and 23:59 of March 31 at
  // -12:00 is 11:59 UTC on April 1, so both fall inside.
  const std::int64_t upper = (period.last.days + 2) * kMicrosPerDay;

  std::vector<Expected> entries;
  for (const ScheduleRow& schedule : *schedules) {
    auto fires = to_core(store.query_list(
        kScheduleFires, {Param::exact(schedule.name), lower, upper}, map_schedule_fire_row));
    if (!fires) return forward_error(fires);
    // Leaving here also spares the zone lookup for a schedule with nothing recorded in the window.
    if (fires->empty()) continue;
    const std::optional<Zone> zone = schedule_zone(schedule);
    const std::string step = schedule_step_text(schedule);
    std::span<const ScheduleFireRow> rest(*fires);
    while (!rest.empty()) {
      // Starts at 1 because the first fire always belongs to its own group; each pass therefore
      // shortens the rest and the loop ends.
      std::size_t size = 1;
      while (size < rest.size() && rest[size].due_at == rest.front().due_at) ++size;
      const auto group = rest.first(size);
      rest = rest.subspan(size);

      std::string when = due_moment_text(Instant{group.front().due_at}, zone);
      // The two ends are compared differently on purpose. "2024-03-01 00:30 +01:00" sorts after
      // the bare "2024-03-01", so the full text works for the first day. On the last day that same
      // rule would drop "2024-03-31 09:00 +01:00", so only its ten date characters are compared.
      if (when < period.first_day || when.substr(0, 10) > period.last_day) continue;
      // Asked only for moments inside the period, so the window's extra days cause no run lookups.
      auto status = fires_status(store, group);
      if (!status) return forward_error(status);
      if (!*status) continue;
      entries.push_back({"schedule", schedule.name, step + ": " + **status, std::move(when)});
    }
  }
  return entries;
}

}  // namespace pelcro::certify
