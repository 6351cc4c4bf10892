/*
 * Reads the comments on one item of a run, oldest id first, and works out for each whether another
 * comment names it as replaced.
 */
#include "store/comment_rows.hpp"

#include "store/core_result.hpp"
#include "store/sql_text.hpp"

namespace pelcro {
namespace {

// The last column is computed, not stored: if comment 5 has replaces = 3, comment 3 reads 1 here
// and 5 reads 0.
constexpr char kCommentColumns[] =
    "c.id, c.run, c.group_id, c.body, c.author, c.written_at, c.replaces, "
    "EXISTS (SELECT 1 FROM comment n WHERE n.replaces = c.id)";
// Always asked for one item: the group condition is part of the statement.
constexpr auto kCommentsOfItem =
    sql_join("SELECT ", kCommentColumns, " FROM comment c WHERE c.run = ?1", " AND c.group_id = ?2",
             " ORDER BY c.id");

}  // namespace

CommentRow map_comment_row(Row& row) {
  CommentRow out;
  out.id = row.i64(0);
  out.run = row.text(1);
  out.group_id = row.opt_i64(2);
  out.body = row.text(3);
  out.author = row.text(4);
  out.written_at = Instant{row.i64(5)};
  out.replaces = row.opt_i64(6);
  out.replaced = row.flag(7);
  return out;
}

std::expected<std::vector<CommentRow>, CoreError> read_comments(ControlStore& store,
                                                                std::string_view run,
                                                                std::int64_t group_id) {
  // A comment whose group_id is NULL never satisfies the group condition, so it is not returned
  // for any group_id.
  return to_core(store.query_list(kCommentsOfItem.view(), {run, group_id}, map_comment_row));
}

}  // namespace pelcro
