#pragma once
// Two small documents that travel with staged data: the coordinate of a read (where in its
// source it stood) and the column shapes of a dataset or a staged version.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/document.hpp"
#include "staging/corpus.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// 32 bytes, written in JSON as an array of 32 integers 0..255.
using Hash32 = std::array<std::uint8_t, 32>;

struct PartitionRange {
  std::uint32_t partition = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // not compared with start
  friend bool operator==(const PartitionRange&, const PartitionRange&) = default;
};

struct PositionRange {
  std::vector<PartitionRange> partitions;
  friend bool operator==(const PositionRange&, const PositionRange&) = default;
};

// The alternatives of SliceFingerprint, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace slice_parts {

struct Digest {
  Hash32 hash{};
  friend bool operator==(const Digest&, const Digest&) = default;
};

struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};

}  // namespace slice_parts

// Tagged by "kind": "digest", "unavailable", "pending".
struct SliceFingerprint {
  using Digest = slice_parts::Digest;
  using Unavailable = slice_parts::Unavailable;
  using Pending = slice_parts::Pending;
  std::variant<Digest, Unavailable, Pending> value;
  friend bool operator==(const SliceFingerprint&, const SliceFingerprint&) = default;
};

// The alternatives of Coordinate, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace coordinate_parts {

struct Content {
  Hash32 hash{};
  friend bool operator==(const Content&, const Content&) = default;
};

struct Corpus {
  IngestionId ingested;
  friend bool operator==(const Corpus&, const Corpus&) = default;
};

struct Positions {
  PositionRange range;
  friend bool operator==(const Positions&, const Positions&) = default;
};

struct Snapshot {
  std::string id;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct AsOf {
  Instant instant;
  SliceFingerprint slice;
  friend bool operator==(const AsOf&, const AsOf&) = default;
};

}  // namespace coordinate_parts

// Tagged by "shape": "content", "corpus", "positions", "snapshot", "as_of".
struct Coordinate {
  using Content = coordinate_parts::Content;
  using Corpus = coordinate_parts::Corpus;
  using Positions = coordinate_parts::Positions;
  using Snapshot = coordinate_parts::Snapshot;
  using AsOf = coordinate_parts::AsOf;
  std::variant<Content, Corpus, Positions, Snapshot, AsOf> value;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// A column's kind, tagged by "type": "text", "decimal" (with its scale), "date", "timestamp".
enum class ColumnType : std::uint8_t { Text, Decimal, Date, Timestamp };

struct ColumnKind {
  ColumnType type = ColumnType::Text;
  std::uint8_t scale = 0;  // Decimal only; 0 for the others
  friend bool operator==(const ColumnKind&, const ColumnKind&) = default;
};

struct ColumnShape {
  std::string name;
  ColumnKind kind;
  friend bool operator==(const ColumnShape&, const ColumnShape&) = default;
};

// The whole column value: one JSON value, then only white space. A failure is the JSON error.
std::expected<Coordinate, CoreError> read_coordinate(std::string_view text);
std::expected<std::vector<ColumnShape>, CoreError> read_column_shapes(std::string_view text);

// One value, for documents that hold these inside them.
doc::Status read(doc::Reader& r, PartitionRange& out);
doc::Status read(doc::Reader& r, PositionRange& out);
doc::Status read(doc::Reader& r, SliceFingerprint& out);
doc::Status read(doc::Reader& r, Coordinate& out);
doc::Status read(doc::Reader& r, ColumnShape& out);

}  // namespace pelcro::staging
