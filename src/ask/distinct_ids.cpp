/*
 * Switches the counter to another block, refusing before any insertion so that a failed call
 * leaves its state unchanged.
 */
#include "ask/distinct_ids.hpp"

namespace pelcro::ask {

bool DistinctIds::enter(std::int64_t key) {
  auto found = blocks_.find(key);
  if (found == blocks_.end()) {
    if ((blocks_.size() + 1) * kBlockBytes > bound_) return false;
    found = blocks_.try_emplace(key).first;
  }
  current_ = &found->second;
  current_key_ = key;
  return true;
}

}  // namespace pelcro::ask
