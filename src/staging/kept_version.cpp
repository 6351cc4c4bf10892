/*
 * Walks an ascending listing backwards, so the first kept version met is the newest.
 */
#include "staging/kept_version.hpp"
#include "common/expected.hpp"

#include <utility>

namespace pelcro::staging {

std::optional<StagedVersion> latest_kept_of(std::span<const StagedVersion> versions) {
  // With versions 1, 2 and 3 where 3 was removed, this passes 3 and returns 2.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (it->kept()) return *it;
  }
  return std::nullopt;
}

std::expected<std::optional<StagedVersion>, CoreError> latest_kept_version(
    ControlStore& store, std::string_view dataset_id) {
  auto versions = list_staged_versions(store, dataset_id);
  if (!versions) return forward_error(versions);
  return latest_kept_of(*versions);
}

}  // namespace pelcro::staging
