#pragma once
// The window report: what the application recorded of one read of a source as of an instant.
// It stands in each as-of read of "run.json" and in a "window" attestation. Every value is kept
// as written: no text is checked against a set and no count against another.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "staging/as_of.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

struct Listed {
  std::uint64_t count = 0;
  std::vector<std::string> keys;
  friend bool operator==(const Listed&, const Listed&) = default;
};

struct Invalid {
  std::string key;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string why;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

struct Resolved {
  std::string rule;
  std::uint64_t rows_removed = 0;
  Listed keys;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

struct WindowReport {
  std::string declaration;  // absent: empty
  std::vector<std::string> key;
  Instant instant;
  Asked asked;
  std::string zone;
  std::string precision;
  std::string window;
  std::uint64_t table_rows = 0;
  std::uint64_t slice_rows = 0;
  std::uint64_t keys = 0;
  Listed overlaps;
  Listed gaps;
  std::uint64_t invalid_count = 0;
  std::vector<Invalid> invalid;
  Listed flag_disagrees;
  std::optional<Resolved> resolved;
  std::optional<std::string> earliest_from;
  bool future = false;
  std::vector<std::string> pushed;
  std::vector<std::string> filter_on_window;
  friend bool operator==(const WindowReport&, const WindowReport&) = default;
};

// The members' names in declared order.
inline constexpr std::string_view kWindowReportFields[20] = {
    "declaration", "key",           "instant",       "asked",      "zone",
    "precision",   "window",        "table_rows",    "slice_rows", "keys",
    "overlaps",    "gaps",          "invalid_count", "invalid",    "flag_disagrees",
    "resolved",    "earliest_from", "future",        "pushed",     "filter_on_window"};

// The member's position 1..20, or none for any other name (compared byte for byte).
std::optional<std::size_t> window_report_field(std::string_view name);

// One report at the reader's position, which is left just after it. Works on document text
// ("run.json") and on the buffered members of a "window" attestation alike, with the same rules.
std::expected<WindowReport, JsonError> read_window_report(doc::Reader& r);

doc::Status read(doc::Reader& r, Listed& out);
doc::Status read(doc::Reader& r, Invalid& out);
doc::Status read(doc::Reader& r, Resolved& out);
doc::Status read(doc::Reader& r, WindowReport& out);

}  // namespace pelcro::staging
