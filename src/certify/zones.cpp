#include "certify/zones.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

namespace pelcro::certify {

namespace {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// Far enough from the ends of the count that adding any zone's offset cannot overflow it.
constexpr std::int64_t kReach = std::int64_t{1} << 62;

std::optional<Micros> moment(Instant at) {
  if (at.utc_micros >= kReach || at.utc_micros <= -kReach) return std::nullopt;
  return Micros{std::chrono::microseconds{at.utc_micros}};
}

}  // namespace

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::string> format_zoned(Instant at, const date::time_zone& zone) {
  auto tp = moment(at);
  if (!tp) return std::nullopt;
  try {
    // "%Ez" is the offset as ±HH:MM.
    return date::format("%Y-%m-%d %H:%M %Ez", date::make_zoned(&zone, *tp));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Day> day_in_zone(Instant at, const date::time_zone& zone) {
  auto tp = moment(at);
  if (!tp) return std::nullopt;
  try {
    const auto local = zone.to_local(*tp);
    return Day{std::chrono::floor<date::days>(local).time_since_epoch().count()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

LocalZone LocalZone::from_environment() {
  const char* tz = std::getenv("TZ");
  return LocalZone(Source::Environment,
                   tz == nullptr ? std::nullopt : std::optional<std::string>(tz));
}

LocalZone LocalZone::named(std::string name) { return LocalZone(Source::Named, std::move(name)); }

const date::time_zone* LocalZone::zone() const {
  if (resolved_) return zone_;
  resolved_ = true;
  if (source_ == Source::Utc) return zone_;
  if (name_) zone_ = find_zone(*name_);
  if (zone_ == nullptr && source_ == Source::Environment) {
    // The library's current zone comes from /etc/localtime; it ignores TZ.
    try {
      zone_ = date::current_zone();
    } catch (const std::exception&) {
      zone_ = nullptr;
    }
  }
  return zone_;
}

Day LocalZone::day_of(Instant at) const {
  if (const date::time_zone* z = zone()) {
    if (auto day = day_in_zone(at, *z)) return *day;
  }
  return day_of_instant(at);
}

std::string LocalZone::name() const {
  const date::time_zone* z = zone();
  return z == nullptr ? std::string("UTC") : std::string(z->name());
}

}  // namespace pelcro::certify
