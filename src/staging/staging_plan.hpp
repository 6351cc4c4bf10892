#pragma once
// The staging plan of one dataset: which dataset a reference names, its versions newest first
// with the runs that read each, the versions runs in progress hold, and in plain words what
// each way of staging it again would read. It only reads: nothing is staged or written.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "staging/source_adapter.hpp"
#include "staging/staged_dataset.hpp"
#include "staging/staged_version.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"

namespace pelcro::staging {

enum class ReadChoice : std::uint8_t { Incremental, Full, ForceFull };

struct ReadOption {
  std::string description;
  std::string where;
  std::optional<std::string> unavailable;  // why it cannot be used now
  bool metered = false;
  ReadChoice choice = ReadChoice::Incremental;
};

struct PlannedVersion {
  StagedVersion version;
  std::vector<std::string> runs;  // ascending run id
};

struct StagingPlan {
  StagedDataset dataset;
  std::vector<PlannedVersion> versions;  // newest first
  std::vector<std::uint32_t> held;       // ascending
  std::vector<ReadOption> options;       // incremental, full, force full
  ProbeOutcome outcome;
};

// The plan of the dataset a reference names: a name (the newest dataset of that name), or a
// name, "~" and the beginning of an id (the first dataset in name, id order that fits). Fails
// with "{} is not staged. Stage it with plx stage --sources <file> {}" when none fits, and
// with the no-adapter source error when no adapter reads the dataset's kind.
std::expected<StagingPlan, CoreError> staging_plan(ControlStore& store,
                                                   const SourceAdapterRegistry& registry,
                                                   std::string_view reference);

// The dataset a reference names among `datasets` (in name, id order); none when no dataset fits.
const StagedDataset* resolve_dataset_reference(std::span<const StagedDataset> datasets,
                                               std::string_view reference);

// "1.5 MB", "1000.0 kB", "999 B": one decimal in the largest unit the size reaches.
std::string size_text(std::uint64_t bytes);

// The amount of the last read: "an unknown amount: never read" without a kept version, else
// its rows, with "about {size} and " before them when its attestations record a volume scanned.
std::string last_read_amount(const std::optional<StagedVersion>& kept);

// The three ways of staging again, worded from the adapter's traits and the kept version.
std::vector<ReadOption> read_options(const SourceTraits& traits,
                                     const std::optional<StagedVersion>& kept);

}  // namespace pelcro::staging
