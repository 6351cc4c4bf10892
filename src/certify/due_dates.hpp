#pragma once
// Each account's due day in one period, or that it is not due in it: from the working-day
// calendar of the policy in force, the due days people recorded for the period, and one due
// day computed for the period that every account without a recorded one shares.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "certify/accounts.hpp"
#include "certify/periods.hpp"
#include "certify/policy.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::certify {

struct WorkingCalendar {
  std::array<bool, 7> working{};  // Monday first
  std::set<Day> holidays;
  NonWorking rule = NonWorking::Following;
};

// The calendar of a policy. In this order: the working days ("{} is not a weekday: mon, tue,
// wed, thu, fri, sat or sun"; none at all: "a calendar needs at least one working day"), the
// form of every holiday, then each holiday as a day ("{} is not a date: write YYYY-MM-DD" for
// the first that fails either test). The failures are Invalid errors.
std::expected<WorkingCalendar, CoreError> calendar_of(const Policy& policy);

// The first day from `start`, moving by the calendar's rule, that is a working day and no
// holiday, examining at most 366 days; `start` itself when none of them qualifies or the rule
// leaves due days where they fall.
Day move_due_day(const WorkingCalendar& calendar, Day start);

// The period's last day plus its due offset, a count of days from 0 to 4,294,967,295; another
// stored offset is refused ("{} is not a due offset: write a whole number of days from 0 to
// 4294967295"), since its low bits would put the due day ages away.
std::expected<Day, CoreError> due_start_day(const CertPeriod& period);

// Account code (ordered by bytes) to due day; none: not due in the period.
using DueDates = std::map<std::string, std::optional<Day>>;

// Reads the policy and the period's recorded due days (both also for an empty account list, so
// their faults always show), computes the period's due day, then places each account: an
// excluded one, or one certified less often than the period spans, is not due; the others are
// due on their recorded day, as recorded, or else on the computed one. Of two accounts with one
// code the later wins.
std::expected<DueDates, CoreError> due_dates(ControlStore& store, const CertPeriod& period,
                                             std::span<const Account> accounts);

}  // namespace pelcro::certify
