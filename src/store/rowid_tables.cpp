/*
 * Prepares statements that name SQLite row ids and swaps in the caller's fallback on a table that
 * has none. bound_by_rowid goes through prepare_by_rowid, which asks is_rowid_table only after a
 * prepare has failed, to tell missing row ids from any other failure. An empty optional, not an
 * error, carries the "no row ids" answer between them.
 */
#include "store/rowid_tables.hpp"

#include <utility>

#include "store/core_result.hpp"

namespace pelcro {

std::expected<bool, CoreError> is_rowid_table(ControlStore& store, std::string_view table) {
  auto without =
      to_core(store.query_optional_row("SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'",
                                       {table}, [](Row& row) { return row.i64(0) != 0; }));
  if (!without) return std::unexpected(std::move(without.error()));
  // No row, as for a name main does not hold, counts as having row ids, so prepare_by_rowid then
  // reports its own prepare error.
  return !without->value_or(false);
}

std::expected<std::optional<Statement>, CoreError> prepare_by_rowid(ControlStore& store,
                                                                    std::string_view table,
                                                                    std::string_view sql) {
  auto statement = store.prepare(sql);
  if (statement) return std::optional<Statement>(std::move(*statement));
  auto rowid = is_rowid_table(store, table);
  if (!rowid) return std::unexpected(std::move(rowid.error()));
  if (*rowid) return std::unexpected(CoreError(std::move(statement.error())));
  return std::optional<Statement>();
}

std::expected<Statement, CoreError> bound_by_rowid(ControlStore& store, std::string_view table,
                                                   std::string_view sql, Params params,
                                                   std::string_view fallback,
                                                   Params fallback_params) {
  auto statement = prepare_by_rowid(store, table, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (!*statement) {
    auto plain = to_core(store.prepare(fallback));
    if (!plain) return plain;
    *statement = std::move(*plain);
    // The fallback may number its parameters differently, so its list must replace params before
    // the bind.
    params = fallback_params;
  }
  if (auto bound = (*statement)->bind(params); !bound) {
    return std::unexpected(CoreError(std::move(bound.error())));
  }
  return std::move(**statement);
}

}  // namespace pelcro
