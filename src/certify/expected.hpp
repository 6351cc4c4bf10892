#pragma once
// The deliveries a period whose close is computed still lacks, in this order: the locations'
// expected deliveries recorded as missing, the schedules' problem fires, and the statement
// gaps. Every due day and moment comes from rows the application recorded; the period only
// selects among them. A source that cannot be read (the locations file, a schedule's cadence,
// time or zone, a dataset's versions or attestations) is passed over or written plainer; only
// a failure of the control database fails the call.
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "certify/accounts.hpp"
#include "certify/coverage.hpp"
#include "certify/periods.hpp"
#include "staging/locations.hpp"
#include "store/cert_rows.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::certify {

// The locations of the workspace's "locations.toml" in file order; none when the file is
// absent, unreadable, not TOML or not of the locations' layout. Never fails.
std::vector<staging::LocationSpec> read_locations(const std::filesystem::path& workspace);

// For each location with an `expect`, in order: its expectation events whose due text lies in
// the period's stored day texts (compared by bytes), the latest event of each due, and of those
// the ones still "missing", by ascending due.
std::expected<std::vector<Expected>, CoreError> location_entries(
    ControlStore& store, std::span<const staging::LocationSpec> locations,
    const CertPeriod& period);

// The location, schedule and statement-gap entries of the period, appended in that order and
// never sorted after. `runs` is what the close read of each account's done runs in the period
// (see statement_gap_entries).
std::expected<std::vector<Expected>, CoreError> period_coverage(
    const WorkspaceContext& workspace, const CertPeriod& period, std::span<const Account> accounts,
    std::span<const std::vector<DoneRunRow>> runs);

}  // namespace pelcro::certify
