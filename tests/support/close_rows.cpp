/*
 * Turns small specs into rows of the certification, schedule and staging tables and writes them
 * through WorkspaceBuilder::insert. Some builders list a row's columns themselves, while others
 * start from a shared sample row and use with to set the columns a test cares about. The JSON
 * columns are built separately by account_document, policy_document and findings_attestation,
 * which only return text, so a test can store that text, alter it or pass something malformed
 * instead. Values are not checked against each other or against rows already written.
 */
#include "support/close_rows.hpp"

#include <nlohmann/json.hpp>

#include "support/row_samples.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::testing {

namespace {

// Every row carries the same moment and actor: the readers under test do not interpret them.
constexpr std::int64_t kAt = 9'000;

}  // namespace

// An empty label is replaced by one made from the id, so id "p1" gives "Period p1". The days go in
// as given; nothing here checks that first_day comes before last_day.
void add_period(WorkspaceBuilder& ws, const PeriodSpec& spec) {
  ws.insert("cert_period",
            with(cert_period_row(spec.id, spec.first_day, spec.last_day),
                 {{"kind", spec.kind},
                  {"due_offset_days", spec.due_offset_days},
                  {"label", spec.label.empty() ? "Period " + spec.id : spec.label}}));
}

// seq is left out of the row so that it is assigned on insert, and the result of insert is handed
// back as that seq. Since events share one moment, seq is what tells their order.
std::int64_t add_period_event(WorkspaceBuilder& ws, std::string_view period, std::string_view kind,
                              std::optional<std::string> coverage,
                              std::optional<std::string> reason) {
  return ws.insert("cert_period_event", {{"period", period},
                                         {"kind", kind},
                                         {"reason", reason},
                                         {"coverage", coverage},
                                         {"at", kAt},
                                         {"actor", "ann"}});
}

// The acceptable amount is the same for every account. nlohmann::json keeps object members sorted
// by name, so the text comes out in alphabetical order whatever the order here, and a test
// comparing whole strings must expect that.
std::string account_document(const AccountSpec& spec) {
  nlohmann::json document = {
      {"code", spec.code},
      {"name", spec.name},
      {"owner", spec.owner},
      {"risk", spec.risk},
      {"acceptable", {{"amount", {{"units", 100}, {"scale", 2}}}, {"unit", "EUR"}}},
      {"frequency", spec.frequency},
      {"level", spec.level},
      {"recon", spec.recon},
  };
  // Left out altogether when unset, instead of being written as null, so a reader sees an absent
  // member.
  if (spec.excluded) document["excluded"] = *spec.excluded;
  return document.dump();
}

// The attributes text is stored without being parsed, which lets a test store a document that is
// not valid JSON.
void add_account_version(WorkspaceBuilder& ws, std::string_view key, std::int64_t version,
                         std::string_view attributes) {
  ws.insert("cert_account_version",
            with(cert_account_version_row(key, version), {{"attributes", attributes}}));
}

// Always writes version 1. A later version of the same account goes through add_account_version
// with spec.code as the key; calling this twice would give two rows with version 1.
void add_account(WorkspaceBuilder& ws, const AccountSpec& spec) {
  add_account_version(ws, spec.code, 1, account_document(spec));
}

// Only the three calendar members come from the spec; the rules per risk level are fixed, with
// high the one level where auto is false. An empty holidays list is written as an empty array, not
// left out.
std::string policy_document(const PolicySpec& spec) {
  const nlohmann::json document = {
      {"high", {{"frequency", "monthly"}, {"auto", false}}},
      {"medium", {{"frequency", "monthly"}, {"auto", true}}},
      {"low", {{"frequency", "quarterly"}, {"auto", true}}},
      {"separation", true},
      {"lead_days", 3},
      {"escalate_after_days", 2},
      {"working_days", spec.working_days},
      {"holidays", spec.holidays},
      {"non_working", spec.non_working},
  };
  return document.dump();
}

void add_policy_version(WorkspaceBuilder& ws, std::int64_t version, std::string_view document) {
  ws.insert("cert_policy_version", with(cert_policy_version_row(version), {{"policy", document}}));
}

// The due day is stored as given and is not worked out from the period's due_offset_days or the
// policy's calendar.
void add_due(WorkspaceBuilder& ws, std::string_view period, std::string_view account,
             std::string_view due) {
  ws.insert(
      "cert_due",
      {{"period", period}, {"account", account}, {"due", due}, {"at", kAt}, {"actor", "ann"}});
}

