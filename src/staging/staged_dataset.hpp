#pragma once
// Staged datasets as the callers see them: each staged_dataset row with its definition, key and
// declared shape read, and a label that tells apart datasets of the same name.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "staging/coordinate.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

struct StagedDataset {
  std::string id;
  std::string name;
  std::string label;
  std::string kind;  // the source kind as stored
  std::optional<std::string> base;
  std::optional<std::vector<std::string>> key;
  std::optional<std::vector<ColumnShape>> shape;
  nlohmann::json definition;  // always an object; a repeated member keeps its last value
  Instant created_at;
};

// The name when no other row of that name is newer (greater created_at, then greater id,
// compared by bytes); otherwise the name, "~" and the id's first eight bytes (never splitting a
// character).
std::string dataset_label(const StagedDatasetRow& row, std::span<const StagedDatasetRow> rows);

// `rows` is the whole staged_dataset table, on which the label depends. Fails with the JSON
// error of the definition, key or shape, or "dataset {} has a definition that is not an object".
std::expected<StagedDataset, CoreError> read_dataset_definition(
    const StagedDatasetRow& row, std::span<const StagedDatasetRow> rows);

// Every staged dataset, by name then id; the first row that does not read fails the listing.
std::expected<std::vector<StagedDataset>, CoreError> list_staged_datasets(ControlStore& store);

}  // namespace pelcro::staging
