/*
 * Looks up one discovery draft by its id and returns it with its columns as stored, leaving the
 * JSON or other text in them undecoded.
 */
#include "store/draft_rows.hpp"

#include "store/core_result.hpp"

namespace pelcro {

namespace {

// The column order is the one map_draft reads by position, so the two change together.
constexpr std::string_view kDraftStatement =
    "SELECT id, run_id, left_input, right_input, context, config, changes, discovery, preview, "
    "created_at, created_by, updated_at FROM discover_draft WHERE id = ?1";

DraftRow map_draft(Row& row) {
  DraftRow draft;
  draft.id = row.text(0);
  draft.run_id = row.text(1);
  draft.left_input = row.text(2);
  draft.right_input = row.text(3);
  draft.context = row.text(4);
  draft.config = row.text(5);
  draft.changes = row.text(6);
  // These two columns may be NULL, which becomes an empty optional.
  draft.discovery = row.opt_text(7);
  draft.preview = row.opt_text(8);
  draft.created_at = row.i64(9);
  draft.created_by = row.text(10);
  draft.updated_at = row.i64(11);
  return draft;
}

}  // namespace

std::expected<std::optional<DraftRow>, CoreError> find_discover_draft(ControlStore& store,
                                                                      std::string_view id) {
  // A failed query becomes a CoreError, while a missing draft stays an empty optional.
  return to_core(store.query_optional_row(kDraftStatement, {id}, map_draft));
}

}  // namespace pelcro
