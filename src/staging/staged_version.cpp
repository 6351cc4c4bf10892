/*
 * Turns staged_version rows into StagedVersion values and builds the path of a version's folder.
 * list_staged_versions fetches the rows of one dataset and passes each through
 * decode_staged_version, which checks the mode word and parses the stored documents. A failure at
 * either step ends the listing, so a caller gets the complete history or an error.
 * staged_version_path is independent of the rows and works from an id and a number alone.
 */
#include "staging/staged_version.hpp"
#include "common/expected.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/path_component.hpp"
#include "store/core_result.hpp"

namespace pelcro::staging {

namespace {

// Indexed by the value of VersionMode, in both directions: the words must stay in the order of the
// enumerators, and a new mode needs its word here at the same position.
constexpr std::string_view kModeWords[] = {"initial", "incremental", "full", "force_full"};

}  // namespace

std::string_view version_mode_word(VersionMode mode) {
  return kModeWords[static_cast<std::size_t>(mode)];
}

std::expected<StagedVersion, CoreError> decode_staged_version(const StagedVersionRow& row) {
  std::optional<VersionMode> mode;
  for (std::size_t i = 0; i < std::size(kModeWords); ++i) {
    // The match is exact, so "full" gives index 2 and VersionMode::Full, while "Full" matches
    // nothing and is refused below.
    if (row.mode == kModeWords[i]) mode = static_cast<VersionMode>(i);
  }
  if (!mode)
    return std::unexpected(CoreError::refusal(fmt::format("unknown version mode {}", row.mode)));

  auto coordinate = read_coordinate(row.coordinate);
  if (!coordinate) return forward_error(coordinate);
  auto schema = read_column_shapes(row.schema);
  if (!schema) return forward_error(schema);
  // A row without a change document is valid and leaves this empty; only a document that is
  // present and does not read is an error.
  std::optional<ChangeReport> change;
  if (row.change) {
    auto report = read_change_report(*row.change);
    if (!report) return forward_error<CoreError>(report);
    change = std::move(*report);
  }
  std::optional<Removal> removed;
  // A removal that names no one is still a removal, so kept() is false for it even though by is
  // empty.
  if (row.removed_at) removed = Removal{*row.removed_at, row.removed_by.value_or("")};

  return StagedVersion{row.dataset_id,
                       row.version,
                       *mode,
                       std::move(*coordinate),
                       row.staged_at,
                       row.rows,
                       row.bytes,
                       row.digest,
                       std::move(*schema),
                       row.attestations,
                       std::move(change),
                       row.fingerprint_reset,
                       std::move(removed)};
}

std::expected<std::vector<StagedVersion>, CoreError> list_staged_versions(
    ControlStore& store, std::string_view dataset_id) {
  // Every row is mapped before any is decoded, so a database fault wins over a document fault.
  auto rows = read_staged_versions(store, dataset_id);
  if (!rows) return forward_error(rows);
  std::vector<StagedVersion> versions;
  versions.reserve(rows->size());
  for (const auto& row : *rows) {
    auto version = decode_staged_version(row);
    if (!version) return forward_error(version);
    versions.push_back(std::move(*version));
  }
  return versions;
}

std::expected<std::filesystem::path, CoreError> staged_version_path(
    const std::filesystem::path& workspace, std::string_view dataset_id, std::uint32_t version) {
  // This must come before the join: appending an absolute path with "/" would replace the
  // workspace, and ".." would climb out of the staged folder.
  if (!is_safe_path_component(dataset_id)) {
    return std::unexpected(
        CoreError::unavailable(fmt::format("staged version {} of dataset “{}” is unavailable: the "
                                           "dataset id is not a single folder name",
                                           version, dataset_id)));
  }
  return workspace / "staged" / std::filesystem::path(std::string(dataset_id)) /
         fmt::format("v{}", version);
}

}  // namespace pelcro::staging
