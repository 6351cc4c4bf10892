#pragma once
// The closed set of reason codes in code order (code n stands at n - 1); written out here rather
// than taken from the program, so what the tests write does not follow the program's own table.
#include <array>

namespace pelcro::testing {

inline constexpr std::array<const char*, 15> kReasonCodes = {"excluded_by_filter",
                                                             "unmappable",
                                                             "missing_key",
                                                             "supersession_conflict",
                                                             "unresolved_reference",
                                                             "duplicate_key",
                                                             "fan_out",
                                                             "absent_at_instant",
                                                             "counterpart_outside_window",
                                                             "no_counterpart",
                                                             "ambiguous",
                                                             "comparison_group_one_sided",
                                                             "value_differs",
                                                             "counterpart_outside_tolerance",
                                                             "matched"};

}  // namespace pelcro::testing
