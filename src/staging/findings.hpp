#pragma once
// The findings that the staging of a corpus of statement messages leaves in a "findings"
// attestation. Only the gaps are used (by a period's close); every member must still read.
#include <cstdint>
#include <string>
#include <vector>

#include "common/document.hpp"
#include "staging/corpus.hpp"

namespace pelcro::staging {

struct Failed {
  At at;
  std::string type;
  std::string what;
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct Gap {
  std::string account;
  std::uint64_t number = 0;
  std::uint64_t after = 0;
  std::uint64_t before = 0;
  friend bool operator==(const Gap&, const Gap&) = default;
};

struct Discontinuity {
  std::string account;
  std::uint64_t number = 0;
  At at;
  std::string opening;           // as written, not a number
  std::string previous_closing;  // as written, not a number
  friend bool operator==(const Discontinuity&, const Discontinuity&) = default;
};

struct Duplicate {
  std::string identity;
  At at;
  At of;
  bool conflicting = false;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};

struct Unresolved {
  At at;
  std::string refers;
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};

struct Refused {
  At at;
  std::string state;
  std::string detail;
  friend bool operator==(const Refused&, const Refused&) = default;
};

struct Note {
  At at;
  std::string detail;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Findings {
  std::vector<Failed> failed;
  std::vector<Gap> gaps;
  std::vector<Discontinuity> discontinuities;
  std::vector<Duplicate> duplicates;
  std::vector<Unresolved> unresolved;
  std::uint64_t linked = 0;
  std::vector<Refused> refused;
  std::vector<Note> charset;
  std::uint64_t not_landed = 0;
  friend bool operator==(const Findings&, const Findings&) = default;
};

// Each reads one value: an object by member name or an array of the members in declared order.
// read(Findings) is what a "findings" attestation's members are read with.
doc::Status read(doc::Reader& r, Failed& out);
doc::Status read(doc::Reader& r, Gap& out);
doc::Status read(doc::Reader& r, Discontinuity& out);
doc::Status read(doc::Reader& r, Duplicate& out);
doc::Status read(doc::Reader& r, Unresolved& out);
doc::Status read(doc::Reader& r, Refused& out);
doc::Status read(doc::Reader& r, Note& out);
doc::Status read(doc::Reader& r, Findings& out);

}  // namespace pelcro::staging
