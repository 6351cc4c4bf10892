#pragma once
// The short labels that name a run's two sides in the review and the narration: a few
// capitals taken from each input's name ("bank_statement" gives BANK, "gl-2024" gives GL).
#include <array>
#include <string>
#include <string_view>

namespace pelcro::review {

// The first word of the name (words split only at ASCII space, "-", "." and "_"; a name
// without one is taken whole), cut to its first four code points and upper-cased with the
// full Unicode mapping of the root locale, so one character may become several (ß gives SS).
std::string side_label(std::string_view name);

// The labels of the left and the right input: their side_labels, unless the two are equal or
// either is empty, which gives "L" and "R".
std::array<std::string, 2> side_labels(std::string_view left, std::string_view right);

}  // namespace pelcro::review
