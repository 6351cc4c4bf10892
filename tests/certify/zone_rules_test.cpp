// The zones' civil times and offsets checked against another implementation, Python's
// zoneinfo, reading the same zone files at test time: years inside each zone's listed changes
// and years after them, where only the rule the zone file carries for later years gives the
// offset.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certify/zones.hpp"
#include "close_fixture.hpp"
#include "support/process.hpp"

namespace pelcro::certify::testing {
namespace {

// The first executable of that name on PATH; empty when there is none.
std::string on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  // A string_view must not be built from a null pointer, so an unset PATH is read as an empty one.
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    // Between two colons the folder is empty: `/a::/b` tries /a and then /b, and nothing for the
    // gap.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + std::string(program);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Reads "zone microseconds" lines and writes each moment as the zone's civil time and
// offset, the zone read from its file in the system's folder (not from Python's own data).
constexpr char kZoneinfoScript[] = R"(
import datetime, sys, zoneinfo
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
zones = {}
out = []
for line in sys.stdin.read().splitlines():
    name, micros = line.split()
    if name not in zones:
        with open('/usr/share/zoneinfo/' + name, 'rb') as f:
            zones[name] = zoneinfo.ZoneInfo.from_file(f, key=name)
    local = (epoch + datetime.timedelta(microseconds=int(micros))).astimezone(zones[name])
    seconds = int(local.utcoffset().total_seconds())
    minutes = abs(seconds) // 60
    sign = '-' if seconds < 0 else '+'
    out.append(f'{local:%Y-%m-%d %H:%M} {sign}{minutes // 60:02}:{minutes % 60:02}')
sys.stdout.write('\n'.join(out) + '\n')
)";

// In microseconds, like Moment's `micros`, so minutes can be added to a midnight directly.
constexpr std::int64_t kZoneMinute = 60'000'000;

struct Moment {
  std::string zone;
  std::int64_t micros;
};

// Three moments of every day (just after UTC midnight, noon, just before midnight), and every
// half hour of the weekends of March, April, September, October and November, when the
// zones below change their clocks.
std::vector<Moment> moments() {
  const std::vector<std::string> zones = {
      "Europe/London",       "America/New_York", "Australia/Sydney",  // northern, southern DST
      "Asia/Kolkata",        "Asia/Kathmandu",   "Asia/Tokyo",        // +05:30, +05:45, no DST
      "Australia/Adelaide",  "Pacific/Auckland", "America/Santiago",  // southern DST, half hour
      "America/Mexico_City", "Europe/Dublin",    "Africa/Casablanca", "US/Eastern"};
  std::vector<Moment> out;
  for (const std::string& zone : zones) {
    // 2038 holds the moment at which a signed 32-bit count of seconds overflows, and 2040 is a
    // leap year.
    for (int year : {2025, 2037, 2038, 2040, 2045, 2099}) {
      const Day first = *parse_day(std::to_string(year) + "-01-01");
      const Day last = *parse_day(std::to_string(year) + "-12-31");
      // The loop steps the day number itself, so month ends and February 29 need no handling.
      for (Day day = first; day <= last; ++day.days) {
        const std::int64_t midnight = day.days * kMicrosPerDay;
        // The minutes next to midnight are where an offset changes the date: 23:59 UTC is already
        // tomorrow in Tokyo, and 00:01 is still yesterday in New York.
        for (std::int64_t minutes : {1, 12 * 60, 23 * 60 + 59}) {
          out.push_back({zone, midnight + minutes * kZoneMinute});
        }
        const int month = std::stoi(format_day(day).substr(5, 2));
        const bool changes = month == 3 || month == 4 || (month >= 9 && month <= 11);
        if (changes && weekday_of(day) >= 5) {
          // Forty-eight steps run from 00:00 to 23:30 UTC, so a clock change on such a day has
          // moments on both sides of it.
          for (int half = 0; half < 48; ++half) {
            out.push_back({zone, midnight + half * 30 * kZoneMinute});
          }
        }
      }
    }
  }
  return out;
}

// All moments go to Python in one run, one line each, and the answers are matched by position.
// Both lists therefore have to keep the order of `table`.
TEST(ZoneRules, AgreeWithPythonsZoneinfoOverTheSameZoneFiles) {
  const std::string python = on_path("python3");
  ASSERT_FALSE(python.empty())
      << "python3 is not on PATH: this test compares the zones with Python's zoneinfo "
         "(scripts/setup installs python3)";
  const std::vector<Moment> table = moments();
  std::string input;
  std::vector<std::string> ours;
  for (const Moment& m : table) {
    input += m.zone + " " + std::to_string(m.micros) + "\n";
    const auto zone = find_zone(m.zone);
    ASSERT_TRUE(zone) << m.zone;
    // `none` can equal no line that Python writes, so a moment that could not be formatted shows
    // up as a difference.
    ours.push_back(format_zoned(Instant{m.micros}, *zone).value_or("none"));
  }
  const ProcessResult python_run =
      run_process(python, {"-c", kZoneinfoScript}, input, {.seconds = 120});
  ASSERT_EQ(python_run.exit_code, 0) << python << " failed: " << python_run.err;
  std::vector<std::string> theirs;
  std::string_view rest = python_run.out;
  // The output ends in a newline, after which `rest` is empty and the loop stops, so no blank line
  // is added at the end.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    theirs.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  // This guards the indexing below: with fewer answers than moments, `theirs[i]` would run past
  // the end.
  ASSERT_EQ(theirs.size(), ours.size());
  int shown = 0;
  // Stops after ten differences, since one wrong rule can spoil thousands of moments. The test has
  // failed by then all the same.
  for (std::size_t i = 0; i < table.size() && shown < 10; ++i) {
    if (ours[i] == theirs[i]) continue;
    ++shown;
    ADD_FAILURE() << table[i].zone << " at " << format_instant(Instant{table[i].micros}) << ": "
                  << ours[i] << ", zoneinfo " << theirs[i];
  }
}

TEST(ZoneRules, HoldPastAZonesLastListedChange) {
  // Takes a UTC moment laid out as `2045-01-01T13:30`; the hour is cut from position 11 and the
  // minute from 14, so the text must keep that width.
  const auto at = [](std::string_view zone, std::string_view moment) {
    const std::int64_t micros = at_day(moment.substr(0, 10), 0).utc_micros +
                                std::stoi(std::string(moment.substr(11, 2))) * 60 * kZoneMinute +
                                std::stoi(std::string(moment.substr(14, 2))) * kZoneMinute;
    return format_zoned(Instant{micros}, *find_zone(zone)).value_or("none");
  };
  EXPECT_EQ(at("Europe/London", "2038-07-01T12:00"), "2038-07-01 13:00 +01:00");
  EXPECT_EQ(at("Europe/London", "2038-01-01T12:00"), "2038-01-01 12:00 +00:00");
  EXPECT_EQ(at("America/New_York", "2040-07-01T12:00"), "2040-07-01 08:00 -04:00");
  // Seasons are reversed in the south: July has the standard +10:00 and January the summer +11:00.
  // On the next line that carries 13:30 UTC past midnight, to 00:30 on January 2.
  EXPECT_EQ(at("Australia/Sydney", "2045-07-01T12:00"), "2045-07-01 22:00 +10:00");
  EXPECT_EQ(at("Australia/Sydney", "2045-01-01T13:30"), "2045-01-02 00:30 +11:00");
}

// A TZ value and whether it should be understood. `read` picks which half of the test runs: the
// comparison with `date`, or the check of the fallback and its note.
struct TzCase {
  const char* name;
  const char* tz;
  // The system's `date` reads it as this program does; otherwise the system's own zone is
  // taken, and said at start-up.
  bool read;
};
void PrintTo(const TzCase& c, std::ostream* out) { *out << c.name; }

class SessionZone : public ::testing::TestWithParam<TzCase> {};

// Every hour of a leap year and the next, and of 2040, as seconds.
std::vector<std::int64_t> hours() {
  std::vector<std::int64_t> out;
  // Two spans make 26,328 hours: 731 days of 2024 and 2025, then 366 of 2040. A leap year beside a
  // common one separates the two ways of counting days: `J60` is March 1 in both, while a plain
  // `60` is March 1 in 2024 and March 2 in 2025.
  for (const auto& [from, to] :
       {std::pair{"2024-01-01", "2025-12-31"}, std::pair{"2040-01-01", "2040-12-31"}}) {
    const std::int64_t first = parse_day(from)->days * 86'400;
    // The span ends at 23:00 of its last day, which the loop includes.
    const std::int64_t last = parse_day(to)->days * 86'400 + 23 * 3'600;
    for (std::int64_t at = first; at <= last; at += 3'600) out.push_back(at);
  }
  return out;
}

TEST_P(SessionZone, ReadsTzAsTheSystemDoes) {
  const TzCase& c = GetParam();
  std::string system;
  {
    // With TZ unset this gives the system's own zone. The inner block puts the old value back
    // before the case's value is set.
    ScopedTz unset(nullptr);
    system = LocalZone::from_environment().name();
  }
  // Has to be set before the zone is read from the environment, and to last until `date` has run.
  ScopedTz tz(c.tz);
  const LocalZone zone = LocalZone::from_environment();
  if (!c.read) {
    EXPECT_EQ(zone.name(), system);
    EXPECT_EQ(zone.fallback_note(), "pelcro-mcp: TZ “" + std::string(c.tz) +
                                        "” names no zone or rule that can be read; today is "
                                        "taken in " +
                                        system + "\n");
    // A refused value is not compared with `date`, which may make something else of it.
    return;
  }
  EXPECT_EQ(zone.fallback_note(), std::nullopt) << zone.name();
  const std::string date = on_path("date");
  ASSERT_FALSE(date.empty()) << "date is not on PATH";
  const std::vector<std::int64_t> moments = hours();
  std::string input;
  // `@` marks a count of seconds since 1970, and `-f -` makes `date` read one such line for each
  // answer it writes.
  for (std::int64_t at : moments) input += "@" + std::to_string(at) + "\n";
  // TZ is set in this process, so `date` reads the same value.
  const ProcessResult run = run_process(date, {"-f", "-", "+%Y-%m-%d"}, input, {.seconds = 120});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string_view rest = run.out;
  int shown = 0;
  for (std::int64_t at : moments) {
    const auto end = rest.find('\n');
    // Without this check a missing newline would make `end + 1` wrap to 0, and the same text would
    // be compared again and again.
    ASSERT_NE(end, std::string_view::npos) << "date wrote fewer lines than it was given";
    const std::string_view theirs = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::string ours = format_day(zone.day_of(Instant{at * 1'000'000}));
    // Only the day is compared, not the time. The loop goes on after ten differences without
    // reporting more, and only differences raise the count, because the right side is skipped when
    // both agree.
    if (ours == theirs || ++shown > 10) continue;
    ADD_FAILURE() << c.tz << " at " << format_instant(Instant{at * 1'000'000}) << ": " << ours
                  << ", date " << theirs;
  }
}

// In a rule the sign is reversed: `IST-5:30` is five and a half hours ahead of UTC. `M3.2.0` is
// the second Sunday of March and week 5 means the last one, while a change hour of `/-1` falls at
// 23:00 on the day before. A leading colon is accepted before a zone name or a path, but not
// before a rule. Paths count only inside the zone folder, and its `posix` and `right` copies are
// refused.
INSTANTIATE_TEST_SUITE_P(
    TzValues, SessionZone,
    ::testing::Values(
        TzCase{"a zone name", "Pacific/Kiritimati", true},
        TzCase{"a zone name after a colon", ":Pacific/Kiritimati", true},
        TzCase{"a zone file by its path", "/usr/share/zoneinfo/America/New_York", true},
        TzCase{"a zone file by its path after a colon", ":/usr/share/zoneinfo/Australia/Sydney",
               true},
        TzCase{"empty is UTC", "", true},
        TzCase{"a quoted rule without summer time", "<+14>-14", true},
        TzCase{"a rule without summer time", "IST-5:30", true},
        TzCase{"a quarter-hour rule", "<+0545>-5:45", true},
        TzCase{"a rule of month, week and day", "EST5EDT,M3.2.0,M11.1.0", true},
        TzCase{"a southern rule with a change hour", "AEST-10AEDT,M10.1.0,M4.1.0/3", true},
        TzCase{"a rule with negative change hours", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", true},
        TzCase{"a rule by day of the year without February 29", "XXX3YYY,J60/2,J300/2", true},
        TzCase{"a rule by day of the year", "XXX3YYY,60/2,300/2", true},
        TzCase{"a rule whose summer ends in the last week", "CET-1CEST,M3.5.0,M10.5.0/3", true},
        TzCase{"a name of no zone", "Nowhere/Zone", false},
        TzCase{"no zone after a colon", ":Nowhere", false},
        TzCase{"a rule after a colon", ":EST5EDT,M3.2.0,M11.1.0", false},
        TzCase{"a path outside the zone folder", "/etc/localtime", false},
        TzCase{"a path climbing out of the zone folder", "/usr/share/zoneinfo/../zoneinfo/UTC",
               false},
        TzCase{"the folder's localtime", "localtime", false},
        TzCase{"the posix copy", "posix/Europe/London", false},
        TzCase{"the right copy by its path", "/usr/share/zoneinfo/right/UTC", false},
        TzCase{"climbing out", "../../etc/localtime", false},
        TzCase{"a rule that does not parse", "EST5EDT,M13.1.0,M11.1.0", false}),
    CaseName{});

}  // namespace
}  // namespace pelcro::certify::testing
