#pragma once
// People's comments on an item of a run, each with whether a later comment replaced it.
// Read-only, on the connection and in the transaction the caller holds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

struct CommentRow {
  std::int64_t id = 0;
  std::string run;
  std::optional<std::int64_t> group_id;
  std::string body;
  std::string author;
  Instant written_at;
  std::optional<std::int64_t> replaces;  // the comment this one replaces
  bool replaced = false;                 // a later comment replaces this one
};

CommentRow map_comment_row(Row& row);

// The comments on one item (group) of the run, by id.
std::expected<std::vector<CommentRow>, CoreError> read_comments(ControlStore& store,
                                                                std::string_view run,
                                                                std::int64_t group_id);

}  // namespace pelcro
