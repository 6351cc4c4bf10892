#include "certify/zones.hpp"

#include <absl/time/civil_time.h>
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

struct Zone::Data {
  absl::TimeZone zone;
  std::string name;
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

std::optional<absl::TimeZone::CivilInfo> civil_at(Instant at, const Zone& zone) {
  if (at.utc_micros >= kReach || at.utc_micros <= -kReach) return std::nullopt;
  return zone.data().zone.At(absl::FromUnixMicros(at.utc_micros));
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
  return Zone(std::make_shared<const Zone::Data>(Zone::Data{zone, std::string(name)}));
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
  if (name_) zone_ = find_zone(*name_);
  if (!zone_ && source_ == Source::Environment) {
    if (auto system = system_zone_name()) zone_ = find_zone(*system);
  }
  return zone_;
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
