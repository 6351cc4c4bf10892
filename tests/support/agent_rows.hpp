#pragma once
// Agent ledger rows for tests: the rows a person's actions in the application write (an
// investigation stopped, a query confirmed) and the rows the program wrote, read back whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

struct ServedRowView {
  std::int64_t id = 0;
  std::string connection;
  std::string session;
  std::optional<std::int64_t> investigation;
  std::optional<std::int64_t> step;
  std::string tool;
  std::string arguments;
  std::string outcome;
  std::string response;
  std::int64_t rows = 0;
  std::int64_t scanned = 0;
  std::int64_t narrative = 0;
  std::optional<std::int64_t> proposal;
  std::optional<std::int64_t> confirmation;
  std::int64_t at = 0;
};

struct EndRowView {
  std::int64_t investigation = 0;
  std::string kind;
  std::optional<std::string> text;
  std::string rests_on;
  std::optional<std::string> limit_met;
  std::string detail;
  std::string by;
  std::int64_t at = 0;
};

struct AuditRowView {
  std::int64_t at = 0;
  std::string actor;
  std::string origin;
  std::string action;
  std::optional<std::string> run_id;
  std::optional<std::string> recon;
  std::optional<std::string> item;
  std::string detail;
};

struct InvestigationRowView {
  std::int64_t id = 0;
  std::string connection;
  std::string session;
  std::string client;
  std::string question;
  std::int64_t max_steps = 0;
  std::int64_t max_seconds = 0;
  std::int64_t max_rows = 0;
  std::int64_t begun_at = 0;
};

// Every row, in id (insertion) order.
std::vector<ServedRowView> served_rows(WorkspaceBuilder& builder);
std::vector<EndRowView> investigation_ends(WorkspaceBuilder& builder);
std::vector<AuditRowView> audit_events(WorkspaceBuilder& builder);
std::vector<InvestigationRowView> investigations(WorkspaceBuilder& builder);

// An end row as the application writes it when a person stops an investigation.
void add_investigation_end(WorkspaceBuilder& builder, std::int64_t investigation,
                           std::string_view kind = "stopped", std::string_view by = "ann",
                           std::int64_t at = 9'000'000);

// A person's confirmation of a query; gives its id.
std::int64_t add_query_confirmation(WorkspaceBuilder& builder, std::string_view fingerprint,
                                    std::int64_t served = 0, std::string_view by = "ann",
                                    std::int64_t at = 8'000'000);

struct ServedStepSpec {
  std::int64_t investigation = 0;
  std::int64_t step = 1;
  std::string tool = "list_runs";
  std::string outcome = "served";
  std::int64_t scanned = 0;
  std::int64_t narrative = 0;
  std::optional<std::int64_t> proposal{};
  std::string connection = "c1";
  std::string session = "0123456789abcdef";
};

// A step already recorded for an investigation; gives its row id.
std::int64_t add_served_step(WorkspaceBuilder& builder, const ServedStepSpec& spec);

}  // namespace pelcro::testing
