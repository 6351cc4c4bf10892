/*
 * Converts calendar dates, day counts and UTC instants into one another and into text, and reads
 * weekday and staging words. Dates pass through a year, month and day triple: parsing computes the
 * day count and converts it back to prove that the date exists, while formatting starts from the
 * count. Instants are floored to seconds and then to days, which keeps moments before 1970 on the
 * right day. Text that cannot be read comes back as an error message in the result.
 */
#include "values/time.hpp"
#include "common/expected.hpp"

#include <array>
#include <ctime>
#include <limits>

#include "values/decimal.hpp"

namespace pelcro {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

struct Civil {
  Int128 year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date (March-based year). Wide arithmetic so
// that no day count, however far from 1970, overflows on the way.
Int128 days_from_civil(Int128 year, unsigned month, unsigned day) {
  // January and February count to the year before, so a leap day falls at the end of its year and
  // shifts no other month.
  const Int128 y = year - (month <= 2 ? 1 : 0);
  // Subtracting 399 makes the truncating division round down: year -1 gives era -1 and year 399 of
  // that era.
  const Int128 era = (y >= 0 ? y : y - 399) / 400;
  const Int128 year_of_era = y - era * 400;
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const Int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days; 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  return era * 146097 + day_of_era - 719468;
}

// Undoes days_from_civil with the same eras. Day 0 becomes 719468, which is era 4, day 135080 of
// the era, year 369 and day 306 of that year: 1970-01-01.
Civil civil_from_days(Int128 days) {
  const Int128 z = days + 719468;
  const Int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const Int128 day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the era's final day,
  // 146096, where the result would otherwise be 400 instead of 399.
  const Int128 year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const Int128 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const Int128 mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{era * 400 + year_of_era + (month <= 2 ? 1 : 0), month, day};
}

// Rounds down for a positive divisor only: -1 by 86400 gives -1, where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

void append_padded(std::string& out, unsigned value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The sign goes before the padding: year -1 is "-0001".
std::string civil_text(const Civil& c) {
  std::string out;
  std::string year = format_int128(c.year);
  if (c.year < 0) {
    out.push_back('-');
    year.erase(0, 1);
  }
  if (year.size() < 4) out.append(4 - year.size(), '0');
  out += year;
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller has already checked that the range lies inside the text and holds digits only.
unsigned number_at(std::string_view s, std::size_t from, std::size_t count) {
  unsigned n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + static_cast<unsigned>(s[i] - '0');
  return n;
}

// The position is the weekday number that weekday_from_word returns, so the order must stay Monday
// first.
constexpr std::array<std::string_view, 7> kWeekdayWords{"mon", "tue", "wed", "thu",
                                                        "fri", "sat", "sun"};

}  // namespace

std::expected<Day, std::string> parse_day(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected(std::string(text) + " is not a date: write YYYY-MM-DD");
  };
  // The length is tested first, which keeps the fixed positions read here and below inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return fail();
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return fail();
  }
  const unsigned year = number_at(text, 0, 4);
  const unsigned month = number_at(text, 5, 2);
  const unsigned day = number_at(text, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return fail();
  const Int128 days = days_from_civil(year, month, day);
  // A day past the end of its month rolls over: 2023-02-30 comes back as 2023-03-02, differs, and
  // is refused.
  const Civil back = civil_from_days(days);
  if (back.year != year || back.month != month || back.day != day) return fail();
  return Day{static_cast<std::int64_t>(days)};
}

std::string format_day(Day day) { return civil_text(civil_from_days(day.days)); }

Day day_of_instant(Instant instant) {
  return Day{floor_div(floor_div(instant.utc_micros, kMicrosPerSecond), kSecondsPerDay)};
}

std::string format_instant(Instant instant) {
  const std::int64_t seconds = floor_div(instant.utc_micros, kMicrosPerSecond);
  const std::int64_t day = floor_div(seconds, kSecondsPerDay);
  // Flooring the day leaves a remainder of 0 to 86399, so the unsigned cast keeps its value.
  const auto time_of_day = static_cast<unsigned>(seconds - day * kSecondsPerDay);
  std::string out = civil_text(civil_from_days(day));
  out.push_back('T');
  append_padded(out, time_of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, time_of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, time_of_day % 60, 2);
  out.push_back('Z');
  return out;
}

Instant instant_from_realtime(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return Instant{0};
  std::int64_t micros = 0;
  if (__builtin_mul_overflow(seconds, kMicrosPerSecond, &micros) ||
      __builtin_add_overflow(micros, nanoseconds / 1000, &micros)) {
    return Instant{std::numeric_limits<std::int64_t>::max()};
  }
  return Instant{micros};
}

Instant now_micros() {
  std::timespec ts{};
  if (std::timespec_get(&ts, TIME_UTC) != TIME_UTC) return Instant{0};
  return instant_from_realtime(static_cast<std::int64_t>(ts.tv_sec),
                               static_cast<std::int64_t>(ts.tv_nsec));
}

Instant SystemClock::now() const { return now_micros(); }

std::string format_thousands(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 and
    // with 3 left. Position 0 is excluded, or 123456 would start with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::expected<Weekday, std::string> weekday_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kWeekdayWords.size(); ++i) {
    if (word == kWeekdayWords[i]) return static_cast<Weekday>(i);
  }
  return std::unexpected(std::string(word) +
                         " is not a weekday: mon, tue, wed, thu, fri, sat or sun");
}

std::expected<std::vector<Weekday>, std::string> parse_weekdays(
    const std::vector<std::string>& words) {
  std::vector<Weekday> out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    auto day = weekday_from_word(word);
    if (!day) return forward_error(day);
    out.push_back(*day);
  }
  return out;
}

Weekday weekday_of(Day day) {
  // The remainder is taken before adding, so no day count overflows. Day -1 gives (-1 + 7 + 3) % 7
  // = 2, a Wednesday.
  const std::int64_t rest = (day.days % 7 + 7 + 3) % 7;
  return static_cast<Weekday>(rest);
}

std::string_view staging_choice_word(StagingChoice choice) {
  return choice == StagingChoice::always ? "always" : "never";
}

std::expected<StagingChoice, std::string> staging_choice_from_word(std::string_view word) {
  if (word == "always") return StagingChoice::always;
  if (word == "never") return StagingChoice::never;
  return std::unexpected("unknown variant `" + std::string(word) +
                         "`, expected `always` or `never`");
}

}  // namespace pelcro
