#include "certify/zones.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "close_fixture.hpp"

namespace pelcro::certify::testing {
namespace {

// Sets TZ for one test and puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", value, 1);
    }
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(Zones, AreFoundByTheirExactNameOnly) {
  EXPECT_NE(find_zone("Europe/London"), nullptr);
  EXPECT_NE(find_zone("US/Eastern"), nullptr);
  for (const char* name :
       {"europe/london", "Europe/London ", "", "../../etc/passwd", "zone.tab", "Europe"}) {
    EXPECT_EQ(find_zone(name), nullptr) << name;
  }
}

TEST(Zones, GiveTheCivilDayOfAMoment) {
  const Instant late{at_day("2026-02-05", 23).utc_micros};
  EXPECT_EQ(format_day(*day_in_zone(late, *find_zone("Asia/Tokyo"))), "2026-02-06");
  EXPECT_EQ(format_day(*day_in_zone(late, *find_zone("America/New_York"))), "2026-02-05");
  EXPECT_EQ(format_day(*day_in_zone(Instant{-1}, *find_zone("UTC"))), "1969-12-31");
  EXPECT_FALSE(day_in_zone(Instant{std::numeric_limits<std::int64_t>::max()}, *find_zone("UTC")));
  EXPECT_FALSE(format_zoned(Instant{std::numeric_limits<std::int64_t>::min()}, *find_zone("UTC")));
}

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
    // TZ forms that name no zone of the database leave the system's own zone.
    for (const char* value : {"", "EST5EDT4,M3.2.0,M11.1.0", ":America/New_York", "Nowhere"}) {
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
