/*
 * Chooses the adapter for a dataset and asks it what its source holds since the latest kept
 * version. With nothing to ask, the result is still a success that holds ProbeUnavailable; only a
 * failed version listing is an error.
 */
#include "staging/source_adapter.hpp"
#include "common/expected.hpp"

#include <fmt/format.h>

#include <utility>

#include "staging/kept_version.hpp"

namespace pelcro::staging {

SourceSpec source_spec(const StagedDataset& dataset) {
  return SourceSpec{dataset.name, dataset.kind, dataset.base, dataset.key, dataset.definition};
}

void SourceAdapterRegistry::add(std::unique_ptr<const SourceAdapter> adapter) {
  // A null adapter is dropped, so find can dereference every entry.
  if (adapter) adapters_.push_back(std::move(adapter));
}

// The registry keeps ownership; the pointer lasts as long as the registry does.
const SourceAdapter* SourceAdapterRegistry::find(std::string_view kind) const {
  for (const auto& adapter : adapters_) {
    if (adapter->kind() == kind) return adapter.get();
  }
  return nullptr;
}

std::expected<ProbeOutcome, CoreError> read_with_adapter(ControlStore& store,
                                                         const SourceAdapterRegistry& registry,
                                                         const StagedDataset& dataset) {
  auto kept = latest_kept_version(store, dataset.id);
  if (!kept) return forward_error(kept);
  // The kept version is looked for first: without one there is nothing to ask any adapter.
  if (!*kept) return ProbeUnavailable{"no version is kept"};
  const SourceAdapter* adapter = registry.find(dataset.kind);
  if (adapter == nullptr)
    return ProbeUnavailable{fmt::format("no adapter in this build reads kind {}", dataset.kind)};
  return adapter->probe(source_spec(dataset), (*kept)->coordinate, (*kept)->staged_at);
}

}  // namespace pelcro::staging
