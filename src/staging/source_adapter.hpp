#pragma once
// Source adapters: each reads one source kind and can say what its source holds since a
// coordinate. The session owns the registry; this build registers none, so every lookup finds
// nothing and callers word that.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "staging/coordinate.hpp"
#include "staging/staged_dataset.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// What kind of source an adapter reads.
enum class SourceClass : std::uint8_t { File, Corpus, Topic, VersionedTable, AsOf };

struct SourceTraits {
  SourceClass source_class = SourceClass::File;
  bool remote = false;     // read over the network, else from a local file
  bool metered = false;    // reading it is charged
  bool new_since = false;  // it can say what is new since a coordinate
};

// What an adapter is told about the dataset it reads.
struct SourceSpec {
  std::string name;
  std::string kind;
  std::optional<std::string> base;
  std::optional<std::vector<std::string>> key;
  nlohmann::json definition;
};

SourceSpec source_spec(const StagedDataset& dataset);

// The server's own outcome: there was nothing to ask.
struct ProbeUnavailable {
  std::string reason;
  friend bool operator==(const ProbeUnavailable&, const ProbeUnavailable&) = default;
};

// Whatever else an adapter reports, carried as it came.
struct ProbeReport {
  std::string kind;
  nlohmann::json detail;
  friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

using ProbeOutcome = std::variant<ProbeUnavailable, ProbeReport>;

class SourceAdapter {
 public:
  virtual ~SourceAdapter() = default;
  // Compared byte for byte with a staged dataset's kind.
  virtual std::string_view kind() const = 0;
  virtual SourceTraits traits() const = 0;
  // What the source holds since `since` (the latest kept version's coordinate, staged at
  // `staged_at`). It does not fail: a failure is part of its outcome.
  virtual ProbeOutcome probe(const SourceSpec& source, const Coordinate& since,
                             Instant staged_at) const = 0;
};

// The adapters in the order they were added; the first one of a kind wins.
class SourceAdapterRegistry {
 public:
  void add(std::unique_ptr<const SourceAdapter> adapter);
  // None when no adapter reads this kind.
  const SourceAdapter* find(std::string_view kind) const;

 private:
  std::vector<std::unique_ptr<const SourceAdapter>> adapters_;
};

// What the dataset's source holds since its latest kept version: "no version is kept" when
// none is kept (whether or not an adapter exists), "no adapter in this build reads kind {}"
// when no adapter reads it, else the adapter's own outcome. Fails only when the dataset's
// versions cannot be listed.
std::expected<ProbeOutcome, CoreError> read_with_adapter(ControlStore& store,
                                                         const SourceAdapterRegistry& registry,
                                                         const StagedDataset& dataset);

}  // namespace pelcro::staging
