/*
 * Stores one configuration text under its hash as a prep_config row, through the builder's insert.
 */
#include "support/run_request_rows.hpp"

#include <utility>

namespace pelcro::testing {

void add_prepared_config(WorkspaceBuilder& builder, std::string_view hash,
                         std::optional<std::string> text) {
  builder.insert("prep_config", {{"hash", hash}, {"text", std::move(text)}});
}

}  // namespace pelcro::testing
