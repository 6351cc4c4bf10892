#pragma once
// A dataset's latest kept version: the newest of its staged versions that nobody removed.
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "staging/staged_version.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro::staging {

// The kept version with the highest number among `versions` (in ascending version order, as
// list_staged_versions gives them); none when every one was removed or there is none.
std::optional<StagedVersion> latest_kept_of(std::span<const StagedVersion> versions);

// The same over the dataset's listing; a failed listing (a database fault or a row that does
// not decode) is the result, unchanged.
std::expected<std::optional<StagedVersion>, CoreError> latest_kept_version(
    ControlStore& store, std::string_view dataset_id);

}  // namespace pelcro::staging
