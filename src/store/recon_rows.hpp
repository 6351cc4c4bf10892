#pragma once
// What a workspace reconciles and what it has staged: the workspace's identity, its
// reconciliations with their accepted configuration versions, the staged datasets and
// versions, and which runs read which staged version. Read only, on the connection the caller
// passes, inside its transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// One row of "SELECT id, name, created_at, created_by FROM recon ORDER BY id".
struct ReconRow {
  std::string id{};
  std::string name{};
  Instant created_at{};
  std::string created_by{};
};

// A reconciliation as the listing sees it: its name and its newest accepted version, with the
// id they belong to.
struct ReconEntry {
  std::string name{};
  std::optional<std::uint32_t> version{};
  std::string id{};
};

// One accepted configuration version with the names of the datasets it reads, ascending.
struct ReconVersionRow {
  std::string recon{};
  std::uint32_t version = 0;
  std::string config_hash{};
  std::string config{};
  std::string preview{};
  std::string evidence{};
  std::string vocab{};
  Instant accepted_at{};
  std::string accepted_by{};
  std::vector<std::string> datasets{};
};

// One staged_dataset row; the JSON columns are kept as text for the staging code to decode.
struct StagedDatasetRow {
  std::string id{};
  std::string name{};
  std::string kind{};
  std::string definition{};
  std::optional<std::string> base{};
  std::optional<std::string> key{};
  std::optional<std::string> shape{};
  std::optional<std::uint32_t> basis{};
  std::optional<std::string> fingerprint{};
  Instant created_at{};
};

// One staged_version row; the JSON columns are kept as text.
struct StagedVersionRow {
  std::string dataset_id{};
  std::uint32_t version = 0;
  std::string mode{};
  std::string coordinate{};
  Instant staged_at{};
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  std::string digest{};
  std::string schema{};
  std::string attestations{};
  std::optional<std::string> change{};
  bool fingerprint_reset = false;
  std::optional<Instant> removed_at{};
  std::optional<std::string> removed_by{};
};

// A staged version and one run that read it.
struct DatasetReaderRow {
  std::string dataset_id{};
  std::uint32_t version = 0;
  std::string run_id{};
  std::string run_state{};
};

// The workspace's staging policy: how many versions a dataset keeps, and when a staged input
// is worth a warning and when stale (microseconds).
struct StagingPolicy {
  std::optional<std::uint32_t> keep{};
  std::optional<std::int64_t> warn_at{};
  std::optional<std::int64_t> stale_after{};
  friend bool operator==(const StagingPolicy&, const StagingPolicy&) = default;
};

// The column lists the staged-version and staged-dataset statements read.
inline constexpr char kStagedVersionColumns[] =
    "dataset_id, version, mode, coordinate, staged_at, rows, bytes, digest, schema, attestations, "
    "change, fingerprint_reset, removed_at, removed_by";
inline constexpr char kStagedDatasetColumns[] =
    "id, name, kind, definition, base, key, shape, basis, fingerprint, created_at";

// The workspace's id / name: the first row of the workspace table ("Query returned no rows"
// when it has none).
std::expected<std::string, CoreError> read_workspace_id(ControlStore& store);
std::expected<std::string, CoreError> read_workspace_name(ControlStore& store);

// Every reconciliation id, ascending.
std::expected<std::vector<std::string>, CoreError> read_recon_ids(ControlStore& store);
// Every reconciliation in id order, each with the number of its newest accepted version.
std::expected<std::vector<ReconEntry>, CoreError> list_recon_entries(ControlStore& store);
// The version `version` of the reconciliation, or its newest when none is given; none when
// there is no such version (also for a name holding NUL, which no row holds).
std::expected<std::optional<ReconVersionRow>, CoreError> read_version_row(
    ControlStore& store, std::string_view recon, std::optional<std::uint32_t> version);
// Every staged dataset, by name then id.
std::expected<std::vector<StagedDatasetRow>, CoreError> read_staged_datasets(ControlStore& store);
// Every version of the staged dataset, by version.
std::expected<std::vector<StagedVersionRow>, CoreError> read_staged_versions(
    ControlStore& store, std::string_view dataset_id);
// The highest version of the staged dataset that nobody removed (removed_at NULL), or none;
// no other column is read.
std::expected<std::optional<std::uint32_t>, CoreError> read_newest_kept_version(
    ControlStore& store, std::string_view dataset_id);
// Which runs read which staged version, by dataset id, version and run id.
std::expected<std::vector<DatasetReaderRow>, CoreError> read_dataset_readers(ControlStore& store);
// The first row of staging_policy; an empty table fails ("Query returned no rows").
std::expected<StagingPolicy, CoreError> read_staging_policy(ControlStore& store);

// Row mappers of the statements above.
ReconRow map_recon_row(Row& row);
StagedDatasetRow map_staged_dataset(Row& row);
StagedVersionRow map_staged_version(Row& row);
DatasetReaderRow map_dataset_reader(Row& row);

}  // namespace pelcro
