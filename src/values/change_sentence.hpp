#pragma once
// The plain English sentence that says what one change line does, for the person deciding on a
// proposed configuration change.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "values/change.hpp"

namespace pelcro {

// One sentence, capitalised and without a final period. Cannot fail.
std::string describe_change(const Change& change);

// One sentence per line, in order; the first line that does not parse ends it with that line's
// refusal (which the caller reports as a refusal of the proposal).
std::expected<std::vector<std::string>, std::string> describe_changes(
    std::span<const std::string> lines);

}  // namespace pelcro
