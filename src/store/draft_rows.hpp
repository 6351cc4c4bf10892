#pragma once
// The discovery drafts a configuration proposal names. Read only, on the connection and in
// the transaction the caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// One discover_draft row. Every column is read, so a row of the wrong shape fails the read,
// though the configuration proposal relies only on the configuration text.
struct DraftRow {
  std::string id{};
  std::string run_id{};
  std::string left_input{};
  std::string right_input{};
  std::string context{};
  std::string config{};
  std::string changes{};
  std::optional<std::string> discovery{};
  std::optional<std::string> preview{};
  std::int64_t created_at = 0;
  std::string created_by{};
  std::int64_t updated_at = 0;
};

// The draft whose id equals `id` byte for byte, or none.
std::expected<std::optional<DraftRow>, CoreError> find_discover_draft(ControlStore& store,
                                                                      std::string_view id);

}  // namespace pelcro
