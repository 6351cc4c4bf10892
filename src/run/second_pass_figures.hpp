#pragma once
// The figures of a run's second pass, as the run recorded them. Only whether a record has them,
// the method and the accept and refer thresholds are used (by the results reader); the rest is
// carried. No word here belongs to a closed set, and no count is checked against another.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/document.hpp"

namespace pelcro::run {

// A JSON array [text, count]; a list of them keeps its order and its repeats.
struct NamedCount {
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const NamedCount&, const NamedCount&) = default;
};

struct BlockerFigures {
  std::string kind;
  std::uint64_t pairs = 0;
  std::uint64_t most_per_item = 0;
  std::uint64_t items_at_cap = 0;
  friend bool operator==(const BlockerFigures&, const BlockerFigures&) = default;
};

// The thresholds in thousandths.
struct ThresholdsInForce {
  std::optional<std::int32_t> accept;
  std::int32_t refer = 0;
  std::int32_t margin = 0;
  std::optional<std::string> set_by;
  std::optional<std::string> reason;
  std::optional<std::int64_t> at;
  friend bool operator==(const ThresholdsInForce&, const ThresholdsInForce&) = default;
};

struct SecondPassFigures {
  std::string status;
  std::uint64_t items = 0;
  std::uint64_t candidates = 0;
  std::uint64_t capped_items = 0;
  std::uint64_t accept = 0;
  std::uint64_t refer = 0;
  std::uint64_t reject = 0;
  std::vector<BlockerFigures> per_blocker;
  std::vector<NamedCount> outside_charset;
  std::vector<NamedCount> code_like;
  ThresholdsInForce thresholds;
  std::uint32_t cap = 0;
  std::string method;
  friend bool operator==(const SecondPassFigures&, const SecondPassFigures&) = default;
};

doc::Status read(doc::Reader& r, NamedCount& out);
doc::Status read(doc::Reader& r, BlockerFigures& out);
doc::Status read(doc::Reader& r, ThresholdsInForce& out);
doc::Status read(doc::Reader& r, SecondPassFigures& out);

}  // namespace pelcro::run
