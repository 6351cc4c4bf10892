#pragma once
// A run's inputs as the run read them (the staged version under its label, or a live read, and
// the input's coordinate), and how old each staged input was when the run started, by the
// workspace's staging policy (read_staging_policy, store/recon_rows.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "staging/coordinate.hpp"
#include "staging/staged_dataset.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/recon_rows.hpp"
#include "store/runs.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// The staged version an input read.
struct StagedRead {
  std::string dataset_id;
  std::string label;
  std::uint32_t version = 0;
  Instant staged_at;
  friend bool operator==(const StagedRead&, const StagedRead&) = default;
};

struct RunInputRead {
  std::string name;
  std::string digest;
  std::optional<StagedRead> staged;  // none for a live read
  Coordinate coordinate;
  std::int64_t rows = 0;
};

struct StagedAge {
  std::int64_t age = 0;  // microseconds, never negative
  bool stale = false;
  friend bool operator==(const StagedAge&, const StagedAge&) = default;
};

// One read per row, in order. A row has a StagedRead exactly when its dataset_id, version and
// staged_at are all set, whatever its live flag; its label is that of the first dataset with the
// id, or the id itself when none has it. The first coordinate that does not read fails the call.
std::expected<std::vector<RunInputRead>, CoreError> read_coordinates(
    std::span<const RunInputRow> inputs, std::span<const StagedDataset> datasets);

// Per input: none without a StagedRead; else age = at − staged_at (0 when negative, the largest
// count when it passes 64 bits) and stale when stale_after is set and the age exceeds it.
std::vector<std::optional<StagedAge>> staging_ages(std::span<const RunInputRead> inputs, Instant at,
                                                   std::optional<std::int64_t> stale_after);

}  // namespace pelcro::staging
