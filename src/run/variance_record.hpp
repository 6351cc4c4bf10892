#pragma once
// How a run compared balances and what it counted, as the run recorded it. The record is read
// and carried with the run's record; no answer shows it. Texts are taken as written (no word,
// code, number or date form is checked) and no count is checked against another.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/document.hpp"

namespace pelcro::run {

// A JSON object of counts, held by name in byte order; a repeated name keeps its last value.
using CountsByName = std::map<std::string, std::uint64_t>;

struct JournalsRecord {
  std::string input;
  std::string dataset;
  std::uint32_t version = 0;
  std::uint64_t legs = 0;
  std::optional<std::string> period_column;
  std::uint64_t other_period = 0;
  std::vector<std::string> other_periods;
  friend bool operator==(const JournalsRecord&, const JournalsRecord&) = default;
};

struct RateRecord {
  std::string currency;
  std::string rate;  // as text, never parsed
  std::uint8_t scale = 0;
  std::string date;
  friend bool operator==(const RateRecord&, const RateRecord&) = default;
};

struct RatesRecord {
  std::string input;
  std::string dataset;
  std::uint32_t version = 0;
  std::string to;
  std::vector<RateRecord> rates;
  friend bool operator==(const RatesRecord&, const RatesRecord&) = default;
};

struct MappingRecord {
  std::string rule;
  std::string version;  // a text, not a number
  std::string reference;
  std::string dataset;
  std::uint32_t reference_version = 0;
  std::uint64_t declared_rows = 0;
  std::uint64_t in_force = 0;
  std::uint64_t not_yet = 0;
  std::uint64_t expired = 0;
  friend bool operator==(const MappingRecord&, const MappingRecord&) = default;
};

struct Labelling {
  std::string side;
  std::uint64_t rows = 0;
  std::uint64_t labelled = 0;
  std::uint64_t unlabelled = 0;
  friend bool operator==(const Labelling&, const Labelling&) = default;
};

struct Rounding {
  std::string unit;
  std::uint64_t combinations = 0;
  std::string amount;  // as text, never parsed
  friend bool operator==(const Rounding&, const Rounding&) = default;
};

struct VarianceRecord {
  std::uint32_t cause_set_version = 0;
  std::string measure;
  std::string ledger;
  std::string period;
  std::vector<std::string> segments;
  std::vector<std::string> signs;
  std::vector<std::string> tolerance;
  std::optional<JournalsRecord> journals;
  std::optional<RatesRecord> rates;
  std::vector<MappingRecord> mapping;
  std::optional<std::string> mapping_changed_since;
  Labelling labelling;
  std::vector<Rounding> rounding;
  CountsByName states;
  CountsByName causes;
  CountsByName movements;
  std::uint64_t mixed_units = 0;
  friend bool operator==(const VarianceRecord&, const VarianceRecord&) = default;
};

doc::Status read(doc::Reader& r, JournalsRecord& out);
doc::Status read(doc::Reader& r, RateRecord& out);
doc::Status read(doc::Reader& r, RatesRecord& out);
doc::Status read(doc::Reader& r, MappingRecord& out);
doc::Status read(doc::Reader& r, Labelling& out);
doc::Status read(doc::Reader& r, Rounding& out);
doc::Status read(doc::Reader& r, VarianceRecord& out);

}  // namespace pelcro::run
