#pragma once
// The lines a page's lines superseded, followed down their chains through the superseded table
// (side, "row", rid, by_row, kind), side 0 then side 1, one statement per depth holding the
// whole frontier in one IN list. Read only for runs whose plan declares supersession.
//
// Each chain starts at a page member, excluded ones included. A superseded row whose "row"
// equals its by_row is ignored; a chain stops when its next line is already on its own path
// (a damaged file's cycle), while a line reached by two paths is listed twice. The lines are
// appended to their groups ordered by member position, depth and superseded row.
#include <filesystem>

#include "results/results_access.hpp"
#include "results/results_rows.hpp"

namespace pelcro::results {

Read<void> read_superseded(const std::filesystem::path& path, PageGroups& groups);

}  // namespace pelcro::results
