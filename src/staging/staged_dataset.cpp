/*
 * Turns stored dataset rows into StagedDataset values by decoding the definition, key and shape
 * documents and giving each row a label. A label depends on the other rows, so the whole listing
 * is passed along with each row.
 */
#include "staging/staged_dataset.hpp"
#include "common/expected.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/document.hpp"
#include "common/json_value.hpp"
#include "common/text.hpp"
#include "staging/document_values.hpp"

namespace pelcro::staging {

namespace {

bool newer(const StagedDatasetRow& a, const StagedDatasetRow& b) {
  // Equal times are settled by id, so the choice does not depend on the order of the rows.
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

}  // namespace

std::string dataset_label(const StagedDatasetRow& row, std::span<const StagedDatasetRow> rows) {
  const StagedDatasetRow* newest = nullptr;
  for (const auto& other : rows) {
    if (other.name != row.name) continue;
    if (newest == nullptr || newer(other, *newest)) newest = &other;
  }
  // Of two rows named trades, the newer is labelled trades and the older, with id 3f9a12bc77,
  // trades~3f9a12bc. A row whose name is not among rows also gets the longer form.
  if (newest != nullptr && newest->id == row.id) return row.name;
  return fmt::format("{}~{}", row.name, text::cut_bytes(row.id, 8));
}

std::expected<StagedDataset, CoreError> read_dataset_definition(
    const StagedDatasetRow& row, std::span<const StagedDatasetRow> rows) {
  StagedDataset out;
  out.label = dataset_label(row, rows);

  auto definition = doc::parse_value(row.definition);
  if (!definition) return forward_error<CoreError>(definition);
  if (definition->kind != doc::Value::Kind::object) {
    return std::unexpected(CoreError::refusal(
        fmt::format("dataset {} has a definition that is not an object", row.id)));
  }
  out.definition = json_from_document(*definition);

  out.id = row.id;
  out.name = row.name;
  out.kind = row.kind;
  out.base = row.base;
  // Without a stored key nothing is decoded and out.key keeps its default.
  if (row.key) {
    auto key = read_text_document<std::vector<std::string>>(*row.key);
    if (!key) return forward_error<CoreError>(key);
    out.key = std::move(*key);
  }
  if (row.shape) {
    auto shape = read_column_shapes(*row.shape);
    if (!shape) return forward_error(shape);
    out.shape = std::move(*shape);
  }
  out.created_at = row.created_at;
  return out;
}

std::expected<std::vector<StagedDataset>, CoreError> list_staged_datasets(ControlStore& store) {
  auto rows = read_staged_datasets(store);
  if (!rows) return forward_error(rows);
  std::vector<StagedDataset> datasets;
  datasets.reserve(rows->size());
  for (const auto& row : *rows) {
    // One row that does not decode fails the whole listing, and the datasets read before it are
    // dropped.
    auto dataset = read_dataset_definition(row, *rows);
    if (!dataset) return forward_error(dataset);
    datasets.push_back(std::move(*dataset));
  }
  return datasets;
}

}  // namespace pelcro::staging
