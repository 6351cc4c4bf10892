#include "certify/zones.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

TEST(Zones, AreFoundByTheirExactNameOnly) {
  EXPECT_EQ(find_zone("Europe/London")->name(), "Europe/London");
  EXPECT_EQ(find_zone("US/Eastern")->name(), "US/Eastern");  // a link is a zone too
  for (const char* name : {"europe/london", "Europe/London ", "", "Europe", "Nowhere/Else"}) {
    EXPECT_FALSE(find_zone(name)) << name;
  }
}

struct NameCase {
  const char* name;
  std::string_view text;
  bool zone_name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.text; }

class ZoneNameTest : public ::testing::TestWithParam<NameCase> {};

// Every name is checked before the zone library sees it, since the library reads some names
// in forms of its own: a path, "file:" and a path, "Fixed/UTC" and an offset, "localtime".
TEST_P(ZoneNameTest, OnlyComponentsOfNameCharactersJoinedBySlashes) {
  const NameCase& c = GetParam();
  EXPECT_EQ(is_zone_name(c.text), c.zone_name);
  if (!c.zone_name) {
    EXPECT_FALSE(find_zone(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZoneNameTest,
    ::testing::Values(
        NameCase{"region and city", "America/Argentina/Buenos_Aires", true},
        NameCase{"signs and digits", "Etc/GMT+5", true},
        NameCase{"hyphen", "America/Port-au-Prince", true}, NameCase{"one component", "UTC", true},
        NameCase{"empty", "", false}, NameCase{"climbing out", "../../etc/passwd", false},
        NameCase{"a dot component", "./UTC", false}, NameCase{"a dot in a name", "zone.tab", false},
        NameCase{"absolute path", "/etc/passwd", false},
        NameCase{"absolute zone file", "/usr/share/zoneinfo/UTC", false},
        NameCase{"file prefix", "file:/etc/localtime", false},
        NameCase{"fixed offset", "Fixed/UTC+01:00:00", false},
        NameCase{"the folder's localtime", "localtime", false},
        NameCase{"posixrules", "posixrules", false},
        NameCase{"posix copy", "posix/Europe/London", false},
        NameCase{"right copy", "right/Europe/London", false},
        NameCase{"leading slash", "/UTC", false}, NameCase{"trailing slash", "Europe/", false},
        NameCase{"double slash", "Europe//London", false},
        NameCase{"space", "Europe/London ", false},
        NameCase{"nul", std::string_view("UTC\0x", 5), false},
        NameCase{"posix rule", "EST5EDT4,M3.2.0,M11.1.0", false},
        NameCase{"colon form", ":America/New_York", false}),
    CaseName{});

TEST(LocalZone, IsUtcUnlessANamedZoneIsFound) {
  const Instant late{at_day("2026-02-05", 23).utc_micros};
  EXPECT_EQ(LocalZone().name(), "UTC");
  EXPECT_EQ(format_day(LocalZone().day_of(late)), "2026-02-05");
  EXPECT_EQ(LocalZone::named("Asia/Tokyo").name(), "Asia/Tokyo");
  EXPECT_EQ(format_day(LocalZone::named("Asia/Tokyo").day_of(late)), "2026-02-06");
  EXPECT_EQ(LocalZone::named("Asia/Tokio").name(), "UTC");
  EXPECT_EQ(format_day(LocalZone::named("Asia/Tokio").day_of(late)), "2026-02-05");
  // The extreme moments of the count fall back to their UTC day.
  const Instant last{std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(LocalZone::named("Asia/Tokyo").day_of(last), day_of_instant(last));
}

TEST(LocalZone, FromTheEnvironmentTakesTzWhenItNamesAZone) {
  std::string system;
  {
    ScopedTz unset(nullptr);
    system = LocalZone::from_environment().name();
  }
  {
    ScopedTz tz("America/New_York");
    const LocalZone zone = LocalZone::from_environment();
    EXPECT_EQ(zone.name(), "America/New_York");
  }
  {
    // A value that names no zone and is no rule leaves the system's own zone; the forms the C
    // library reads are SessionZone's table.
    for (const char* value : {"Nowhere"}) {
      ScopedTz tz(value);
      EXPECT_EQ(LocalZone::from_environment().name(), system) << value;
    }
  }
}

TEST(LocalZone, ReadsTzWhenMadeNotWhenAsked) {
  ScopedTz tz("Asia/Tokyo");
  const LocalZone zone = LocalZone::from_environment();
  setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(zone.name(), "Asia/Tokyo");
}

}  // namespace
}  // namespace pelcro::certify::testing
