#pragma once
// One accepted configuration version of a reconciliation, with each dataset it reads shown by
// the label the workspace gives that staged dataset.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"

namespace pelcro::staging {

// The version named, or the newest when none is; its datasets are the labels of its dataset
// ids, in the ids' ascending order. Fails with "{} has no version {}", "{} has no accepted
// version" (the name shown visibly), "no dataset {}" or the error of a dataset that does not
// read; no partial record.
std::expected<ReconVersionRow, CoreError> read_recon_version(ControlStore& store,
                                                             std::string_view recon,
                                                             std::optional<std::uint32_t> version);

// The two steps of read_recon_version, for a caller that tells their failures apart: the
// version's row, its dataset ids as stored ("{} has no version {}", "{} has no accepted
// version"), then the row with those ids replaced by their labels (the dataset failures).
std::expected<ReconVersionRow, CoreError> find_recon_version(ControlStore& store,
                                                             std::string_view recon,
                                                             std::optional<std::uint32_t> version);
std::expected<ReconVersionRow, CoreError> label_version_datasets(ControlStore& store,
                                                                 ReconVersionRow found);

// The label of one staged dataset, matched by its id exactly ("no dataset {}" when none has it).
std::expected<std::string, CoreError> resolve_version_datasets(ControlStore& store,
                                                               std::string_view dataset_id);

// The same among rows already read (the whole staged_dataset table, on which labels depend).
std::expected<std::string, CoreError> resolve_dataset_label(std::span<const StagedDatasetRow> rows,
                                                            std::string_view dataset_id);

}  // namespace pelcro::staging
