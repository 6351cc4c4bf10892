#pragma once
// The lines a page's lines superseded, followed down their chains through the superseded table
// (side, "row", rid, by_row, kind), side 0 then side 1, one statement per depth holding the
// whole frontier in one IN list. Read only for runs whose plan declares supersession.
//
// Each chain starts at a page member, excluded ones included. A superseded row whose "row"
// equals its by_row is ignored; a chain stops when its next line is already on its own path
// (a damaged file's cycle), while a line reached by two paths is listed twice. The lines are
// appended to their groups ordered by member position, depth and superseded row.
//
// Listing every path makes each level of a "diamond" (two lines superseding one, both
// superseded by the next) double the lines, so the walk is bounded: a chain deeper than
// kMostSupersededDepth lines, or a page whose chains reach more than kMostSupersededLines lines
// (repeats counted), fails naming the group whose chain passed the bound ("group {} cannot be
// read: …"). The depth bounds the statements (one per depth and side), the lines the memory and
// the length of each statement's IN list.
#include <cstddef>
#include <cstdint>

#include "results/results_access.hpp"
#include "results/results_rows.hpp"

namespace pelcro::results {

inline constexpr std::uint64_t kMostSupersededDepth = 64;
inline constexpr std::size_t kMostSupersededLines = 65'536;

Read<void> read_superseded(ResultsFile& file, PageGroups& groups);

}  // namespace pelcro::results
