#pragma once
// The one way to read a group's reasons, so that every tool words a group alike: a break's own
// pair, the pair a referred group holds while its second-pass candidate waits, and none for a
// matched group.
#include "results/group_row.hpp"

namespace pelcro::results {

// Points into `row`; none for a matched group.
const Reasons* group_reasons(const GroupRow& row);

}  // namespace pelcro::results
