#pragma once
// Statements that order or range a table by SQLite's row ids. Only resolution_entry and
// tracked_fold must keep row ids; the application may declare any other table WITHOUT ROWID,
// where such a statement cannot be prepared and a plainer one, correct if slower, stands in.
// Whether the table has row ids is asked only once the statement has failed, so a store whose
// tables have them pays nothing for it.
#include <expected>
#include <optional>
#include <string_view>

#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// True unless the main schema holds `table` as a WITHOUT ROWID table.
std::expected<bool, CoreError> is_rowid_table(ControlStore& store, std::string_view table);

// The cached statement of `sql`, which names the row ids of `table`; none when `table` has none,
// for the caller's plainer statement. Any other failure to prepare `sql` is the result.
std::expected<std::optional<Statement>, CoreError> prepare_by_rowid(ControlStore& store,
                                                                    std::string_view table,
                                                                    std::string_view sql);

// `sql`, which names the row ids of `table`, bound to `params`; on a table without them,
// `fallback` bound to `fallback_params`.
std::expected<Statement, CoreError> bound_by_rowid(ControlStore& store, std::string_view table,
                                                   std::string_view sql, Params params,
                                                   std::string_view fallback,
                                                   Params fallback_params);

}  // namespace pelcro
