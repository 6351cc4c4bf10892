#pragma once
// A staged version's attestations: short typed statements staging recorded about its read, in a
// closed set of 22 kinds tagged by "kind". The list is read whole or refused whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "staging/as_of.hpp"
#include "staging/corpus.hpp"
#include "staging/findings.hpp"
#include "staging/window_report.hpp"
#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// The alternatives of Origin, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace origin_parts {

struct Declared {
  friend bool operator==(const Declared&, const Declared&) = default;
};

struct Inferred {
  std::string from;
  friend bool operator==(const Inferred&, const Inferred&) = default;
};

}  // namespace origin_parts

// Where a stated value came from; tagged by "by": "declared", "inferred" (with `from`).
struct Origin {
  using Declared = origin_parts::Declared;
  using Inferred = origin_parts::Inferred;
  std::variant<Declared, Inferred> value;
  friend bool operator==(const Origin&, const Origin&) = default;
};

enum class OriginKind : std::uint8_t { Declared, Inferred };

struct ColumnName {
  std::string text;
  friend bool operator==(const ColumnName&, const ColumnName&) = default;
};

struct SnapshotId {
  std::string text;
  friend bool operator==(const SnapshotId&, const SnapshotId&) = default;
};

// A rename entry: [text, text, signed number]; a retype entry: [text, text, text].
struct RenameEntry {
  std::string first;
  std::string second;
  std::int64_t third = 0;
  friend bool operator==(const RenameEntry&, const RenameEntry&) = default;
};

struct RetypeEntry {
  std::string first;
  std::string second;
  std::string third;
  friend bool operator==(const RetypeEntry&, const RetypeEntry&) = default;
};

// The alternatives of Attestation, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace attestation_parts {

struct RowCount {
  std::uint64_t rows = 0;
  friend bool operator==(const RowCount&, const RowCount&) = default;
};

struct ControlTotal {
  ColumnName column;
  Decimal total;
  friend bool operator==(const ControlTotal&, const ControlTotal&) = default;
};

struct EnvelopeLinesSkipped {
  std::uint32_t above = 0;
  std::uint32_t below = 0;
  friend bool operator==(const EnvelopeLinesSkipped&, const EnvelopeLinesSkipped&) = default;
};

struct Snapshot {
  SnapshotId id;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct VolumeScanned {
  std::uint64_t bytes = 0;
  friend bool operator==(const VolumeScanned&, const VolumeScanned&) = default;
};

struct Scanned {
  std::uint64_t bytes = 0;
  std::uint64_t rows = 0;
  friend bool operator==(const Scanned&, const Scanned&) = default;
};

struct Encoding {
  std::string name;
  Origin origin;
  friend bool operator==(const Encoding&, const Encoding&) = default;
};

struct Delimiter {
  std::string delimiter;
  Origin origin;
  friend bool operator==(const Delimiter&, const Delimiter&) = default;
};

struct Scale {
  ColumnName column;
  std::uint8_t scale = 0;
  Origin origin;
  friend bool operator==(const Scale&, const Scale&) = default;
};

struct ControlCheck {
  std::string fact;
  std::string measure;
  std::string stated;
  Decimal actual;
  Decimal tolerance;
  Origin origin;
  friend bool operator==(const ControlCheck&, const ControlCheck&) = default;
};

struct HiddenRead {
  std::vector<std::string> rows;
  std::vector<std::string> columns;
  friend bool operator==(const HiddenRead&, const HiddenRead&) = default;
};

struct Merged {
  std::vector<std::string> ranges;
  std::string rule;
  friend bool operator==(const Merged&, const Merged&) = default;
};

struct Grain {
  std::string path;
  std::vector<std::string> propagated;
  friend bool operator==(const Grain&, const Grain&) = default;
};

struct Collected {
  std::string location;
  std::string name;
  std::int64_t collection = 0;
  friend bool operator==(const Collected&, const Collected&) = default;
};

struct ReadPoint {
  std::string asked;
  std::optional<Instant> moment;
  SnapshotId snapshot;
  Instant committed;
  std::string schema;
  std::vector<RenameEntry> renamed;
  std::vector<RetypeEntry> retyped;
  friend bool operator==(const ReadPoint&, const ReadPoint&) = default;
};

struct Pruning {
  std::uint64_t files_in_snapshot = 0;
  std::uint64_t files_eliminated = 0;
  std::uint64_t files_opened = 0;
  std::uint64_t bytes_in_snapshot = 0;
  std::uint64_t bytes_read = 0;
  std::vector<std::string> pushed;
  std::vector<std::string> not_pushed;
  std::optional<std::vector<std::string>> columns;
  friend bool operator==(const Pruning&, const Pruning&) = default;
};

struct Converted {
  ColumnName column;
  std::string from;
  std::string to;
  friend bool operator==(const Converted&, const Converted&) = default;
};

}  // namespace attestation_parts