void add_exemption(WorkspaceBuilder& ws, std::string_view period, std::string_view account,
                   std::string_view reason) {
  ws.insert("cert_not_required", {{"period", period},
                                  {"account", account},
                                  {"reason", reason},
                                  {"at", kAt},
                                  {"actor", "ann"}});
}

void add_person(WorkspaceBuilder& ws, std::string_view name) {
  ws.insert("cert_person", {{"name", name}});
}

// Separation is written as the spec gives it and is not derived from the actor and the account's
// owner. Snapshot and criteria are always null, so a test that needs either must insert its own
// row.
void add_cert_event(WorkspaceBuilder& ws, const CertEventSpec& spec) {
  ws.insert("cert_event", {{"period", spec.period},
                           {"account", spec.account},
                           {"kind", spec.kind},
                           {"actor", spec.actor},
                           {"origin", "app"},
                           {"at", kAt},
                           {"text", spec.text},
                           {"snapshot", nullptr},
                           {"separation", spec.separation},
                           {"criteria", nullptr}});
}

// Columns not set here, such as catch_up and keep_days, keep whatever schedule_row gives them.
void add_schedule(WorkspaceBuilder& ws, const ScheduleSpec& spec) {
  ws.insert("schedule", with(schedule_row(spec.name), {{"kind", spec.kind},
                                                       {"target", spec.target},
                                                       {"stage_first", spec.stage_first},
                                                       {"frequency", spec.frequency},
                                                       {"at", spec.at},
                                                       {"zone", spec.zone},
                                                       {"enabled", spec.enabled}}));
}

// The row is stamped one unit after it fell due instead of at the shared moment: due_at 5000 gives
// at 5001. Fires with different due times therefore keep their order by either column.
void add_fire(WorkspaceBuilder& ws, const FireSpec& spec) {
  ws.insert("schedule_fire", {{"schedule", spec.schedule},
                              {"due_at", spec.due_at},
                              {"outcome", spec.outcome},
                              {"run_id", spec.run_id},
                              {"detail", spec.detail},
                              {"at", spec.due_at + 1}});
}

void add_expectation_event(WorkspaceBuilder& ws, std::string_view location, std::string_view due,
                           std::string_view state, std::string_view detail) {
  ws.insert(
      "expectation_event",
      {{"location", location}, {"due", due}, {"state", state}, {"detail", detail}, {"at", kAt}});
}

// Writes only the reporting date; the run row itself has to be added separately.
void add_reporting_date(WorkspaceBuilder& ws, std::string_view run, std::string_view day) {
  ws.insert("prep_run", {{"run_id", run}, {"reporting_date", day}});
}

// Gives a single JSON object, while add_staged_version_with expects an array, so a caller puts
// brackets round it. Every other kind of finding is present but empty or zero.
std::string findings_attestation(const std::vector<GapSpec>& gaps) {
  // Started as an array explicitly, since a default json value is null and no gaps would then be
  // written as null instead of [].
  nlohmann::json list = nlohmann::json::array();
  for (const GapSpec& gap : gaps) {
    list.push_back({{"account", gap.account},
                    {"number", gap.number},
                    {"after", gap.after},
                    {"before", gap.before}});
  }
  const nlohmann::json findings = {
      {"kind", "findings"},
      {"failed", nlohmann::json::array()},
      {"gaps", list},
      {"discontinuities", nlohmann::json::array()},
      {"duplicates", nlohmann::json::array()},
      {"unresolved", nlohmann::json::array()},
      {"linked", 0},
      {"refused", nlohmann::json::array()},
      {"charset", nlohmann::json::array()},
      {"not_landed", 0},
  };
  return findings.dump();
}

void add_staged_dataset(WorkspaceBuilder& ws, std::string_view id, std::string_view name) {
  ws.insert("staged_dataset", staged_dataset_row(id, name));
}

// removed_at and removed_by are set together or left empty together, so a version is never half
// removed.
void add_staged_version_with(WorkspaceBuilder& ws, std::string_view dataset_id,
                             std::int64_t version, std::string_view attestations, bool removed) {
  ws.insert("staged_version", with(staged_version_row(dataset_id, version),
                                   {{"attestations", attestations},
                                    {"removed_at", removed ? Value(kAt) : Value()},
                                    {"removed_by", removed ? Value("ann") : Value()}}));
}

}  // namespace pelcro::testing
