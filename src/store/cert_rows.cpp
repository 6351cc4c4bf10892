/*
 * Turns control-database rows into plain structs for the certification close and the run
 * schedules. The list readers hand a fixed statement and a mapper to query_list and return a
 * vector, while the stepping readers advance a Statement that the caller has prepared and bound,
 * one row per call. Mappers read by column number alone, so a SELECT's column order and its
 * mapper's numbers must change together. No state is kept here, and a failure goes back to the
 * caller as the WorkspaceError it came as.
 */
#include "store/cert_rows.hpp"

namespace pelcro {
namespace {

// map_cert_event reads these by position, from 0 for seq to 10 for criteria, so a column added in
// the middle shifts the later ones.
constexpr char kCertEventColumns[] =
    "seq, period, account, kind, actor, origin, at, text, snapshot, separation, criteria";
// A NULL parameter switches off its half of the filter: with ?1 = 'P1' and ?2 NULL, the rows are
// P1's events for all accounts.
constexpr auto kCertEventsText =
    sql_join("SELECT ", kCertEventColumns,
             " FROM cert_event WHERE (?1 IS NULL OR period = ?1) AND (?2 IS NULL OR account = ?2)"
             " ORDER BY seq");

// The join drops done runs that have no prep_run row, and BETWEEN keeps both end days. Ties in
// finished_at are settled by id, so the order is repeatable.
constexpr std::string_view kDoneRunsByReportingDate =
    "SELECT r.id, p.reporting_date, r.finished_at FROM run r JOIN prep_run p ON p.run_id = r.id "
    "WHERE r.recon = ?1 AND r.state = 'done' AND p.reporting_date BETWEEN ?2 AND ?3 "
    "ORDER BY r.finished_at, r.id";

constexpr std::string_view kPeriodEvents =
    "SELECT seq, period, kind, reason, coverage, at, actor FROM cert_period_event "
    "WHERE period = ?1 ORDER BY seq";

CertEventRow map_cert_event(Row& row) {
  CertEventRow out;
  out.seq = row.i64(0);
  out.period = row.text(1);
  out.account = row.text(2);
  out.kind = row.text(3);
  out.actor = row.text(4);
  out.origin = row.text(5);
  out.at = row.i64(6);
  out.text = row.opt_text(7);
  out.snapshot = row.opt_i64(8);
  out.separation = row.opt_text(9);
  out.criteria = row.opt_text(10);
  return out;
}

DoneRunRow map_done_run(Row& row) {
  DoneRunRow out;
  out.id = row.text(0);
  out.reporting_date = row.text(1);
  out.finished_at = Instant{row.i64(2)};
  return out;
}

// Both period readers run kPeriodEvents through this and differ just in the flag. With
// keep_coverage false, an empty coverage does not tell whether the stored column was NULL.
PeriodEventRow map_period_event_with(Row& row, bool keep_coverage) {
  PeriodEventRow out;
  out.seq = row.i64(0);
  out.period = row.text(1);
  out.kind = row.text(2);
  out.reason = row.opt_text(3);
  if (keep_coverage) {
    out.coverage = row.opt_text(4);
  } else if (!row.is_null(4)) {
    (void)row.text_view(4);  // read by the same rule, not copied
  }
  out.at = row.i64(5);
  out.actor = row.text(6);
  return out;
}

PeriodEventRow map_period_event(Row& row) { return map_period_event_with(row, true); }
PeriodEventRow map_period_history(Row& row) { return map_period_event_with(row, false); }

// Serves cert_due and cert_not_required alike, so both SELECTs must keep the same six columns in
// order.
CertDueRow map_cert_due(Row& row) {
  CertDueRow out;
  out.seq = row.i64(0);
  out.period = row.text(1);
  out.account = row.text(2);
  out.due = row.text(3);
  out.at = row.i64(4);
  out.actor = row.text(5);
  return out;
}

}  // namespace

ExpectationEventRow map_expectation_event_row(Row& row) {
  ExpectationEventRow out;
  out.seq = row.i64(0);
  out.location = row.text(1);
  out.due = row.text(2);
  out.state = row.text(3);
  out.detail = row.text(4);
  out.at = row.i64(5);
  return out;
}

CertPeriodRow map_cert_period(Row& row) {
  CertPeriodRow out;
  out.id = row.text(0);
  out.label = row.text(1);
  out.kind = row.text(2);
  out.first_day = row.text(3);
  out.last_day = row.text(4);
  out.due_offset_days = row.i64(5);
  out.created_at = row.i64(6);
  out.created_by = row.text(7);
  return out;
}

// Fits both version statements: column 0 is the account in kCertAccountVersions and the literal
// 'policy' in kCertLatestPolicy.
CertVersionRow map_cert_version(Row& row) {
  CertVersionRow out;
  out.key = row.text(0);
  out.version = row.i64(1);
  out.document = row.text(2);
  out.changed_at = row.i64(3);
  out.changed_by = row.text(4);
  return out;
}

// The numbers follow kScheduleColumns, not the subject: report_template, report_form and
// report_clean are columns 16 to 18, apart from report_folder at 9.
ScheduleRow map_schedule_row(Row& row) {
  ScheduleRow out;
  out.name = row.text(0);
  out.kind = row.text(1);
  out.target = row.text(2);
  out.stage_first = row.i64(3);
  out.frequency = row.text(4);
  out.at = row.text(5);
  out.zone = row.text(6);
  out.catch_up = row.i64(7);
  out.notify_clean = row.i64(8);
  out.report_folder = row.opt_text(9);
  out.keep_days = row.opt_u32(10);
  out.enabled = row.i64(11);
  out.since = row.i64(12);
  out.created_at = row.i64(13);
  out.created_by = row.text(14);
  out.changed_at = row.i64(15);
  out.report_template = row.opt_text(16);
  out.report_form = row.opt_text(17);
  out.report_clean = row.i64(18);
  return out;
}

ScheduleFireRow map_schedule_fire_row(Row& row) {
  ScheduleFireRow out;
  out.schedule = row.text(0);
  out.due_at = row.i64(1);
  out.outcome = row.text(2);
  out.run_id = row.opt_text(3);
  out.detail = row.text(4);
  out.at = row.i64(5);
  return out;
}

std::expected<std::vector<CertEventRow>, WorkspaceError> read_cert_events(
    ControlStore& store, const std::optional<std::string>& period,
    const std::optional<std::string>& account) {
  return store.query_list(kCertEventsText.view(), {Param::exact(period), Param::exact(account)},
                          map_cert_event);
}

std::expected<std::vector<DoneRunRow>, WorkspaceError> read_done_runs_by_reporting_date(
    ControlStore& store, std::string_view recon, std::string_view first, std::string_view last) {
  return store.query_list(kDoneRunsByReportingDate,
                          {Param::exact(recon), Param::exact(first), Param::exact(last)},
                          map_done_run);
}

std::expected<std::vector<PeriodEventRow>, WorkspaceError> read_period_events(
    ControlStore& store, std::string_view period) {
  return store.query_list(kPeriodEvents, {Param::exact(period)}, map_period_event);
}

std::expected<std::vector<PeriodEventRow>, WorkspaceError> read_period_history(
    ControlStore& store, std::string_view period) {
  return store.query_list(kPeriodEvents, {Param::exact(period)}, map_period_history);
}

std::expected<std::optional<CertPeriodRow>, WorkspaceError> next_cert_period(Statement& statement) {
  return statement.next(map_cert_period);
}

std::expected<std::optional<CertVersionRow>, WorkspaceError> next_cert_version(
    Statement& statement) {
  return statement.next(map_cert_version);
}

// Steps the caller's statement, which must select kScheduleColumns; map_schedule_row converts a
// row already fetched.
std::expected<std::optional<ScheduleRow>, WorkspaceError> map_schedule(Statement& statement) {
  return statement.next(map_schedule_row);
}

std::expected<std::optional<ScheduleFireRow>, WorkspaceError> map_schedule_fire(
    Statement& statement) {
  return statement.next(map_schedule_fire_row);
}

std::expected<std::vector<CertDueRow>, WorkspaceError> collect_cert_dues(Statement& statement) {
  return statement.collect(map_cert_due);
}

std::expected<std::vector<CertDueRow>, WorkspaceError> read_cert_dues(ControlStore& store,
                                                                      std::string_view period) {
  return store.query_list(kCertDues, {Param::exact(period)}, map_cert_due);
}

std::expected<std::vector<CertDueRow>, WorkspaceError> read_cert_not_required(
    ControlStore& store, std::optional<std::string_view> period) {
  // An absent period binds NULL and reads the exemptions of every period; kCertDues has no such
  // branch, and there a NULL would match no row.
  return store.query_list(kCertNotRequired, {Param::exact(period)}, map_cert_due);
}

std::expected<std::vector<std::string>, WorkspaceError> read_cert_people(ControlStore& store) {
  return store.query_list(kCertPeople, {}, [](Row& row) { return row.text(0); });
}

std::expected<std::optional<ExpectationEventRow>, WorkspaceError> map_expectation_event(
    Statement& statement) {
  // The mapper reads positions 0 to 5, so the statement must give its columns in the order of
  // kExpectationEvents.
  return statement.next(map_expectation_event_row);
}

}  // namespace pelcro
