/*
 * Joins the stored input rows of a run to the datasets' labels, then measures how old each staged
 * input was at a given instant. read_coordinates builds the RunInputRead values and staging_ages
 * takes them afterwards, using only their staged part. Both give one result per input in the same
 * order, so the results can be matched by index.
 */
#include "staging/staged_inputs.hpp"
#include "common/expected.hpp"

#include <limits>
#include <utility>

#include "store/core_result.hpp"

namespace pelcro::staging {

namespace {

// at − staged_at, without overflow: a difference past the top saturates, one below 0 is 0.
std::int64_t age_between(Instant staged_at, Instant at) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(at.utc_micros, staged_at.utc_micros, &age)) {
    // After an overflow age holds a wrapped number, so the operands themselves tell on which side
    // the true difference lies.
    return at.utc_micros > staged_at.utc_micros ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  return age < 0 ? 0 : age;
}

}  // namespace

std::expected<std::vector<RunInputRead>, CoreError> read_coordinates(
    std::span<const RunInputRow> inputs, std::span<const StagedDataset> datasets) {
  std::vector<RunInputRead> reads;
  reads.reserve(inputs.size());
  for (const auto& input : inputs) {
    RunInputRead read;
    read.name = input.name;
    read.digest = input.digest;
    read.rows = input.rows;
    if (input.dataset_id && input.version && input.staged_at) {
      // The id stands in as the label until a dataset matches, so an input whose dataset is not in
      // the list still reads.
      std::string label = *input.dataset_id;
      for (const auto& dataset : datasets) {
        if (dataset.id == *input.dataset_id) {
          label = dataset.label;
          break;
        }
      }
      read.staged =
          StagedRead{*input.dataset_id, std::move(label), *input.version, *input.staged_at};
    }
    auto coordinate = read_coordinate(input.coordinate);
    if (!coordinate) return forward_error(coordinate);
    read.coordinate = std::move(*coordinate);
    reads.push_back(std::move(read));
  }
  return reads;
}

std::vector<std::optional<StagedAge>> staging_ages(std::span<const RunInputRead> inputs, Instant at,
                                                   std::optional<std::int64_t> stale_after) {
  std::vector<std::optional<StagedAge>> ages;
  ages.reserve(inputs.size());
  for (const auto& input : inputs) {
    if (!input.staged) {
      // An empty entry keeps the later ages at the index of their input.
      ages.emplace_back();
      continue;
    }
    std::int64_t age = age_between(input.staged->staged_at, at);
    // An age equal to the limit is not stale: with stale_after 60, an age of 60 is fresh and 61 is
    // stale.
    ages.push_back(StagedAge{age, stale_after.has_value() && age > *stale_after});
  }
  return ages;
}

}  // namespace pelcro::staging