struct Attestation {
  using RowCount = attestation_parts::RowCount;
  using ControlTotal = attestation_parts::ControlTotal;
  using EnvelopeLinesSkipped = attestation_parts::EnvelopeLinesSkipped;
  using Snapshot = attestation_parts::Snapshot;
  using VolumeScanned = attestation_parts::VolumeScanned;
  using Scanned = attestation_parts::Scanned;
  using Encoding = attestation_parts::Encoding;
  using Delimiter = attestation_parts::Delimiter;
  using Scale = attestation_parts::Scale;
  using ControlCheck = attestation_parts::ControlCheck;
  using HiddenRead = attestation_parts::HiddenRead;
  using Merged = attestation_parts::Merged;
  using Grain = attestation_parts::Grain;
  using Collected = attestation_parts::Collected;
  using ReadPoint = attestation_parts::ReadPoint;
  using Pruning = attestation_parts::Pruning;
  using Converted = attestation_parts::Converted;

  // In the kinds' declared order: the index is the kind's number.
  using Value = std::variant<RowCount, ControlTotal, EnvelopeLinesSkipped, Snapshot, VolumeScanned,
                             Scanned, Encoding, Delimiter, Scale, ControlCheck, HiddenRead, Merged,
                             Grain, Collected, Ingested, WindowReport, Restatement, CorpusReport,
                             Findings, ReadPoint, Pruning, Converted>;
  Value value;

  std::size_t kind() const { return value.index(); }
  friend bool operator==(const Attestation&, const Attestation&) = default;
};

// The 22 kind names in declared order ("row_count" … "converted").
inline constexpr std::string_view kAttestationKinds[22] = {
    "row_count",     "control_total",  "envelope_lines_skipped",
    "snapshot",      "volume_scanned", "scanned",
    "encoding",      "delimiter",      "scale",
    "control_check", "hidden_read",    "merged",
    "grain",         "collected",      "ingested",
    "window",        "restated",       "messages",
    "findings",      "read_point",     "pruning",
    "converted"};

// The kind's number 0..21 for a name equal to one of the 22 byte for byte; any other name is an
// unknown variant naming the 22.
std::expected<std::size_t, JsonError> attestation_kind(std::string_view name);

// The attestations text of one staged version, read whole: one JSON array, then only white
// space. One attestation that does not read refuses the list. The error carries its position.
std::expected<std::vector<Attestation>, JsonError> read_attestations(std::string_view text);

// One attestation at the reader's position (an element of the list).
std::expected<Attestation, JsonError> read_attestation(doc::Reader& r);

// The tag "by" of an Origin: "declared", "inferred", or (from a buffered value) 0 or 1.
std::expected<OriginKind, JsonError> origin_kind(doc::Reader& r);
std::expected<Origin, JsonError> read_origin(doc::Reader& r);
std::expected<std::vector<RenameEntry>, JsonError> read_rename_entries(doc::Reader& r);
std::expected<std::vector<RetypeEntry>, JsonError> read_retype_entries(doc::Reader& r);

doc::Status read(doc::Reader& r, Origin& out);
doc::Status read(doc::Reader& r, ColumnName& out);
doc::Status read(doc::Reader& r, SnapshotId& out);
doc::Status read(doc::Reader& r, RenameEntry& out);
doc::Status read(doc::Reader& r, RetypeEntry& out);
doc::Status read(doc::Reader& r, Attestation& out);

}  // namespace pelcro::staging
