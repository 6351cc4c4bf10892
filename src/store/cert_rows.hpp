#pragma once
// The certification close's rows (periods, account and period events, due dates, account and
// policy versions, done runs by reporting date) and the run schedules with their fires, as
// the close reads them. Read-only, on the connection and in the transaction the caller holds;
// every statement is a fixed text taken from the connection's statement cache.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/sql_text.hpp"
#include "store/workspace_error.hpp"
#include "values/time.hpp"

namespace pelcro {

struct CertPeriodRow {
  std::string id;
  std::string label;
  std::string kind;       // a period kind word, judged by the close
  std::string first_day;  // "YYYY-MM-DD", judged by the close
  std::string last_day;
  std::int64_t due_offset_days = 0;
  std::int64_t created_at = 0;
  std::string created_by;
};

struct CertEventRow {
  std::int64_t seq = 0;
  std::string period;
  std::string account;
  std::string kind;
  std::string actor;
  std::string origin;
  std::int64_t at = 0;
  std::optional<std::string> text;
  std::optional<std::int64_t> snapshot;
  std::optional<std::string> separation;
  std::optional<std::string> criteria;
};

// A row of cert_account_version or cert_policy_version alike.
struct CertVersionRow {
  std::string key;  // the account, or the word "policy"
  std::int64_t version = 0;
  std::string document;  // the attributes' or the policy's JSON
  std::int64_t changed_at = 0;
  std::string changed_by;
};

struct DoneRunRow {
  std::string id;
  std::string reporting_date;
  Instant finished_at;
};

struct CertDueRow {
  std::int64_t seq = 0;
  std::string period;
  std::string account;
  std::string due;  // "YYYY-MM-DD"
  std::int64_t at = 0;
  std::string actor;
};

// A row of expectation_event: what became of one delivery a location was expected to make.
struct ExpectationEventRow {
  std::int64_t seq = 0;
  std::string location;
  std::string due;  // as the application wrote it
  std::string state;
  std::string detail;
  std::int64_t at = 0;
};

struct PeriodEventRow {
  std::int64_t seq = 0;
  std::string period;
  std::string kind;
  std::optional<std::string> reason;
  std::optional<std::string> coverage;  // a stored coverage document (JSON)
  std::int64_t at = 0;
  std::string actor;
};

// The integer flags are handed over as stored; what they mean is the caller's.
struct ScheduleRow {
  std::string name;
  std::string kind;
  std::string target;
  std::int64_t stage_first = 0;
  std::string frequency;
  std::string at;
  std::string zone;
  std::int64_t catch_up = 0;
  std::int64_t notify_clean = 0;
  std::optional<std::string> report_folder;
  std::optional<std::uint32_t> keep_days;
  std::int64_t enabled = 0;
  std::int64_t since = 0;
  std::int64_t created_at = 0;
  std::string created_by;
  std::int64_t changed_at = 0;
  std::optional<std::string> report_template;
  std::optional<std::string> report_form;
  std::int64_t report_clean = 0;
};

struct ScheduleFireRow {
  std::string schedule;
  std::int64_t due_at = 0;
  std::string outcome;
  std::optional<std::string> run_id;
  std::string detail;
  std::int64_t at = 0;
};

// The close's statements whose rows are stepped one at a time.
inline constexpr char kCertPeriodColumns[] =
    "id, label, kind, first_day, last_day, due_offset_days, created_at, created_by";
inline constexpr auto kCertPeriodsNewestFirstText = sql_join(
    "SELECT ", kCertPeriodColumns, " FROM cert_period ORDER BY first_day DESC, last_day DESC, id");
inline constexpr auto kCertPeriodByIdText =
    sql_join("SELECT ", kCertPeriodColumns, " FROM cert_period WHERE id = ?1");
// Every period, newest first.
inline constexpr std::string_view kCertPeriodsNewestFirst = kCertPeriodsNewestFirstText.view();
// One period by id (?1); no row means no such period.
inline constexpr std::string_view kCertPeriodById = kCertPeriodByIdText.view();
// Account versions, of one account (?1) or of all (?1 NULL).
inline constexpr std::string_view kCertAccountVersions =
    "SELECT account, version, attributes, changed_at, changed_by FROM cert_account_version "
    "WHERE ?1 IS NULL OR account = ?1 ORDER BY account, version";
// The latest policy, or no row.
inline constexpr std::string_view kCertLatestPolicy =
    "SELECT 'policy', version, policy, changed_at, changed_by FROM cert_policy_version "
    "ORDER BY version DESC LIMIT 1";
// A period's (?1) due dates.
inline constexpr std::string_view kCertDues =
    "SELECT seq, period, account, due, at, actor FROM cert_due WHERE period = ?1 ORDER BY seq";
inline constexpr char kScheduleColumns[] =
    "name, kind, target, stage_first, frequency, at, zone, catch_up, notify_clean, "
    "report_folder, keep_days, enabled, since, created_at, created_by, changed_at, "
    "report_template, report_form, report_clean";
inline constexpr auto kSchedulesText =
    sql_join("SELECT ", kScheduleColumns, " FROM schedule ORDER BY name");
// Every schedule, by name.
inline constexpr std::string_view kSchedules = kSchedulesText.view();
// A schedule's (?1) fires due in [?2, ?3).
inline constexpr std::string_view kScheduleFires =
    "SELECT schedule, due_at, outcome, run_id, detail, at FROM schedule_fire "
    "WHERE schedule = ?1 AND due_at >= ?2 AND due_at < ?3 ORDER BY due_at, id";

// A cert_event list: of one period and/or one account, or of all (absent means any).
std::expected<std::vector<CertEventRow>, WorkspaceError> read_cert_events(
    ControlStore& store, const std::optional<std::string>& period,
    const std::optional<std::string>& account);

// The reconciliation's done runs whose prep_run reporting date lies in [first, last] (days
// compared as texts), by finish time then id.
std::expected<std::vector<DoneRunRow>, WorkspaceError> read_done_runs_by_reporting_date(
    ControlStore& store, std::string_view recon, std::string_view first, std::string_view last);

// The period's own events, in seq order.
std::expected<std::vector<PeriodEventRow>, WorkspaceError> read_period_events(
    ControlStore& store, std::string_view period);
// The same rows with every stored close read by the same rule but not kept (`coverage` none),
// for a caller that needs only the history: a close is the largest text the history holds.
std::expected<std::vector<PeriodEventRow>, WorkspaceError> read_period_history(
    ControlStore& store, std::string_view period);

// Row mappers, by column position, and the stepping readers of the statements above: one row
// per call, none at the end, the first failure given back.
CertPeriodRow map_cert_period(Row& row);
std::expected<std::optional<CertPeriodRow>, WorkspaceError> next_cert_period(Statement& statement);
CertVersionRow map_cert_version(Row& row);
std::expected<std::optional<CertVersionRow>, WorkspaceError> next_cert_version(
    Statement& statement);
ScheduleRow map_schedule_row(Row& row);
std::expected<std::optional<ScheduleRow>, WorkspaceError> map_schedule(Statement& statement);
ScheduleFireRow map_schedule_fire_row(Row& row);
std::expected<std::optional<ScheduleFireRow>, WorkspaceError> map_schedule_fire(
    Statement& statement);

// Collects the rows of kCertDues, already bound, in order.
std::expected<std::vector<CertDueRow>, WorkspaceError> collect_cert_dues(Statement& statement);

// The close of an open period also reads the recorded due dates, the exemptions, the known
// people and the locations' expectation events.

// A period's exemptions (?1; NULL reads every period's), in seq order. The rows have the shape
// of cert_due's, the reason standing in the fourth column.
inline constexpr std::string_view kCertNotRequired =
    "SELECT seq, period, account, reason, at, actor FROM cert_not_required "
    "WHERE ?1 IS NULL OR period = ?1 ORDER BY seq";
// The names of the known people.
inline constexpr std::string_view kCertPeople = "SELECT name FROM cert_person ORDER BY name";
// A location's (?1) expectation events, in seq order.
inline constexpr std::string_view kExpectationEvents =
    "SELECT seq, location, due, state, detail, at FROM expectation_event WHERE location = ?1 "
    "ORDER BY seq";

std::expected<std::vector<CertDueRow>, WorkspaceError> read_cert_dues(ControlStore& store,
                                                                      std::string_view period);
// `reason` is in each row's `due`.
std::expected<std::vector<CertDueRow>, WorkspaceError> read_cert_not_required(
    ControlStore& store, std::optional<std::string_view> period);
std::expected<std::vector<std::string>, WorkspaceError> read_cert_people(ControlStore& store);

ExpectationEventRow map_expectation_event_row(Row& row);
// Steps kExpectationEvents, already bound: one row per call, none at the end.
std::expected<std::optional<ExpectationEventRow>, WorkspaceError> map_expectation_event(
    Statement& statement);

}  // namespace pelcro
