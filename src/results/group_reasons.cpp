/*
 * Looks at the standing to find the reasons: inside a break, beside a referral, where absence
 * yields null.
 */
#include "results/group_reasons.hpp"

namespace pelcro::results {

const Reasons* group_reasons(const GroupRow& row) {
  if (const auto* broken = std::get_if<standings::Break>(&row.standing)) return &broken->reasons;
  if (std::holds_alternative<standings::Referred>(row.standing) && row.held_reasons)
    return &*row.held_reasons;
  return nullptr;
}

}  // namespace pelcro::results
