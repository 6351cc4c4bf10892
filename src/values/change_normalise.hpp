#pragma once
// Normalise steps and the two commands that take step lists, normalise and transform.
#include <string_view>
#include <vector>

#include "values/change_args.hpp"

namespace pelcro::change {

Parsed<NormaliseStep> read_step(std::string_view word);

// The steps in order; the first word that fails gives the refusal.
Parsed<std::vector<NormaliseStep>> read_steps(Words words);

Parsed<Change> parse_normalise(Words words);
Parsed<Change> parse_transform(Words words);

}  // namespace pelcro::change
