#pragma once
// Calendar days, UTC instants, the clock, counts with thousands separators, weekday words
// and the staging choice of a run.
#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelcro {

// A day of the proleptic Gregorian calendar: days since 1970-01-01 (that day is 0).
struct Day {
  std::int64_t days = 0;

  friend auto operator<=>(const Day&, const Day&) = default;
};

// A moment: microseconds since 1970-01-01T00:00:00Z. Every value of the width is an instant.
struct Instant {
  std::int64_t utc_micros = 0;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Reads "YYYY-MM-DD" exactly (years 0000 to 9999, a day that exists in its month), else
// "{text} is not a date: write YYYY-MM-DD".
std::expected<Day, std::string> parse_day(std::string_view text);

// "YYYY-MM-DD"; the year has at least four digits, a sign before the padding ("-0001").
// Written from the day count itself, so no day count overflows.
std::string format_day(Day day);

// The day an instant falls on, in UTC (floor division, so before 1970 too).
Day day_of_instant(Instant instant);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the fraction of a second is dropped toward the past.
std::string format_instant(Instant instant);

// The instant of a reading of the real-time clock: 0 before 1970, the largest instant when
// the count passes 64 bits. Nanoseconds are 0..999,999,999.
Instant instant_from_realtime(std::int64_t seconds, std::int64_t nanoseconds);

// The current moment from the system's real-time clock.
Instant now_micros();

// The source of the current moment. The session holds one for the life of the process.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The real-time clock (now_micros).
class SystemClock final : public Clock {
 public:
  Instant now() const override;
};

// A clock that says what it is told, for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant at = {}) : micros_(at.utc_micros) {}
  Instant now() const override { return Instant{micros_.load()}; }
  void set(Instant at) { micros_.store(at.utc_micros); }
  void advance_micros(std::int64_t micros) { micros_.fetch_add(micros); }

 private:
  std::atomic<std::int64_t> micros_;
};

// Decimal digits with "," between groups of three counted from the right: 1234567 → 1,234,567.
std::string format_thousands(std::uint64_t count);

// Weekday numbers: mon 0 … sun 6.
using Weekday = std::uint8_t;

// One of "mon" … "sun" exactly, else "{word} is not a weekday: mon, tue, wed, thu, fri, sat or
// sun".
std::expected<Weekday, std::string> weekday_from_word(std::string_view word);

// Maps the words in order (repeats kept); the first word that is no weekday gives its message.
std::expected<std::vector<Weekday>, std::string> parse_weekdays(
    const std::vector<std::string>& words);

// The weekday of a day: 1970-01-01 was a Thursday, so (day + 3) modulo 7, floored so that
// days before 1970 give 0..6 as well.
Weekday weekday_of(Day day);

// A run's staging choice.
enum class StagingChoice : std::uint8_t { always, never };

// "always" or "never".
std::string_view staging_choice_word(StagingChoice choice);

// The choice a JSON string (or the single member name of its object form) names, else the
// reader's description "unknown variant `{word}`, expected `always` or `never`".
std::expected<StagingChoice, std::string> staging_choice_from_word(std::string_view word);

}  // namespace pelcro
