/*
 * Composes what is said of an item from the group row, decision index or explanation passed in,
 * keeping no state.
 */
#include "agent/break_notes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "review/comparison.hpp"

namespace pelcro {

review::ItemExplanation item_explanation(const results::GroupRow& row) {
  return review::explain_item(row);
}

std::optional<std::string> decided_note(const DecisionIndex& index, std::int64_t item) {
  if (!index.taken_out.contains(item)) return std::nullopt;
  // The first match ends the search: if made items 7 and 9 both list the item, in that order, the
  // note names 7.
  for (const auto& [made, made_item] : index.made) {
    if (std::ranges::find(made_item.sources, item) != made_item.sources.end()) {
      return fmt::format("a person's decision made item {} from it", made);
    }
  }
  return "a person's decision took it out of the list";
}

nlohmann::json explanation_json(const ReasonExplanation& explanation) {
  return {{"code", explanation.code},
          {"label", explanation.label},
          {"detail", review::text_or_null(explanation.detail)},
          {"sentence", explanation.sentence}};
}

}  // namespace pelcro
