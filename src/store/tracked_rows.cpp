/*
 * Reads tracked folds, breaks and sightings from the control database into plain structs. Each
 * query is joined at compile time from shared column lists, and the mappers read those columns by
 * position, so a list and its mapper must change together. The read functions hand a query and its
 * mapper to the store and turn the outcome into a CoreError result. Lists are gathered whole,
 * except in for_each_open_sighting(), which passes rows on one at a time.
 */
#include "store/tracked_rows.hpp"

#include "store/core_result.hpp"
#include "store/sql_text.hpp"

namespace pelcro {
namespace {

// Fifteen columns, read as 0 to 14 by map_tracked_fold().
constexpr char kFoldColumns[] =
    "run, recon, period, as_at, previous, config_hash, identity, identity_changed, opened, "
    "continued, closed, carried, not_carried, millis, at";
// Thirteen columns, in the order map_tracked_seen_at() reads them. VALUES is an SQL keyword, hence
// the quotes around that name.
constexpr char kSeenColumns[] =
    "s.run, s.group_id, s.state, s.reason, s.identity, s.counterparty, s.source, s.segment, "
    "s.priority, s.priority_rule, s.\"values\", s.ratio, s.age_days";
constexpr char kBreakColumns[] =
    "b.id, b.recon, b.period, b.break_key, b.key_values, b.first_run, b.first_as_at, "
    "b.recurs_from, b.state, b.closure, b.closed_run, b.closed_at, b.closed_by";
// Must equal the number of names in kBreakColumns: it is where the sighting's columns begin in a
// joined row.
constexpr int kBreakColumnCount = 13;

constexpr auto kFoldOfRun = sql_join("SELECT ", kFoldColumns, " FROM tracked_fold WHERE run = ?1");
// The join serves the ordering by the fold's rowid. Being an inner join, it also leaves out a
// sighting whose run has no fold row.
constexpr auto kBreakHistory =
    sql_join("SELECT ", kSeenColumns,
             " FROM tracked_seen s JOIN tracked_fold f ON f.run = s.run WHERE s.break = ?1"
             " ORDER BY f.rowid");
constexpr std::string_view kBreakOfGroup =
    "SELECT break FROM tracked_seen WHERE run = ?1 AND group_id = ?2";
constexpr auto kBreaksOfRun = sql_join(
    "SELECT ", kBreakColumns, ", ", kSeenColumns,
    " FROM tracked_seen s JOIN tracked_break b ON b.id = s.break WHERE s.run = ?1 ORDER BY b.id");

// The sighting's texts as text, so that a row holding one stored another way is still read
// (and refused by the row reader, as a row of read_tracked_breaks would be).
constexpr auto kOpenBreaksOfRun =
    sql_join("SELECT ", kBreakColumns, ", ", kSeenColumns,
             " FROM tracked_seen s JOIN tracked_break b ON b.id = s.break WHERE s.run = ?1"
             " AND CAST(s.state AS TEXT) = 'open'"
             " AND (?2 IS NULL OR CAST(s.reason AS TEXT) = ?2)"
             " AND (?3 IS NULL OR CAST(s.counterparty AS TEXT) = ?3)"
             " AND (?4 IS NULL OR CAST(s.source AS TEXT) = ?4)"
             " AND (?5 IS NULL OR CAST(s.segment AS TEXT) = ?5)"
             " AND (?6 IS NULL OR CAST(s.ratio AS TEXT) = ?6) ORDER BY b.id");

// A column the row reader refuses does not stop the mapping: the remaining fields are still
// filled, and Statement::map_current() then checks the row and gives its error in place of this
// struct.
TrackedBreak map_tracked_break(Row& row) {
  TrackedBreak out;
  out.id = row.i64(0);
  out.recon = row.text(1);
  out.period = row.text(2);
  out.break_key = row.text(3);
  out.key_values = row.text(4);
  out.first_run = row.text(5);
  out.first_as_at = row.text(6);
  out.recurs_from = row.opt_i64(7);
  out.state = row.text(8);
  out.closure = row.opt_text(9);
  out.closed_run = row.opt_text(10);
  out.closed_at = row.opt_i64(11);
  out.closed_by = row.opt_text(12);
  return out;
}

}  // namespace

TrackedFold map_tracked_fold(Row& row) {
  TrackedFold out;
  out.run = row.text(0);
  out.recon = row.text(1);
  out.period = row.text(2);
  out.as_at = row.text(3);
  out.previous = row.opt_text(4);
  out.config_hash = row.text(5);
  out.identity = row.text(6);
  out.identity_changed = row.i64(7) == 1;
  out.opened = row.i64(8);
  out.continued = row.i64(9);
  out.closed = row.i64(10);
  out.carried = row.i64(11);
  out.not_carried = row.i64(12);
  out.millis = row.i64(13);
  out.at = Instant{row.i64(14)};
  return out;
}

// With `first` at 13, the sighting's state is column 15, while column 8 of the same row holds the
// break's own state.
TrackedSeen map_tracked_seen_at(Row& row, int first) {
  TrackedSeen out;
  out.run = row.text(first + 0);
  out.group_id = row.i64(first + 1);
  out.state = row.text(first + 2);
  out.reason = row.text(first + 3);
  out.identity = row.text(first + 4);
  out.counterparty = row.opt_text(first + 5);
  out.source = row.text(first + 6);
  out.segment = row.opt_text(first + 7);
  out.priority = row.opt_text(first + 8);
  out.priority_rule = row.opt_i64(first + 9);
  out.values = row.text(first + 10);
  out.ratio = row.opt_text(first + 11);
  out.age_days = row.i64(first + 12);
  return out;
}

TrackedSeen map_tracked_seen(Row& row) { return map_tracked_seen_at(row, 0); }

TrackedBreakSeen map_tracked_break_seen(Row& row) {
  TrackedBreakSeen out;
  out.tracked = map_tracked_break(row);
  // Works only for queries that select the break's columns first and the sighting's right after
  // them.
  out.seen = map_tracked_seen_at(row, kBreakColumnCount);
  return out;
}

std::expected<std::optional<TrackedFold>, CoreError> read_tracked_fold(ControlStore& store,
                                                                       std::string_view run) {
  return to_core(store.query_optional_row(kFoldOfRun.view(), {run}, map_tracked_fold));
}

std::expected<std::vector<TrackedSeen>, CoreError> read_break_history(ControlStore& store,
                                                                      std::int64_t break_id) {
  return to_core(store.query_list(kBreakHistory.view(), {break_id}, map_tracked_seen));
}

std::expected<std::optional<std::int64_t>, CoreError> find_tracked_break(ControlStore& store,
                                                                         std::string_view run,
                                                                         std::int64_t group_id) {
  // A group seen twice by one run (which the application does not write) gives its first row.
  return to_core(store.query_optional_row(kBreakOfGroup, {run, group_id},
                                          [](Row& row) { return row.i64(0); }));
}

std::expected<std::vector<TrackedBreakSeen>, CoreError> read_tracked_breaks(ControlStore& store,
                                                                            std::string_view run) {
  return to_core(store.query_list(kBreaksOfRun.view(), {run}, map_tracked_break_seen));
}

std::expected<void, CoreError> for_each_open_sighting(
    ControlStore& store, std::string_view run, const SightingTexts& texts,
    FunctionRef<std::expected<void, CoreError>(TrackedBreakSeen&&)> visit) {
  auto statement = store.prepare(kOpenBreaksOfRun.view());
  if (!statement) return forward_error<CoreError>(statement);
  // The order follows ?1 to ?6 in kOpenBreaksOfRun. An absent text must arrive as NULL, which
  // switches its condition off. A given text never matches a NULL column: with segment "A", a
  // sighting without a segment is left out, since comparing NULL with "A" is not true.
  auto bound = statement->bind(
      {run, texts.reason, texts.counterparty, texts.source, texts.segment, texts.ratio});
  if (!bound) return forward_error<CoreError>(bound);
  for (;;) {
    auto row = statement->next(map_tracked_break_seen);
    if (!row) return forward_error<CoreError>(row);
    if (!*row) return {};
    // `visit` runs while the statement is still in the middle of its read. When it fails,
    // returning drops the statement, whose destructor ends that read.
    if (auto visited = visit(std::move(**row)); !visited) return visited;
  }
}

}  // namespace pelcro
