#pragma once
// Time zones of the system's time-zone database: a schedule's zone, in which its due moments
// are written, and the session's local zone, in which the close takes today. A zone file is
// read at its first lookup and kept by the zone library for the life of the process, so a
// session that never reads the close never pays for it. Past a zone's last listed change its
// offsets follow the rule the zone file carries for the years after it. Lookups never throw:
// a zone that cannot be found or read is a value.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "values/time.hpp"

namespace pelcro::certify {

// The only names looked up: IANA-style names, components of letters, digits, "_", "+" and
// "-" joined by "/", none empty, "." or "..", and not the folder's own "localtime",
// "posixrules" or the "posix" and "right" copies of the database. So no name can make the
// zone library open a file outside the zone folder or read one of its own forms (an absolute
// path, "file:…", "Fixed/UTC+…").
bool is_zone_name(std::string_view name);

// A zone of the database, found by find_zone. A small value; copies share the zone.
class Zone {
 public:
  struct Data;  // the zone library's handle and the name; known to zones.cpp alone
  explicit Zone(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  // The name it was found by.
  const std::string& name() const;
  const Data& data() const { return *data_; }

 private:
  std::shared_ptr<const Data> data_;
};

// The zone of this IANA name exactly as written (case counts; links are zones too); none when
// the name is not a zone name, the database has no such zone or its file cannot be read.
std::optional<Zone> find_zone(std::string_view name);

// `at` as the zone's civil time and offset, "YYYY-MM-DD HH:MM ±HH:MM"; none for a moment
// within a zone offset of either end of the count.
std::optional<std::string> format_zoned(Instant at, const Zone& zone);

// The calendar day on which `at` falls in the zone; none as for format_zoned.
std::optional<Day> day_in_zone(Instant at, const Zone& zone);

// The zone a session takes today in. Chosen when it is made; the database is consulted at the
// first day asked and the answer kept for the life of the session.
class LocalZone {
 public:
  // UTC, without a lookup.
  LocalZone() = default;
  // The zone this process runs in: TZ as the C library reads it (empty for UTC; a zone's name
  // or its file under the zone folder, after a ":" or not; else a POSIX rule such as
  // "<+14>-14"), else the system's current zone (the one /etc/localtime links to, else the one
  // /etc/timezone names), else UTC. TZ is read here, once.
  static LocalZone from_environment();
  // The zone of that name, or UTC when the database has none.
  static LocalZone named(std::string name);

  // The calendar day of `at` in this zone (in UTC when the zone cannot say).
  Day day_of(Instant at) const;
  // The resolved zone's name (a rule's text for a rule); "UTC" when none was found.
  std::string name() const;
  // When TZ is set and could not be read, the line that says so and names the zone taken
  // instead; none otherwise. Resolves the zone.
  std::optional<std::string> fallback_note() const;

 private:
  enum class Source { Utc, Named, Environment };
  LocalZone(Source source, std::optional<std::string> name)
      : source_(source), name_(std::move(name)) {}
  const std::optional<Zone>& zone() const;

  Source source_ = Source::Utc;
  std::optional<std::string> name_;  // the name asked for, or TZ as read at start-up
  mutable bool resolved_ = false;
  mutable bool tz_unread_ = false;
  mutable std::optional<Zone> zone_;
};

}  // namespace pelcro::certify
