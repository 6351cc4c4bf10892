/*
 * Makes the short label of each input from the first word of its name, and falls back to a fixed
 * pair when the two labels could not tell the sides apart.
 */
#include "review/side_label.hpp"

#include "common/text.hpp"

namespace pelcro::review {

namespace {

constexpr bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// The first word that is not empty; the whole name when it has none.
std::string_view first_word(std::string_view name) {
  std::size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && is_separator(name[at])) ++at;
    const std::size_t start = at;
    while (at < name.size() && !is_separator(name[at])) ++at;
    // "--bank_x" gives "bank"; "---" reaches the end with no word and is returned whole.
    if (at > start) return name.substr(start, at - start);
  }
  return name;
}

}  // namespace

std::string side_label(std::string_view name) {
  // Cut before upper-casing, so a label can exceed four characters: "ßabc" gives "SSABC".
  return text::to_upper(text::cut_code_points(first_word(name), 4));
}

std::array<std::string, 2> side_labels(std::string_view left, std::string_view right) {
  std::string l = side_label(left);
  std::string r = side_label(right);
  // "bank_a" and "bank_b" both give BANK, so the labels become L and R.
  if (l.empty() || r.empty() || l == r) return {"L", "R"};
  return {std::move(l), std::move(r)};
}

}  // namespace pelcro::review
