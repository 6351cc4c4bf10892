#pragma once
// What a change line comes to, as one comparable text: its canonical line when accepted (after
// checking that the canonical line reads back to the same change), or its refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/change.hpp"
#include "values/change_render.hpp"

namespace pelcro::change_testing {

inline std::string ok(std::string_view canonical) { return "accepted: " + std::string(canonical); }
inline std::string no(std::string_view refusal) { return "refused: " + std::string(refusal); }

inline std::string outcome(std::string_view line) {
  const ParsedChange change = parse_change(line);
  if (!change) return no(change.error());
  const std::string canonical = render_change(*change);
  const ParsedChange again = parse_change(canonical);
  if (!again) return "canonical line refused: " + canonical + " / " + again.error();
  if (!(*again == *change)) return "canonical line reads differently: " + canonical;
  return ok(canonical);
}

struct LineCase {
  std::string_view line;
  std::string expected;  // ok(...) or no(...)
};

inline void check_lines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(outcome(c.line), c.expected);
  }
}

// The change a line must give, as its command's own type.
template <class T>
T parsed(std::string_view line) {
  const ParsedChange change = parse_change(line);
  EXPECT_TRUE(change.has_value()) << line << ": " << (change ? "" : change.error());
  if (!change || !std::holds_alternative<T>(*change)) return T{};
  return std::get<T>(*change);
}

}  // namespace pelcro::change_testing
