#pragma once
// Well-formed staged_dataset and staged_version rows, to insert as they are or with some cells
// replaced through `with` (row_samples.hpp):
//
//   ws.insert("staged_version", with(staged_version_row("d1", 2), {{"removed_at", 9}}));
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// A "csv" dataset with an empty definition and no base, key or shape.
std::vector<Cell> staged_dataset_row(std::string_view id, std::string_view name,
                                     std::int64_t created_at = 1'000);

// An "initial" version of 10 rows, staged at 5,000 + version, with a snapshot coordinate, no
// columns, no attestations, no change report, kept.
std::vector<Cell> staged_version_row(std::string_view dataset_id, std::int64_t version);

}  // namespace pelcro::testing
