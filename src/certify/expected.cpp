/*
 * Gathers what a period still lacks from three sources into one list. The locations come from the
 * workspace folder and are matched against stored expectation events, then the schedule entries
 * and the statement gaps are fetched. The first error from any of the three ends the call, and the
 * entries already built are dropped.
 */
#include "certify/expected.hpp"

#include <map>
#include <string>
#include <utility>

#include "certify/schedule_fires.hpp"
#include "certify/statement_gaps.hpp"
#include "common/expected.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

std::vector<staging::LocationSpec> read_locations(const std::filesystem::path& workspace) {
  auto locations = staging::read_locations(workspace);
  return locations ? std::move(*locations) : std::vector<staging::LocationSpec>();
}

std::expected<std::vector<Expected>, CoreError> location_entries(
    ControlStore& store, std::span<const staging::LocationSpec> locations,
    const CertPeriod& period) {
  std::vector<Expected> entries;
  for (const staging::LocationSpec& location : locations) {
    if (!location.expect) continue;
    auto statement = to_core(store.prepare(kExpectationEvents));
    if (!statement) return forward_error(statement);
    if (auto bound = statement->bind({Param::exact(location.name)}); !bound) {
      return forward_error<CoreError>(bound);
    }
    // Due texts ordered by their bytes; a later event of one due replaces an earlier one.
    std::map<std::string, ExpectationEventRow> latest;
    for (;;) {
      auto row = to_core(map_expectation_event(*statement));
      if (!row) return forward_error(row);
      if (!*row) break;
      // A plain text comparison orders YYYY-MM-DD days correctly. A due text with anything after
      // the last day's ten characters sorts past it and is left out.
      if ((*row)->due < period.first_day || (*row)->due > period.last_day) continue;
      std::string due = (*row)->due;
      latest.insert_or_assign(std::move(due), std::move(**row));
    }
    for (auto& [due, event] : latest) {
      // Tested after the whole history is folded, not while reading: a due recorded as "missing"
      // and later in another state must give no entry, and an earlier filter would keep the
      // outdated row.
      if (event.state != "missing") continue;
      entries.push_back({"location", location.name, std::move(event.detail), due});
    }
  }
  return entries;
}

std::expected<std::vector<Expected>, CoreError> period_coverage(
    const WorkspaceContext& workspace, const CertPeriod& period, std::span<const Account> accounts,
    std::span<const std::vector<DoneRunRow>> runs) {
  const auto locations = read_locations(workspace.folder);
  auto entries = location_entries(workspace.store, locations, period);
  if (!entries) return forward_error(entries);
  auto schedules = schedule_entries(workspace.store, period);
  if (!schedules) return forward_error(schedules);
  auto gaps = statement_gap_entries(workspace.store, accounts, runs);
  if (!gaps) return forward_error(gaps);
  // Schedules before gaps, behind the location entries already in the list; this order is the
  // result's order.
  for (auto* more : {&*schedules, &*gaps}) {
    for (Expected& entry : *more) entries->push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pelcro::certify
