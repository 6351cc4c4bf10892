#pragma once
// Matching, comparison and join commands. Each reader takes the line's words, the command word
// first, and gives the change or the refusal of the first check that fails.
#include <string_view>

#include "values/change_args.hpp"

namespace pelcro::change {

Parsed<Change> parse_key(Words words);
Parsed<Change> parse_unkey(Words words);
Parsed<Change> parse_window(Words words);
Parsed<Change> parse_compare(Words words);
Parsed<Change> parse_uncompare(Words words);
Parsed<Change> parse_carry(Words words);
Parsed<Change> parse_uncarry(Words words);
Parsed<Change> parse_carry_all(Words words);
Parsed<Change> parse_unit(Words words);
Parsed<Change> parse_sign(Words words);
Parsed<Change> parse_tolerance(Words words);
Parsed<Change> parse_map(Words words);
Parsed<Change> parse_path(Words words);
Parsed<Change> parse_fanout(Words words);
Parsed<Change> parse_quarantine(Words words);
Parsed<Change> parse_lifecycle(Words words);

// restate reads text, not words: `rest` is what follows the word "restate" on the line.
Parsed<Change> parse_restate(std::string_view rest);

}  // namespace pelcro::change
