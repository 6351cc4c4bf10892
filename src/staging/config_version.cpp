/*
 * Finds a reconciliation's version row in the control store and replaces the dataset ids in it
 * with their labels. The lookup and the labelling are separate steps, and read_recon_version
 * chains them. Labels are resolved against the whole set of staged dataset rows, read once per
 * call. The first failure at any step is passed up in place of a row.
 */
#include "staging/config_version.hpp"
#include "common/expected.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/text.hpp"
#include "staging/staged_dataset.hpp"

namespace pelcro::staging {

// Scans in order and stops at the first row whose id is equal. The definition reader gets all the
// rows besides the matching one, so passing a filtered span could change or break a label.
std::expected<std::string, CoreError> resolve_dataset_label(std::span<const StagedDatasetRow> rows,
                                                            std::string_view dataset_id) {
  for (const auto& row : rows) {
    if (row.id != dataset_id) continue;
    auto dataset = read_dataset_definition(row, rows);
    if (!dataset) return forward_error(dataset);
    return std::move(dataset->label);
  }
  return std::unexpected(CoreError::refusal(fmt::format("no dataset {}", dataset_id)));
}

std::expected<std::string, CoreError> resolve_version_datasets(ControlStore& store,
                                                               std::string_view dataset_id) {
  auto rows = read_staged_datasets(store);
  if (!rows) return forward_error(rows);
  return resolve_dataset_label(*rows, dataset_id);
}

// Two layers are checked in turn: the outer one is a failed read, the inner one a read that found
// no row. For a recon shown as "cash", asking for version 3 gives "cash has no version 3", and
// asking for none gives "cash has no accepted version".
std::expected<ReconVersionRow, CoreError> find_recon_version(ControlStore& store,
                                                             std::string_view recon,
                                                             std::optional<std::uint32_t> version) {
  auto row = read_version_row(store, recon, version);
  if (!row) return forward_error(row);
  if (!*row) {
    // The name may be the agent's: it is quoted visibly.
    const std::string shown = text::visible_text(recon);
    return std::unexpected(
        CoreError::refusal(version ? fmt::format("{} has no version {}", shown, *version)
                                   : fmt::format("{} has no accepted version", shown)));
  }
  return std::move(**row);
}

std::expected<ReconVersionRow, CoreError> label_version_datasets(ControlStore& store,
                                                                 ReconVersionRow found) {
  // With no ids to replace, the row goes back without reading the staged datasets, so a failure of
  // that read cannot affect it.
  if (found.datasets.empty()) return found;
  // One read of the staged datasets serves every id: the caller's transaction keeps it the
  // same snapshot that a read per id would see.
  auto datasets = read_staged_datasets(store);
  if (!datasets) return forward_error(datasets);
  // Each id is overwritten in its own slot, so labels keep the order of the ids and are not sorted
  // again. `found` is this function's own copy, so an error halfway drops the partly labelled row
  // and the caller never sees it.
  for (auto& dataset : found.datasets) {
    auto label = resolve_dataset_label(*datasets, dataset);
    if (!label) return forward_error(label);
    dataset = std::move(*label);
  }
  return found;
}

std::expected<ReconVersionRow, CoreError> read_recon_version(ControlStore& store,
                                                             std::string_view recon,
                                                             std::optional<std::uint32_t> version) {
  auto found = find_recon_version(store, recon, version);
  if (!found) return forward_error(found);
  return label_version_datasets(store, std::move(*found));
}

}  // namespace pelcro::staging
