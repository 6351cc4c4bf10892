#pragma once
// Staged versions: the staged_version rows of one dataset, decoded with their documents, and the
// folder staged/<dataset id>/v<version> under the workspace that holds a version's data.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "staging/change_report.hpp"
#include "staging/coordinate.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// How a version was staged, stored as "initial", "incremental", "full" or "force_full".
enum class VersionMode : std::uint8_t { Initial, Incremental, Full, ForceFull };

std::string_view version_mode_word(VersionMode mode);

// When and by whom a version was removed; `by` is empty when the row names no one.
struct Removal {
  Instant at;
  std::string by;
  friend bool operator==(const Removal&, const Removal&) = default;
};

struct StagedVersion {
  std::string dataset_id;
  std::uint32_t version = 0;
  VersionMode mode = VersionMode::Initial;
  Coordinate coordinate;
  Instant staged_at;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  std::string digest;
  std::vector<ColumnShape> schema;
  std::string attestations;  // the stored JSON text, read by read_attestations where needed
  std::optional<ChangeReport> change;
  bool fingerprint_reset = false;
  std::optional<Removal> removed;  // present exactly when removed_at is set

  bool kept() const { return !removed.has_value(); }
};

// Checks, in order: the mode ("unknown version mode {}"), the coordinate, the schema, the change
// (each failing with its JSON error). A removed_by without a removed_at is ignored.
std::expected<StagedVersion, CoreError> decode_staged_version(const StagedVersionRow& row);

// Every version of the dataset in ascending version order, each decoded; the first failure
// (of the statement, a row's mapping, or a decoding) fails the whole list.
std::expected<std::vector<StagedVersion>, CoreError> list_staged_versions(
    ControlStore& store, std::string_view dataset_id);

// <workspace>/staged/<dataset id>/v<version>. Nothing on disk is consulted. A dataset id that
// is not a single safe path component (empty, "." or "..", or holding "/", "\\" or NUL) would
// lead outside the staged folder, so that version is unavailable instead.
std::expected<std::filesystem::path, CoreError> staged_version_path(
    const std::filesystem::path& workspace, std::string_view dataset_id, std::uint32_t version);

}  // namespace pelcro::staging
