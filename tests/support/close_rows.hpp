#pragma once
// Rows of the certification close for tests and the sample workspace: periods with their
// events and stored closes, account and policy versions, due days, exemptions, people,
// certification events, schedules with their fires, expectation events, reporting dates of
// runs, and staged versions carrying a findings attestation. Each builder writes well-formed
// rows; a test that needs a malformed one passes the text it wants (a document, a kind, a day).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

struct PeriodSpec {
  std::string id{};
  std::string kind = "month";
  std::string first_day{};
  std::string last_day{};
  std::int64_t due_offset_days = 5;
  std::string label{};  // "Period {id}" when empty
};

void add_period(WorkspaceBuilder& ws, const PeriodSpec& spec);

// A period event; seq follows the rows already written. Gives the seq.
std::int64_t add_period_event(WorkspaceBuilder& ws, std::string_view period, std::string_view kind,
                              std::optional<std::string> coverage = std::nullopt,
                              std::optional<std::string> reason = std::nullopt);

// An account's attributes document; the members left at their defaults are written as given
// here (purpose, scope, auto_certify and require_evidence are left out).
struct AccountSpec {
  std::string code{};
  std::string name{};
  std::string owner = "ann";
  std::string risk = "high";
  std::string level = "balance";
  std::string frequency = "monthly";
  std::string recon = "r1";
  std::optional<std::string> excluded{};
};

std::string account_document(const AccountSpec& spec);
// A version of the account key with this attributes text.
void add_account_version(WorkspaceBuilder& ws, std::string_view key, std::int64_t version,
                         std::string_view attributes);
// The account's document as version 1 under its code.
void add_account(WorkspaceBuilder& ws, const AccountSpec& spec);

// A policy document: the default policy's members, with this calendar.
struct PolicySpec {
  std::vector<std::string> working_days = {"mon", "tue", "wed", "thu", "fri"};
  std::vector<std::string> holidays{};
  std::string non_working = "following";
};

std::string policy_document(const PolicySpec& spec = {});
void add_policy_version(WorkspaceBuilder& ws, std::int64_t version, std::string_view document);

// seq follows the rows already written in each table.
void add_due(WorkspaceBuilder& ws, std::string_view period, std::string_view account,
             std::string_view due);
void add_exemption(WorkspaceBuilder& ws, std::string_view period, std::string_view account,
                   std::string_view reason);
void add_person(WorkspaceBuilder& ws, std::string_view name);

struct CertEventSpec {
  std::string period{};
  std::string account{};
  std::string kind = "submitted";
  std::string actor = "ann";
  std::optional<std::string> text{};
  std::optional<std::string> separation{};
};

void add_cert_event(WorkspaceBuilder& ws, const CertEventSpec& spec);

struct ScheduleSpec {
  std::string name{};
  std::string kind = "run";
  std::string target = "r1";
  std::int64_t stage_first = 0;
  std::string frequency = "daily";
  std::string at = "06:00";
  std::string zone = "Europe/London";
  std::int64_t enabled = 1;
};

void add_schedule(WorkspaceBuilder& ws, const ScheduleSpec& spec);

struct FireSpec {
  std::string schedule{};
  std::int64_t due_at = 0;
  std::string outcome = "missed";
  std::optional<std::string> run_id{};
  std::string detail = "the machine was off";
};

void add_fire(WorkspaceBuilder& ws, const FireSpec& spec);

void add_expectation_event(WorkspaceBuilder& ws, std::string_view location, std::string_view due,
                           std::string_view state = "missing",
                           std::string_view detail = "statement file");

// The prep_run row giving a run its reporting date.
void add_reporting_date(WorkspaceBuilder& ws, std::string_view run, std::string_view day);

struct GapSpec {
  std::string account{};
  std::uint64_t number = 0;
  std::uint64_t after = 0;   // the statement the gap follows
  std::uint64_t before = 0;  // the statement the gap precedes
};

// A findings attestation holding these gaps and nothing else.
std::string findings_attestation(const std::vector<GapSpec>& gaps);
// A staged dataset of this id and name.
void add_staged_dataset(WorkspaceBuilder& ws, std::string_view id, std::string_view name);
// A staged version of the dataset with this attestations text (a JSON array), kept unless
// `removed`.
void add_staged_version_with(WorkspaceBuilder& ws, std::string_view dataset_id,
                             std::int64_t version, std::string_view attestations,
                             bool removed = false);

}  // namespace pelcro::testing
