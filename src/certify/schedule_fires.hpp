#pragma once
// The schedules' due moments inside a period whose recorded fires end in a problem: a missed
// or skipped fire, or a run that failed, was cancelled or was interrupted. Moments come only
// from the fires the application recorded; a schedule's cadence, time and zone are only
// checked, to decide how a moment is written.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certify/coverage.hpp"
#include "certify/periods.hpp"
#include "certify/zones.hpp"
#include "store/cert_rows.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::certify {

// "daily", "business-days", "weekly:" and a weekday word, "monthly:last", or "monthly:" and a
// day from 1 to 28 read as a signed 8-bit integer; exactly, case counting.
bool valid_cadence(std::string_view frequency);

// "HH:MM": five characters, a colon third, each side a signed 8-bit integer (two digits, or a
// sign and one digit), the hour 0 to 23 and the minute 0 to 59.
bool valid_time_of_day(std::string_view at);

// The zone a schedule's moments are written in: its zone, exactly as written, when its
// frequency, time and zone are all valid (the zone not blank and in the system's database);
// none otherwise, and the moments are written in UTC. The zone is looked up last, so a
// schedule that fails an earlier test never loads the database.
std::optional<Zone> schedule_zone(const ScheduleRow& schedule);

// What the schedule does next: "collect {target}", "stage {names joined by ", "}" (the target
// read as a JSON array of texts, else no names), or "run {target}" with ", staging its inputs
// first" when stage_first is 1.
std::string schedule_step_text(const ScheduleRow& schedule);

// A due moment as an entry's `when`: in the zone as "YYYY-MM-DD HH:MM ±HH:MM", or by
// format_instant when there is no zone (or the zone cannot give its offset then).
std::string due_moment_text(Instant due_at, const std::optional<Zone>& zone);

// Every schedule by name, each of its moments in ascending order that lies in the period (by
// the written moment's date) and whose fires end in a problem. Database failures fail the
// call; a schedule's invalid cadence, time or zone, an unreadable "stage" target or a run id
// that names no run do not.
std::expected<std::vector<Expected>, CoreError> schedule_entries(ControlStore& store,
                                                                 const CertPeriod& period);

}  // namespace pelcro::certify
