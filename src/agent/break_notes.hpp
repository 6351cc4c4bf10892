#pragma once
// What the break list and the match proposals say of one item beside its evidence: its reasons
// explained, and the note on a person's decision that already took it out of the list.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "results/group_row.hpp"
#include "review/item_review.hpp"
#include "store/decisions.hpp"
#include "values/reason.hpp"

namespace pelcro {

// The explanation of the item's primary reason and of its other reasons, in order, read
// through the group's one reasons accessor: a matched group is explained as matched with no
// others, a referred one by the reasons it holds.
review::ItemExplanation item_explanation(const results::GroupRow& row);

// None unless a decision took the item out of the list of breaks; then "a person's decision
// made item {} from it" with the first made item (ascending) whose sources hold it, standing
// or not, or "a person's decision took it out of the list".
std::optional<std::string> decided_note(const DecisionIndex& index, std::int64_t item);

// An explanation as the answers show it: "code", "label", "detail" (or null), "sentence".
nlohmann::json explanation_json(const ReasonExplanation& explanation);

}  // namespace pelcro
