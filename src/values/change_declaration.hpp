#pragma once
// Declaration commands: derive, stamp, unstamp, rates, journals, balance and grouping.
#include <string_view>

#include "values/change_args.hpp"

namespace pelcro::change {

// derive also reads the line itself: its expression is text after the first " = ".
Parsed<Change> parse_derive(Words words, std::string_view line);
Parsed<Change> parse_stamp(Words words);
Parsed<Change> parse_unstamp(Words words);
Parsed<Change> parse_rates(Words words);
Parsed<Change> parse_journals(Words words);
Parsed<Change> parse_balance(Words words);
Parsed<Change> parse_grouping(Words words);

}  // namespace pelcro::change
