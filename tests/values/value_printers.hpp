#pragma once
// Readable failure output for the value types.
#include <ostream>

#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro {

inline void PrintTo(const Decimal& d, std::ostream* os) {
  *os << format_decimal(d) << " (scale " << static_cast<int>(d.scale) << ")";
}
inline void PrintTo(const Day& d, std::ostream* os) { *os << "day " << d.days; }
inline void PrintTo(const Instant& i, std::ostream* os) { *os << i.utc_micros << " µs"; }

}  // namespace pelcro
