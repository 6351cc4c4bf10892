#pragma once
// The periods of a workspace's certification close, with their own history (the closing of a
// period among it), and the certification events of an account within a period, as the close
// works with them. Read inside the caller's read transaction; nothing is written.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/cert_rows.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::certify {

enum class PeriodKind : std::uint8_t { Month, Quarter, Year };

// The months a period of this kind spans: 1, 3 or 12.
int period_months(PeriodKind kind);

enum class PeriodState : std::uint8_t { Open, Closed };

// "open" or "closed".
std::string_view period_state_word(PeriodState state);

// One period as read: the stored texts, and what was read from them.
struct CertPeriod {
  std::string id;
  std::string label;
  std::string kind;       // as stored
  std::string first_day;  // as stored, "YYYY-MM-DD"
  std::string last_day;
  std::int64_t due_offset_days = 0;  // days after the last day at which certification falls due
  std::int64_t created_at = 0;
  std::string created_by;
  PeriodKind period_kind = PeriodKind::Month;
  Day first;
  Day last;
  // In seq order; as read_cert_periods reads them, without their stored closes.
  std::vector<PeriodEventRow> events;

  // Closed when the last event is exactly "closed"; open otherwise, also with no event.
  PeriodState state() const;
};

// The kinds of an account's certification events; the order is the kinds' numbers.
enum class CertEventKind : std::uint8_t {
  Submitted,
  Certified,
  AutoCertified,
  AutoDeclined,
  Returned,
  Reopened,
};

// What the close keeps of one cert_event row.
struct CertEventEntry {
  CertEventKind kind = CertEventKind::Submitted;
  std::string actor;
  // none for NULL; true only for exactly "on".
  std::optional<bool> separation;
};

// What a period read keeps of the closes stored with its events.
enum class StoredCloses : std::uint8_t { Kept, Dropped };

// Every period, newest first: first_day descending, then last_day descending, then id (the
// day texts compared as stored). Every row is mapped before the first is built; the first
// failure ends the read. The events' stored closes are read (one that is not UTF-8 fails the
// read) and kept only when asked for; read_cert_period keeps them.
std::expected<std::vector<CertPeriod>, CoreError> read_cert_periods(
    ControlStore& store, StoredCloses closes = StoredCloses::Dropped);

// The same list with the stored closes kept only for the period of this id (compared exactly):
// the others' are read and checked the same way, then dropped.
std::expected<std::vector<CertPeriod>, CoreError> read_cert_periods_keeping(ControlStore& store,
                                                                            std::string_view id);

// The period of this id (compared exactly), built like those of the list; none when there is
// no such row.
std::expected<std::optional<CertPeriod>, CoreError> read_cert_period(ControlStore& store,
                                                                     std::string_view id);

// Builds one period from its row: the kind ("{} is not a period kind: month, quarter or
// year"), the first then the last day ("{} is not a date: write YYYY-MM-DD"), then its events.
// No order of the two days is required. Stored-data faults are Invalid errors.
std::expected<CertPeriod, CoreError> parse_period_kind(ControlStore& store, CertPeriodRow row,
                                                       StoredCloses closes = StoredCloses::Kept);

// One account event as an entry: its kind must be one of the six words exactly, else
// "{} is not a certification event".
std::expected<CertEventEntry, CoreError> parse_cert_event_kind(const CertEventRow& row);

// The entries of an account's events in their order; the first that does not read ends the
// collection with its error, dropping those read before.
std::expected<std::vector<CertEventEntry>, CoreError> collect_event_entries(
    std::span<const CertEventRow> rows);

}  // namespace pelcro::certify
