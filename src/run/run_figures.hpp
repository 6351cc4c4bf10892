#pragma once
// The figures a run's record carries beside its plan: each side's figures, the groups and
// members counted under each reason code, the rows filter expressions excluded (with a count per
// filter), the buckets members refer to by number, and the inputs read as of an instant.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/document.hpp"
#include "staging/as_of.hpp"
#include "staging/window_report.hpp"

namespace pelcro::run {

// The side texts here are the run's words, taken as written.
struct SideFigures {
  std::string side;
  std::string input;
  std::uint64_t rows = 0;
  std::uint64_t items = 0;
  std::uint64_t groups = 0;
  friend bool operator==(const SideFigures&, const SideFigures&) = default;
};

// Found by its code's name, the first entry of a name counting.
struct ReasonCount {
  std::string code;
  std::uint64_t groups = 0;
  std::uint64_t members = 0;
  friend bool operator==(const ReasonCount&, const ReasonCount&) = default;
};

// An excluded item of the results names its filter by `index`.
struct FilterCount {
  std::uint32_t index = 0;
  std::string input;
  std::string fails;
  std::uint64_t rows = 0;
  friend bool operator==(const FilterCount&, const FilterCount&) = default;
};

struct ExcludedFigure {
  std::string input;
  std::string side;
  std::string expr;
  std::uint64_t rows = 0;
  std::uint64_t reported = 0;
  std::vector<FilterCount> filters;  // absent: empty
  friend bool operator==(const ExcludedFigure&, const ExcludedFigure&) = default;
};

// A member refers to a bucket by its position in its own side's list.
struct BucketRef {
  std::string rule;
  std::string bucket;
  friend bool operator==(const BucketRef&, const BucketRef&) = default;
};

struct AsOfRead {
  std::string source;
  std::string side;
  staging::WindowReport report;
  std::optional<staging::Restatement> restated;
  friend bool operator==(const AsOfRead&, const AsOfRead&) = default;
};

doc::Status read(doc::Reader& r, SideFigures& out);
doc::Status read(doc::Reader& r, ReasonCount& out);
doc::Status read(doc::Reader& r, FilterCount& out);
doc::Status read(doc::Reader& r, ExcludedFigure& out);
doc::Status read(doc::Reader& r, BucketRef& out);
doc::Status read(doc::Reader& r, AsOfRead& out);

}  // namespace pelcro::run
