/*
 * Turns a policy, a period and its accounts into a map from account code to due day. The policy
 * becomes a calendar of working weekdays and holidays, and the period's last day plus its offset
 * is moved by that calendar to give one shared day. A recorded day takes the place of the shared
 * one for its account. The first step that fails ends the call with its error, so no partial map
 * is returned.
 */
#include "certify/due_dates.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/expected.hpp"
#include "store/cert_rows.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

namespace {

// Counts the start day itself, so the search reaches at most 365 days away; it also ends the loop
// when holidays cover all the working days in reach.
constexpr int kMostDaysExamined = 366;
constexpr std::int64_t kLargestOffset = 4'294'967'295;

// Tests only the length, digits and dashes: "2024-13-45" passes here and is left to parse_day.
bool has_day_form(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::unexpected<CoreError> not_a_date(std::string_view text) {
  return std::unexpected(
      CoreError::invalid(fmt::format("{} is not a date: write YYYY-MM-DD", text)));
}

}  // namespace

std::expected<WorkingCalendar, CoreError> calendar_of(const Policy& policy) {
  auto weekdays = parse_weekdays(policy.working_days);
  if (!weekdays) return std::unexpected(CoreError::invalid(std::move(weekdays.error())));
  if (weekdays->empty()) {
    return std::unexpected(CoreError::invalid("a calendar needs at least one working day"));
  }
  // Every holiday's form is tested before any is read as a day.
  for (const std::string& holiday : policy.holidays) {
    if (!has_day_form(holiday)) return not_a_date(holiday);
  }
  WorkingCalendar calendar;
  for (Weekday day : *weekdays) calendar.working[day] = true;
  for (const std::string& holiday : policy.holidays) {
    auto day = parse_day(holiday);
    if (!day) return not_a_date(holiday);
    calendar.holidays.insert(*day);
  }
  calendar.rule = policy.non_working;
  return calendar;
}

Day move_due_day(const WorkingCalendar& calendar, Day start) {
  if (calendar.rule == NonWorking::AsIs) return start;
  // With Monday to Friday working and no holidays, a Saturday start moves to Monday under
  // Following and back to Friday otherwise.
  const std::int64_t step = calendar.rule == NonWorking::Following ? 1 : -1;
  Day day = start;
  for (int examined = 0; examined < kMostDaysExamined; ++examined) {
    if (calendar.working[weekday_of(day)] && !calendar.holidays.contains(day)) return day;
    day.days += step;
  }
  return start;
}

std::expected<Day, CoreError> due_start_day(const CertPeriod& period) {
  if (period.due_offset_days < 0 || period.due_offset_days > kLargestOffset) {
    return std::unexpected(CoreError::invalid(
        fmt::format("{} is not a due offset: write a whole number of days from 0 to 4294967295",
                    period.due_offset_days)));
  }
  // Days of years 0000 to 9999 plus any such offset stay far inside 64 bits.
  return Day{period.last.days + period.due_offset_days};
}

std::expected<DueDates, CoreError> due_dates(ControlStore& store, const CertPeriod& period,
                                             std::span<const Account> accounts) {
  auto policy = read_policy(store);
  if (!policy) return forward_error(policy);
  auto calendar = calendar_of(*policy);
  if (!calendar) return forward_error(calendar);

  auto rows = to_core(read_cert_dues(store, period.id));
  if (!rows) return forward_error(rows);
  std::map<std::string, Day> recorded;
  for (const CertDueRow& row : *rows) {
    auto day = parse_day(row.due);
    if (!day) return std::unexpected(CoreError::invalid(std::move(day.error())));
    // Of two rows for one account, the later read replaces the earlier.
    recorded.insert_or_assign(row.account, *day);
  }

  auto start = due_start_day(period);
  if (!start) return forward_error(start);
  // Only the computed day goes through the calendar; a recorded day may fall on a holiday and
  // stays there.
  const Day computed = move_due_day(*calendar, *start);

  DueDates dues;
  const int months = period_months(period.period_kind);
  for (const Account& account : accounts) {
    std::optional<Day> due;
    // An account of 3 months is not due in a period of 1, while one of 1 month is due in a period
    // of 3.
    if (!account.excluded && frequency_months(account.frequency) <= months) {
      auto it = recorded.find(account.code);
      due = it == recorded.end() ? computed : it->second;
    }
    // Stored even when empty, so each account passed in has an entry.
    dues.insert_or_assign(account.code, due);
  }
  return dues;
}

}  // namespace pelcro::certify
