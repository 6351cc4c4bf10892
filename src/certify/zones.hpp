#pragma once
// Time zones of the system's time-zone database: a schedule's zone, in which its due moments
// are written, and the session's local zone, in which the close takes today. The database is
// loaded by the first lookup, once per process, so a session that never reads the close never
// pays for it. Lookups never throw: a zone that cannot be found or read is a value.
#include <optional>
#include <string>
#include <string_view>

#include "values/time.hpp"

namespace date {
class time_zone;
}

namespace pelcro::certify {

// The zone of this IANA name exactly as written (case counts; links are zones too); none when
// the database has no such zone or cannot be read.
const date::time_zone* find_zone(std::string_view name);

// `at` as the zone's civil time and offset, "YYYY-MM-DD HH:MM ±HH:MM"; none when the zone
// cannot give its offset at that moment.
std::optional<std::string> format_zoned(Instant at, const date::time_zone& zone);

// The calendar day on which `at` falls in the zone; none when the zone cannot give its offset
// at that moment.
std::optional<Day> day_in_zone(Instant at, const date::time_zone& zone);

// The zone a session takes today in. Chosen when it is made; the database is consulted at the
// first day asked and the answer kept for the life of the session.
class LocalZone {
 public:
  // UTC, without a lookup.
  LocalZone() = default;
  // The zone this process runs in: TZ when it names a zone of the database, else the system's
  // current zone (the one /etc/localtime names), else UTC. TZ is read here, once.
  static LocalZone from_environment();
  // The zone of that name, or UTC when the database has none.
  static LocalZone named(std::string name);

  // The calendar day of `at` in this zone (in UTC when the zone cannot say).
  Day day_of(Instant at) const;
  // The resolved zone's name; "UTC" when none was found.
  std::string name() const;

 private:
  enum class Source { Utc, Named, Environment };
  LocalZone(Source source, std::optional<std::string> name)
      : source_(source), name_(std::move(name)) {}
  const date::time_zone* zone() const;

  Source source_ = Source::Utc;
  std::optional<std::string> name_;  // the name asked for, or TZ as read at start-up
  mutable bool resolved_ = false;
  mutable const date::time_zone* zone_ = nullptr;
};

}  // namespace pelcro::certify
