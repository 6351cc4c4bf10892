#include "certify/zones.hpp"

#include <absl/time/civil_time.h>
#include <absl/time/internal/cctz/src/time_zone_posix.h>
#include <absl/time/time.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/text.hpp"

namespace pelcro::certify {

namespace posix = absl::time_internal::cctz;

struct Zone::Data {
  absl::TimeZone zone;
  std::string name;
  // A rule of the POSIX form that TZ may hold, applied in place of the zone.
  std::optional<posix::PosixTimeZone> rule;
};

namespace {

// The zone folder, named in full so that the zone library reads no variable of the
// environment to find it.
constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

// Far enough from the ends of the count that adding any zone's offset cannot overflow it.
constexpr std::int64_t kReach = std::int64_t{1} << 62;

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-';
}

std::int64_t days_from_epoch(absl::CivilDay day) { return day - absl::CivilDay(1970, 1, 1); }

// The day of `year` (days from 1970-01-01) on which a rule's change falls.
std::int64_t change_day(const posix::PosixTransition::Date& date, std::int64_t year) {
  const std::int64_t january_first = days_from_epoch(absl::CivilDay(year, 1, 1));
  const bool leap = absl::CivilDay(year, 3, 1) - absl::CivilDay(year, 2, 1) == 29;
  switch (date.fmt) {
    case posix::PosixTransition::J:  // 1 to 365, February 29 never counted
      return january_first + date.j.day - 1 + (leap && date.j.day >= 60 ? 1 : 0);
    case posix::PosixTransition::N:  // 0 to 365
      return january_first + date.n.day;
    case posix::PosixTransition::M: break;
  }
  const absl::CivilDay first(year, date.m.month, 1);
  const int first_weekday = (static_cast<int>(absl::GetWeekday(first)) + 1) % 7;  // 0 Sunday
  const int length = static_cast<int>(absl::CivilDay(absl::CivilMonth(first) + 1) - first);
  int day = 1 + (date.m.weekday - first_weekday + 7) % 7 + (date.m.week - 1) * 7;
  while (day > length) day -= 7;  // week 5 is the last such weekday of the month
  return days_from_epoch(first) + day - 1;
}

// The offset east of UTC the rule gives at `seconds`. As the C library does, the changes are
// those of the moment's year in UTC, each in the local time in force before it.
std::int64_t rule_offset(const posix::PosixTimeZone& rule, std::int64_t seconds) {
  if (rule.dst_abbr.empty()) return rule.std_offset;
  const std::int64_t year =
      absl::ToCivilSecond(absl::FromUnixSeconds(seconds), absl::UTCTimeZone()).year();
  constexpr std::int64_t kDaySeconds = 86'400;
  const std::int64_t start = change_day(rule.dst_start.date, year) * kDaySeconds +
                             rule.dst_start.time.offset - rule.std_offset;
  const std::int64_t end = change_day(rule.dst_end.date, year) * kDaySeconds +
                           rule.dst_end.time.offset - rule.dst_offset;
  const bool summer =
      start > end ? (seconds < end || seconds >= start) : (seconds >= start && seconds < end);
  return summer ? rule.dst_offset : rule.std_offset;
}

std::optional<absl::TimeZone::CivilInfo> civil_at(Instant at, const Zone& zone) {
  if (at.utc_micros >= kReach || at.utc_micros <= -kReach) return std::nullopt;
  const absl::Time moment = absl::FromUnixMicros(at.utc_micros);
  const auto& rule = zone.data().rule;
  if (!rule) return zone.data().zone.At(moment);
  const std::int64_t seconds = absl::ToUnixSeconds(moment);  // rounded down
  const std::int64_t offset = rule_offset(*rule, seconds);
  absl::TimeZone::CivilInfo info = absl::UTCTimeZone().At(moment + absl::Seconds(offset));
  info.offset = static_cast<int>(offset);
  info.is_dst = offset != rule->std_offset;
  info.zone_abbr = info.is_dst ? rule->dst_abbr.c_str() : rule->std_abbr.c_str();
  return info;
}

// The name of the zone the system runs in: the part after "zoneinfo/" of the link
// /etc/localtime, else the first line of /etc/timezone; none when neither names one.
std::optional<std::string> system_zone_name() {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  constexpr std::string_view kMarker = "zoneinfo/";
  if (!error) {
    if (auto at = target.rfind(kMarker); at != std::string::npos) {
      return target.substr(at + kMarker.size());
    }
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) return std::string(text::trim(line));
  return std::nullopt;
}

Zone utc_zone() {
  return Zone(std::make_shared<const Zone::Data>(
      Zone::Data{absl::UTCTimeZone(), std::string("UTC"), std::nullopt}));
}

// A zone by its name, or by its file's absolute path under the zone folder.
std::optional<Zone> zone_of_file(std::string_view text) {
  if (text.starts_with(kZoneFolder)) text.remove_prefix(kZoneFolder.size());
  return find_zone(text);
}

// TZ as the C library reads it: empty is UTC; after a ":" a zone's name or file; otherwise a
// zone's name or file, else a rule of the POSIX form ("<+14>-14", "EST5EDT,M3.2.0,M11.1.0").
// None when it is neither; the names are held to is_zone_name either way.
std::optional<Zone> zone_of_tz(std::string_view tz) {
  if (tz.empty()) return utc_zone();
  if (tz.front() == ':') return zone_of_file(tz.substr(1));
  if (auto zone = zone_of_file(tz)) return zone;
  posix::PosixTimeZone rule;
  try {
    if (!posix::ParsePosixSpec(std::string(tz), &rule)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return Zone(std::make_shared<const Zone::Data>(
      Zone::Data{absl::UTCTimeZone(), std::string(tz), std::move(rule)}));
}

}  // namespace

bool is_zone_name(std::string_view name) {
  if (name == "localtime" || name == "posixrules") return false;
  bool first = true;
  while (true) {
    const auto end = name.find('/');
    const std::string_view part = name.substr(0, end);
    if (part.empty()) return false;
    if (first && (part == "posix" || part == "right")) return false;
    for (char c : part) {
      if (!is_name_character(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
    first = false;
  }
}

const std::string& Zone::name() const { return data_->name; }

std::optional<Zone> find_zone(std::string_view name) {
  if (!is_zone_name(name)) return std::nullopt;
  absl::TimeZone zone;
  try {
    std::string path(kZoneFolder);
    path += name;
    if (!absl::LoadTimeZone(path, &zone)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return Zone(
      std::make_shared<const Zone::Data>(Zone::Data{zone, std::string(name), std::nullopt}));
}

std::optional<std::string> format_zoned(Instant at, const Zone& zone) {
  const auto civil = civil_at(at, zone);
  if (!civil) return std::nullopt;
  const absl::CivilSecond& cs = civil->cs;
  // The offset as ±HH:MM; seconds of an old local mean time are dropped.
  const int offset = civil->offset;
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}{:02}:{:02}", cs.year(), cs.month(), cs.day(),
                     cs.hour(), cs.minute(), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::optional<Day> day_in_zone(Instant at, const Zone& zone) {
  const auto civil = civil_at(at, zone);
  if (!civil) return std::nullopt;
  return Day{absl::CivilDay(civil->cs) - absl::CivilDay(1970, 1, 1)};
}

LocalZone LocalZone::from_environment() {
  const char* tz = std::getenv("TZ");
  return LocalZone(Source::Environment,
                   tz == nullptr ? std::nullopt : std::optional<std::string>(tz));
}

LocalZone LocalZone::named(std::string name) { return LocalZone(Source::Named, std::move(name)); }

const std::optional<Zone>& LocalZone::zone() const {
  if (resolved_) return zone_;
  resolved_ = true;
  if (source_ == Source::Utc) return zone_;
  if (source_ == Source::Named) {
    zone_ = find_zone(*name_);
    return zone_;
  }
  if (name_) zone_ = zone_of_tz(*name_);
  tz_unread_ = name_ && !zone_;
  if (!zone_) {
    if (auto system = system_zone_name()) zone_ = find_zone(*system);
  }
  return zone_;
}

std::optional<std::string> LocalZone::fallback_note() const {
  zone();
  if (!tz_unread_) return std::nullopt;
  return fmt::format(
      "pelcro-mcp: TZ “{}” names no zone or rule that can be read; today is taken in {}\n",
      text::visible_text(*name_), name());
}

Day LocalZone::day_of(Instant at) const {
  if (const auto& z = zone()) {
    if (auto day = day_in_zone(at, *z)) return *day;
  }
  return day_of_instant(at);
}

std::string LocalZone::name() const {
  const auto& z = zone();
  return z ? z->name() : std::string("UTC");
}

}  // namespace pelcro::certify
