#include "certify/statement_gaps.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "common/expected.hpp"
#include "staging/attestation.hpp"
#include "staging/kept_version.hpp"
#include "staging/staged_dataset.hpp"
#include "staging/staged_version.hpp"
#include "staging/staging_plan.hpp"
#include "store/runs.hpp"

namespace pelcro::certify {

namespace {

// The gaps of the last "findings" attestation of the dataset's newest kept version; none when
// anything on the way is missing or does not read. This build has no input adapters, so a
// staging plan always ends in the no-adapter error: the dataset and its versions are found
// the way the plan finds them instead.
std::vector<staging::Gap> gaps_of(ControlStore& store,
                                  std::span<const staging::StagedDataset> datasets,
                                  std::string_view name) {
  const staging::StagedDataset* dataset = staging::resolve_dataset_reference(datasets, name);
  if (dataset == nullptr) return {};
  auto versions = staging::list_staged_versions(store, dataset->id);
  if (!versions) return {};
  auto kept = staging::latest_kept_of(*versions);
  if (!kept) return {};
  auto attestations = staging::read_attestations(kept->attestations);
  if (!attestations) return {};
  for (auto it = attestations->rbegin(); it != attestations->rend(); ++it) {
    if (auto* findings = std::get_if<staging::Findings>(&it->value)) {
      return std::move(findings->gaps);
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<Expected>, CoreError> statement_gap_entries(
    ControlStore& store, std::span<const Account> accounts,
    std::span<const std::vector<DoneRunRow>> runs) {
  std::set<std::string> names;
  std::set<std::string> runs_read;
  for (std::size_t i = 0; i < accounts.size() && i < runs.size(); ++i) {
    if (accounts[i].excluded || runs[i].empty()) continue;
    const std::string& latest = runs[i].back().id;
    if (!runs_read.insert(latest).second) continue;
    auto inputs = read_run_inputs(store, latest);
    if (!inputs) return forward_error(inputs);
    for (RunInputRow& input : *inputs) names.insert(std::move(input.name));
  }
  if (names.empty()) return std::vector<Expected>();

  auto datasets = staging::list_staged_datasets(store);
  if (!datasets) return std::vector<Expected>();
  std::vector<Expected> entries;
  for (const std::string& name : names) {
    for (const staging::Gap& gap : gaps_of(store, *datasets, name)) {
      entries.push_back({"corpus", name,
                         fmt::format("statement {} · account {}", gap.number, gap.account),
                         fmt::format("between statement {} and {}", gap.after, gap.before)});
    }
  }
  return entries;
}

}  // namespace pelcro::certify
