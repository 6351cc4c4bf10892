#pragma once
// As-of reads: how the moment of a read was asked for (`Asked`), and what a source read as of a
// moment restated against an earlier reading (`Restatement`). Both stand in a run's "run.json"
// and in a staged version's attestations, in one format; this program only reads them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// The alternatives of Asked, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace asked_parts {

struct ReportingDate {
  std::string date;
  friend bool operator==(const ReportingDate&, const ReportingDate&) = default;
};

struct DeclaredDate {
  std::string date;
  friend bool operator==(const DeclaredDate&, const DeclaredDate&) = default;
};

struct DeclaredMoment {
  std::string moment;
  friend bool operator==(const DeclaredMoment&, const DeclaredMoment&) = default;
};

}  // namespace asked_parts

// Tagged by "by": "reporting_date", "declared_date", "declared_moment". The texts are kept as
// written; nothing here parses them.
struct Asked {
  using ReportingDate = asked_parts::ReportingDate;
  using DeclaredDate = asked_parts::DeclaredDate;
  using DeclaredMoment = asked_parts::DeclaredMoment;
  std::variant<ReportingDate, DeclaredDate, DeclaredMoment> value;
  friend bool operator==(const Asked&, const Asked&) = default;
};

// "changed", "new", "gone", "coverage_removed".
enum class KeyChange : std::uint8_t { Changed, New, Gone, CoverageRemoved };

struct RestatedKey {
  std::string key;
  KeyChange kind = KeyChange::Changed;
  std::optional<std::string> then;
  std::optional<std::string> now;
  friend bool operator==(const RestatedKey&, const RestatedKey&) = default;
};

// Taken as written: no relation between the counts, the keys and keys_unknown is checked.
struct Restatement {
  std::string source;
  Instant instant;
  Asked asked;
  std::string against;
  std::uint64_t changed = 0;
  std::uint64_t added = 0;  // the member "new"
  std::uint64_t gone = 0;
  std::uint64_t coverage_removed = 0;
  std::vector<RestatedKey> keys;
  bool keys_unknown = false;
  friend bool operator==(const Restatement&, const Restatement&) = default;
};

// The member `restated` of an as-of read: null gives none, an object or an array a Restatement.
// It reads that one value; the enclosing document checks what follows.
std::expected<std::optional<Restatement>, JsonError> read_restatement(doc::Reader& r);

// One value each. Read from a buffered value (an attestation's members) a tag "by" may also be
// the variant's position, and a KeyChange object's member may hold an empty object for null.
doc::Status read(doc::Reader& r, Asked& out);
doc::Status read(doc::Reader& r, KeyChange& out);
doc::Status read(doc::Reader& r, RestatedKey& out);
doc::Status read(doc::Reader& r, Restatement& out);

}  // namespace pelcro::staging
