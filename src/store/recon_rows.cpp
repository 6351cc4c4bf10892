/*
 * Reads reconciliations with their accepted versions, and staged datasets with their versions,
 * reading runs and staging policy, out of the control store. Each query is paired with a mapper
 * that takes cells by position, so a select list and its mapper must change together. Every list
 * has an ORDER BY, so its order does not hang on the plan the database picks. A failure at any
 * step ends the read with a CoreError and gives no partial result. Nothing here opens a
 * transaction: reads made of several statements see one state only if the caller holds one.
 */
#include "store/recon_rows.hpp"
#include "common/expected.hpp"

#include <utility>

#include "store/core_result.hpp"
#include "store/row_values.hpp"
#include "store/runs.hpp"
#include "store/sql_text.hpp"

namespace pelcro {

namespace {

constexpr std::string_view kRecons =
    "SELECT id, name, created_at, created_by FROM recon ORDER BY id";

// The id breaks ties between datasets of equal name, which keeps the listing's order fixed.
constexpr auto kStagedDatasets =
    sql_join("SELECT ", kStagedDatasetColumns, " FROM staged_dataset ORDER BY name, id");

constexpr auto kStagedVersions =
    sql_join("SELECT ", kStagedVersionColumns,
             " FROM staged_version WHERE dataset_id = ?1 ORDER BY version");

// DISTINCT folds a run's repeated inputs: a run with two inputs on version 2 of one dataset gives
// one row, not two. Inputs that name no dataset are left out.
constexpr std::string_view kDatasetReaders =
    "SELECT DISTINCT i.dataset_id, i.version, r.id, r.state FROM run_input i JOIN run r ON r.id = "
    "i.run_id WHERE i.dataset_id IS NOT NULL ORDER BY i.dataset_id, i.version, r.id";

constexpr std::string_view kStagingPolicy = "SELECT keep, warn_at, stale_after FROM staging_policy";

std::expected<std::string, CoreError> read_first_text(ControlStore& store, std::string_view sql) {
  return to_core(store.query_row(sql, {}, [](Row& row) { return row.text(0); }));
}

// The bound statement's first column, as a list of texts.
std::expected<std::vector<std::string>, CoreError> read_text_list(ControlStore& store,
                                                                  std::string_view sql,
                                                                  Params params) {
  auto statement = store.prepare(sql);
  if (!statement) return forward_error<CoreError>(statement);
  if (auto bound = statement->bind(params); !bound) {
    return forward_error<CoreError>(bound);
  }
  return next_text_column(*statement);
}

}  // namespace

ReconRow map_recon_row(Row& row) {
  ReconRow r;
  r.id = row.text(0);
  r.name = row.text(1);
  r.created_at = Instant{row.i64(2)};
  r.created_by = row.text(3);
  return r;
}

// The indexes follow the order of kStagedDatasetColumns; a column put in the middle of that list
// shifts every index after it.
StagedDatasetRow map_staged_dataset(Row& row) {
  StagedDatasetRow d;
  d.id = row.text(0);
  d.name = row.text(1);
  d.kind = row.text(2);
  d.definition = row.text(3);
  d.base = row.opt_text(4);
  d.key = row.opt_text(5);
  d.shape = row.opt_text(6);
  d.basis = row.opt_u32(7);
  d.fingerprint = row.opt_text(8);
  d.created_at = Instant{row.i64(9)};
  return d;
}

StagedVersionRow map_staged_version(Row& row) {
  StagedVersionRow v;
  v.dataset_id = row.text(0);
  v.version = row.u32(1);
  v.mode = row.text(2);
  v.coordinate = row.text(3);
  v.staged_at = Instant{row.i64(4)};
  v.rows = row.i64(5);
  v.bytes = row.i64(6);
  v.digest = row.text(7);
  v.schema = row.text(8);
  v.attestations = row.text(9);
  v.change = row.opt_text(10);
  v.fingerprint_reset = row.flag(11);
  // A NULL removed_at marks a version still kept, the same test read_newest_kept_version makes in
  // its SQL.
  v.removed_at = opt_instant(row.opt_i64(12));
  v.removed_by = row.opt_text(13);
  return v;
}

DatasetReaderRow map_dataset_reader(Row& row) {
  DatasetReaderRow d;
  d.dataset_id = row.text(0);
  d.version = row.u32(1);
  d.run_id = row.text(2);
  d.run_state = row.text(3);
  return d;
}

std::expected<std::string, CoreError> read_workspace_id(ControlStore& store) {
  return read_first_text(store, "SELECT id FROM workspace");
}

std::expected<std::string, CoreError> read_workspace_name(ControlStore& store) {
  return read_first_text(store, "SELECT name FROM workspace");
}

std::expected<std::vector<std::string>, CoreError> read_recon_ids(ControlStore& store) {
  return read_text_list(store, "SELECT id FROM recon ORDER BY id", {});
}

// Runs one query for the recons, then read_version_row for each. A recon with no version yet is
// still listed, with its version none, while one unreadable version fails the whole listing.
std::expected<std::vector<ReconEntry>, CoreError> list_recon_entries(ControlStore& store) {
  auto recons = to_core(store.query_list(kRecons, {}, map_recon_row));
  if (!recons) return forward_error(recons);
  std::vector<ReconEntry> entries;
  entries.reserve(recons->size());
  for (auto& recon : *recons) {
    auto version = read_version_row(store, recon.id, std::nullopt);
    if (!version) return forward_error(version);
    // The name and id are moved out only here, after read_version_row has used the id.
    entries.push_back(ReconEntry{
        .name = std::move(recon.name),
        .version = *version ? std::optional<std::uint32_t>((*version)->version) : std::nullopt,
        .id = std::move(recon.id)});
  }
  return entries;
}

// With no version given, ?2 is NULL and the version condition falls away, so the descending order
// with LIMIT 1 picks the highest. With versions 1, 2 and 3 stored, none gives 3, 2 gives 2, and 5
// gives no row.
std::expected<std::optional<ReconVersionRow>, CoreError> read_version_row(
    ControlStore& store, std::string_view recon, std::optional<std::uint32_t> version) {
  if (!can_name_a_row(recon)) return std::optional<ReconVersionRow>();
  auto row = to_core(store.query_optional_row(
      "SELECT recon, version, config_hash, config, preview, evidence, vocab, accepted_at, "
      "accepted_by FROM recon_version WHERE recon = ?1 AND (?2 IS NULL OR version = ?2) ORDER BY "
      "version DESC LIMIT 1",
      {recon, version}, [](Row& r) {
        ReconVersionRow v;
        v.recon = r.text(0);
        v.version = r.u32(1);
        v.config_hash = r.text(2);
        v.config = r.text(3);
        v.preview = r.text(4);
        v.evidence = r.text(5);
        v.vocab = r.text(6);
        v.accepted_at = Instant{r.i64(7)};
        v.accepted_by = r.text(8);
        return v;
      }));
  // A failure or a missing row goes back as it is, since the datasets are looked up by the version
  // found.
  if (!row || !*row) return row;
  // Binds the version of the row just read, not the argument, which is none when the newest was
  // asked for.
  auto datasets = read_text_list(
      store, "SELECT dataset FROM recon_input WHERE recon = ?1 AND version = ?2 ORDER BY dataset",
      {recon, (*row)->version});
  if (!datasets) return forward_error(datasets);
  (*row)->datasets = std::move(*datasets);
  return row;
}

std::expected<std::vector<StagedDatasetRow>, CoreError> read_staged_datasets(ControlStore& store) {
  return to_core(store.query_list(kStagedDatasets.view(), {}, map_staged_dataset));
}

std::expected<std::vector<StagedVersionRow>, CoreError> read_staged_versions(
    ControlStore& store, std::string_view dataset_id) {
  return to_core(store.query_list(kStagedVersions.view(), {dataset_id}, map_staged_version));
}

// Removed versions are passed over: with 1, 2 and 3 stored and 3 removed this gives 2, and none
// once all are removed.
std::expected<std::optional<std::uint32_t>, CoreError> read_newest_kept_version(
    ControlStore& store, std::string_view dataset_id) {
  return to_core(store.query_optional_row(
      "SELECT version FROM staged_version WHERE dataset_id = ?1 AND removed_at IS NULL ORDER BY "
      "version DESC LIMIT 1",
      {dataset_id}, [](Row& row) { return row.u32(0); }));
}

std::expected<std::vector<DatasetReaderRow>, CoreError> read_dataset_readers(ControlStore& store) {
  return to_core(store.query_list(kDatasetReaders, {}, map_dataset_reader));
}

std::expected<StagingPolicy, CoreError> read_staging_policy(ControlStore& store) {
  // Each of the three settings may be NULL on its own and then reads as none.
  return to_core(store.query_row(kStagingPolicy, {}, [](Row& row) {
    return StagingPolicy{row.opt_u32(0), row.opt_i64(1), row.opt_i64(2)};
  }));
}

}  // namespace pelcro
