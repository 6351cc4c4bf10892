/*
 * Turns stored period and event rows into checked values. The list reads and the single read both
 * go through parse_period_kind, which matches the kind word, parses the two days, and then fetches
 * the period's events with a query of its own. Account events take a separate path that touches no
 * store: each row's kind word is matched against a fixed table. A word outside its table is an
 * Invalid error, never a default.
 */
#include "certify/periods.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "common/expected.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

namespace {

// The position of a word is cast to PeriodKind, so the order must stay that of the enumerators:
// "quarter" at index 1 becomes PeriodKind::Quarter.
constexpr std::array<std::string_view, 3> kPeriodKinds = {"month", "quarter", "year"};
// Tied to CertEventKind by position in the same way; a new kind has to be added at the same place
// in both.
constexpr std::array<std::string_view, 6> kEventKinds = {
    "submitted", "certified", "auto_certified", "auto_declined", "returned", "reopened"};

// Carries the parser's own message into an Invalid error, so a bad stored day is reported as a
// data fault.
std::expected<Day, CoreError> stored_day(std::string_view text) {
  auto day = parse_day(text);
  if (!day) return std::unexpected(CoreError::invalid(std::move(day.error())));
  return *day;
}

}  // namespace

int period_months(PeriodKind kind) {
  switch (kind) {
    case PeriodKind::Month: return 1;
    case PeriodKind::Quarter: return 3;
    case PeriodKind::Year: return 12;
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return 1;
}

std::string_view period_state_word(PeriodState state) {
  return state == PeriodState::Closed ? "closed" : "open";
}

// Earlier events do not count: a "closed" followed by an event of any other kind leaves the period
// open.
PeriodState CertPeriod::state() const {
  return !events.empty() && events.back().kind == "closed" ? PeriodState::Closed
                                                           : PeriodState::Open;
}

std::expected<CertPeriod, CoreError> parse_period_kind(ControlStore& store, CertPeriodRow row,
                                                       StoredCloses closes) {
  CertPeriod period;
  // The table's size stands for "no match", since no valid index can equal it.
  std::size_t kind = kPeriodKinds.size();
  for (std::size_t i = 0; i < kPeriodKinds.size(); ++i) {
    if (row.kind == kPeriodKinds[i]) kind = i;
  }
  if (kind == kPeriodKinds.size()) {
    return std::unexpected(CoreError::invalid(
        fmt::format("{} is not a period kind: month, quarter or year", row.kind)));
  }
  period.period_kind = static_cast<PeriodKind>(kind);
  auto first = stored_day(row.first_day);
  if (!first) return forward_error(first);
  auto last = stored_day(row.last_day);
  if (!last) return forward_error(last);
  period.first = *first;
  period.last = *last;
  // Both reads need row.id, so they must come before the id is moved into the period below.
  auto events = to_core(closes == StoredCloses::Kept ? read_period_events(store, row.id)
                                                     : read_period_history(store, row.id));
  if (!events) return forward_error(events);
  period.events = std::move(*events);
  period.id = std::move(row.id);
  period.label = std::move(row.label);
  period.kind = std::move(row.kind);
  period.first_day = std::move(row.first_day);
  period.last_day = std::move(row.last_day);
  period.due_offset_days = row.due_offset_days;
  period.created_at = row.created_at;
  period.created_by = std::move(row.created_by);
  return period;
}

namespace {

// The predicate gets each period's id and decides whether its closes are kept, which lets both
// list functions share one loop.
template <class KeepsCloses>
std::expected<std::vector<CertPeriod>, CoreError> read_periods(ControlStore& store,
                                                               KeepsCloses keeps) {
  auto rows = to_core(store.query_list(kCertPeriodsNewestFirst, {}, map_cert_period));
  if (!rows) return forward_error(rows);
  std::vector<CertPeriod> periods;
  periods.reserve(rows->size());
  for (CertPeriodRow& row : *rows) {
    // The closes are the largest texts the list holds: only a caller that serves one keeps them.
    const StoredCloses closes = keeps(row.id) ? StoredCloses::Kept : StoredCloses::Dropped;
    // The predicate has to run before this move, which hands the row and its id over to the
    // parser.
    auto period = parse_period_kind(store, std::move(row), closes);
    if (!period) return forward_error(period);
    periods.push_back(std::move(*period));
  }
  return periods;
}

}  // namespace

std::expected<std::vector<CertPeriod>, CoreError> read_cert_periods(ControlStore& store,
                                                                    StoredCloses closes) {
  return read_periods(store, [closes](std::string_view) { return closes == StoredCloses::Kept; });
}

std::expected<std::vector<CertPeriod>, CoreError> read_cert_periods_keeping(ControlStore& store,
                                                                            std::string_view id) {
  // The id is captured as a view; that is enough because the predicate does not outlive this call.
  return read_periods(store, [id](std::string_view period) { return period == id; });
}

std::expected<std::optional<CertPeriod>, CoreError> read_cert_period(ControlStore& store,
                                                                     std::string_view id) {
  auto row =
      to_core(store.query_optional_row(kCertPeriodById, {Param::exact(id)}, map_cert_period));
  if (!row) return forward_error(row);
  // A missing row is a successful empty result, distinct from a failed query.
  if (!*row) return std::optional<CertPeriod>();
  auto period = parse_period_kind(store, std::move(**row));
  if (!period) return forward_error(period);
  return std::optional<CertPeriod>(std::move(*period));
}

std::expected<CertEventEntry, CoreError> parse_cert_event_kind(const CertEventRow& row) {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
    if (row.kind != kEventKinds[i]) continue;
    CertEventEntry entry;
    entry.kind = static_cast<CertEventKind>(i);
    entry.actor = row.actor;
    // NULL leaves the field empty, "on" gives true, and any other text, "ON" included, gives
    // false.
    if (row.separation) entry.separation = *row.separation == "on";
    return entry;
  }
  return std::unexpected(
      CoreError::invalid(fmt::format("{} is not a certification event", row.kind)));
}

std::expected<std::vector<CertEventEntry>, CoreError> collect_event_entries(
    std::span<const CertEventRow> rows) {
  std::vector<CertEventEntry> entries;
  entries.reserve(rows.size());
  for (const CertEventRow& row : rows) {
    auto entry = parse_cert_event_kind(row);
    if (!entry) return forward_error(entry);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace pelcro::certify
