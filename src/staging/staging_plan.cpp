/*
 * Resolves a dataset reference and gathers what a user needs to decide how to stage that dataset
 * again. staging_plan drives the rest: it lists the datasets, picks one, loads its readers and
 * versions, then words the options from the adapter's traits and the latest kept version. The read
 * through the adapter comes last, after the store reads and the adapter lookup have succeeded. The
 * first failure is returned and no partial plan is given out.
 */
#include "staging/staging_plan.hpp"
#include "common/expected.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/json_value.hpp"
#include "staging/kept_version.hpp"
#include "store/core_result.hpp"

namespace pelcro::staging {

namespace {

// A strict order for datasets of one name: the later creation wins, and equal instants are settled
// by the greater id, so the choice does not depend on list order. The dataset that dataset_label
// leaves without a suffix is picked by the same rule.
bool newer(const StagedDataset& a, const StagedDataset& b) {
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

// The states in which a run still counts as holding the version it reads. A run being cancelled is
// included; any other state word, known or not, holds nothing.
bool holds_version(std::string_view state) {
  return state == "queued" || state == "running" || state == "cancelling";
}

// The bytes of the first "volume_scanned" attestation, when it records a non-negative integer.
// The text is read as plain JSON, where a repeated member keeps its last value; attestations that
// do not read as JSON simply record no volume.
std::optional<std::uint64_t> volume_scanned(std::string_view attestations) {
  auto parsed = parse_json_document(attestations);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const nlohmann::json& item : *parsed) {
    if (!item.is_object()) continue;
    const auto kind = item.find("kind");
    // A kind that is missing or is not a string is skipped like any other kind, without an error.
    if (kind == item.end() || *kind != "volume_scanned") continue;
    const auto bytes = item.find("bytes");
    // The search ends at the first matching attestation even when its bytes are unusable, so a
    // later one is not tried. A negative or fractional number counts as unusable.
    if (bytes == item.end() || !bytes->is_number_unsigned()) return std::nullopt;
    return bytes->get<std::uint64_t>();
  }
  return std::nullopt;
}

std::string_view class_word(SourceClass source_class) {
  switch (source_class) {
    case SourceClass::Corpus: return "corpus";
    case SourceClass::Topic: return "topic";
    case SourceClass::VersionedTable: return "versioned-table";
    case SourceClass::AsOf: return "as-of";
    // Leaves the switch for the return below, which also gives any value outside the enumerators a
    // word.
    case SourceClass::File: break;
  }
  return "file";
}

// The reason an incremental read cannot be used, or none when it can. The missing version is
// reported first, since without one there is no coordinate to start from, whatever the source
// supports.
std::optional<std::string> incremental_unavailable(const SourceTraits& traits, bool kept) {
  if (!kept) return "nothing is staged to add to";
  if (traits.new_since) return std::nullopt;
  if (traits.source_class == SourceClass::File) {
    return "a file's coordinate is a hash of all of its bytes, so there is no \"new since\" to "
           "read";
  }
  return fmt::format("this {} source cannot say what is new since a coordinate",
                     class_word(traits.source_class));
}

}  // namespace

const StagedDataset* resolve_dataset_reference(std::span<const StagedDataset> datasets,
                                               std::string_view reference) {
  // Splits at the first "~", so any further one belongs to the id. With "orders~ab" the name must
  // equal "orders" and the id must begin with "ab"; with "orders~" every id fits and the first
  // dataset of that name is taken, not the newest.
  if (auto tilde = reference.find('~'); tilde != std::string_view::npos) {
    std::string_view name = reference.substr(0, tilde);
    std::string_view id_start = reference.substr(tilde + 1);
    for (const auto& dataset : datasets) {
      if (dataset.name == name && std::string_view(dataset.id).starts_with(id_start))
        return &dataset;
    }
    return nullptr;
  }
  const StagedDataset* chosen = nullptr;
  for (const auto& dataset : datasets) {
    if (dataset.name != reference) continue;
    if (chosen == nullptr || newer(dataset, *chosen)) chosen = &dataset;
  }
  return chosen;
}

std::string size_text(std::uint64_t bytes) {
  // The unit is chosen from the exact integer, before rounding, so 999,999 stays in kB and prints
  // as "1000.0 kB", while 1,000,000 prints as "1.0 MB".
  const auto n = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000'000) return fmt::format("{:.1f} TB", n / 1e12);
  if (bytes > 999'999'999) return fmt::format("{:.1f} GB", n / 1e9);
  if (bytes > 999'999) return fmt::format("{:.1f} MB", n / 1e6);
  if (bytes >= 1'000) return fmt::format("{:.1f} kB", n / 1e3);
  return fmt::format("{} B", bytes);
}

std::string last_read_amount(const std::optional<StagedVersion>& kept) {
  if (!kept) return "an unknown amount: never read";
  if (auto volume = volume_scanned(kept->attestations)) {
    return fmt::format("about {} and {} rows at the last read", size_text(*volume), kept->rows);
  }
  return fmt::format("{} rows at the last read", kept->rows);
}

std::vector<ReadOption> read_options(const SourceTraits& traits,
                                     const std::optional<StagedVersion>& kept) {
  const std::string where =
      fmt::format("{}; {}", traits.remote ? "over the network" : "from a local file",
                  traits.metered ? "metered: this read will be charged" : "not metered: no charge");
  std::string full = fmt::format("reads the whole source again, {}", last_read_amount(kept));
  // Copies the text of full, so it has to be built before full is moved into its option below.
  std::string force_full = fmt::format("{}, discarding the recorded shape and identities", full);
  std::vector<ReadOption> options;
  options.push_back({"reads only what is new since the last version", where,
                     incremental_unavailable(traits, kept.has_value()), traits.metered,
                     ReadChoice::Incremental});
  // Neither full read depends on a kept version or on new_since, so both are always available.
  options.push_back({std::move(full), where, std::nullopt, traits.metered, ReadChoice::Full});
  options.push_back(
      {std::move(force_full), where, std::nullopt, traits.metered, ReadChoice::ForceFull});
  return options;
}

std::expected<StagingPlan, CoreError> staging_plan(ControlStore& store,
                                                   const SourceAdapterRegistry& registry,
                                                   std::string_view reference) {
  auto datasets = list_staged_datasets(store);
  if (!datasets) return forward_error(datasets);
  // Points into datasets, which must stay alive and unchanged until the plan is finished.
  const StagedDataset* dataset = resolve_dataset_reference(*datasets, reference);
  if (dataset == nullptr) {
    // Without a "~", find gives npos and substr keeps the whole reference; with one, the suggested
    // command names only the part before it.
    std::string_view name = reference.substr(0, reference.find('~'));
    return std::unexpected(CoreError::refusal(fmt::format(
        "{} is not staged. Stage it with plx stage --sources <file> {}", reference, name)));
  }

  auto readers = read_dataset_readers(store);
  if (!readers) return forward_error(readers);
  auto versions = list_staged_versions(store, dataset->id);
  if (!versions) return forward_error(versions);

  StagingPlan plan;
  // The versions arrive in ascending order and are walked backwards to put the newest first.
  // Removed versions are listed too, with the runs that read them.
  plan.dataset = *dataset;
  // The readers come ordered by dataset, version and run, so each group is one run of rows.
  for (auto it = versions->rbegin(); it != versions->rend(); ++it) {
    PlannedVersion planned{*it, {}};
    for (const auto& reader : *readers) {
      if (reader.dataset_id == dataset->id && reader.version == it->version)
        planned.runs.push_back(reader.run_id);
    }
    plan.versions.push_back(std::move(planned));
  }
  for (const auto& reader : *readers) {
    if (reader.dataset_id != dataset->id || !holds_version(reader.run_state)) continue;
    // Comparing with the last entry is enough to drop duplicates, because equal versions stand
    // together: active readers of versions 2, 2 and 5 give held 2, 5.
    if (plan.held.empty() || plan.held.back() != reader.version)
      plan.held.push_back(reader.version);
  }

  const SourceAdapter* adapter = registry.find(dataset->kind);
  if (adapter == nullptr) {
    SourceError error;
    error.kind = SourceError::Kind::NoAdapter;
    // The error carries the stored kind, the word for which the registry has no adapter.
    error.text = dataset->kind;
    return std::unexpected(CoreError::source(std::move(error)));
  }
  const SourceTraits traits = adapter->traits();
  // Decoded in the same snapshot as the listing above, so this is the kept version it shows.
  const std::optional<StagedVersion> kept = latest_kept_of(*versions);
  plan.options = read_options(traits, kept);

  auto outcome = read_with_adapter(store, registry, *dataset);
  if (!outcome) return forward_error(outcome);
  plan.outcome = std::move(*outcome);
  return plan;
}

}  // namespace pelcro::staging
