// The zones' civil times and offsets checked against another implementation, Python's
// zoneinfo, reading the same zone files at test time: years inside each zone's listed changes
// and years after them, where only the rule the zone file carries for later years gives the
// offset.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "certify/zones.hpp"
#include "close_fixture.hpp"
#include "support/process.hpp"

namespace pelcro::certify::testing {
namespace {

// The first executable of that name on PATH; empty when there is none.
std::string on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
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

constexpr std::int64_t kMinute = 60'000'000;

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
    for (int year : {2025, 2037, 2038, 2040, 2045, 2099}) {
      const Day first = *parse_day(std::to_string(year) + "-01-01");
      const Day last = *parse_day(std::to_string(year) + "-12-31");
      for (Day day = first; day <= last; ++day.days) {
        const std::int64_t midnight = day.days * kMicrosPerDay;
        for (std::int64_t minutes : {1, 12 * 60, 23 * 60 + 59}) {
          out.push_back({zone, midnight + minutes * kMinute});
        }
        const int month = std::stoi(format_day(day).substr(5, 2));
        const bool changes = month == 3 || month == 4 || (month >= 9 && month <= 11);
        if (changes && weekday_of(day) >= 5) {
          for (int half = 0; half < 48; ++half) {
            out.push_back({zone, midnight + half * 30 * kMinute});
          }
        }
      }
    }
  }
  return out;
}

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
    ours.push_back(format_zoned(Instant{m.micros}, *zone).value_or("none"));
  }
  const ProcessResult python_run =
      run_process(python, {"-c", kZoneinfoScript}, input, {.seconds = 120});
  ASSERT_EQ(python_run.exit_code, 0) << python << " failed: " << python_run.err;
  std::vector<std::string> theirs;
  std::string_view rest = python_run.out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    theirs.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  ASSERT_EQ(theirs.size(), ours.size());
  int shown = 0;
  for (std::size_t i = 0; i < table.size() && shown < 10; ++i) {
    if (ours[i] == theirs[i]) continue;
    ++shown;
    ADD_FAILURE() << table[i].zone << " at " << format_instant(Instant{table[i].micros}) << ": "
                  << ours[i] << ", zoneinfo " << theirs[i];
  }
}

TEST(ZoneRules, HoldPastAZonesLastListedChange) {
  const auto at = [](std::string_view zone, std::string_view moment) {
    const std::int64_t micros = at_day(moment.substr(0, 10), 0).utc_micros +
                                std::stoi(std::string(moment.substr(11, 2))) * 60 * kMinute +
                                std::stoi(std::string(moment.substr(14, 2))) * kMinute;
    return format_zoned(Instant{micros}, *find_zone(zone)).value_or("none");
  };
  EXPECT_EQ(at("Europe/London", "2038-07-01T12:00"), "2038-07-01 13:00 +01:00");
  EXPECT_EQ(at("Europe/London", "2038-01-01T12:00"), "2038-01-01 12:00 +00:00");
  EXPECT_EQ(at("America/New_York", "2040-07-01T12:00"), "2040-07-01 08:00 -04:00");
  EXPECT_EQ(at("Australia/Sydney", "2045-07-01T12:00"), "2045-07-01 22:00 +10:00");
  EXPECT_EQ(at("Australia/Sydney", "2045-01-01T13:30"), "2045-01-02 00:30 +11:00");
}

}  // namespace
}  // namespace pelcro::certify::testing
