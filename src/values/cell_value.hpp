#pragma once
// A typed cell value as the results of a run hold it.
#include <cstdint>
#include <string>
#include <variant>

#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro {

// A date cell: days since 1970-01-01, as the results store it (32 bits).
struct CellDate {
  std::int32_t days = 0;

  friend bool operator==(const CellDate&, const CellDate&) = default;
};

// null (std::monostate), boolean, integer, decimal, text, date, timestamp — in that order.
using CellValue =
    std::variant<std::monostate, bool, std::int64_t, Decimal, std::string, CellDate, Instant>;

}  // namespace pelcro
