#pragma once
// Writes a Change back as its canonical line: single blanks, options in a fixed order, absent
// parts left out. Parsing the canonical line of any parsed change gives that change again.
#include <string>
#include <vector>

#include "values/change.hpp"

namespace pelcro {

std::string render_change(const Change& change);

// The text of each step, in order.
std::vector<std::string> render_step(const std::vector<change::NormaliseStep>& steps);
std::string render_step(const change::NormaliseStep& step);

}  // namespace pelcro
