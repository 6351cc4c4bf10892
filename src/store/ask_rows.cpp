/*
 * Looks up one run's date and one reconciliation's done runs with fixed queries, turning store
 * failures into CoreError through to_core.
 */
#include "store/ask_rows.hpp"

#include "store/core_result.hpp"

namespace pelcro {

std::expected<std::optional<std::string>, CoreError> read_run_date(ControlStore& store,
                                                                   std::string_view run) {
  auto date = to_core(store.query_optional_row("SELECT run_date FROM run WHERE id = ?1", {run},
                                               [](Row& row) { return row.opt_text(0); }));
  if (!date) return forward_error(date);
  // The outer optional is empty when no row matched, the inner one when run_date is NULL; value_or
  // folds both into none.
  return date->value_or(std::nullopt);
}

std::expected<std::vector<std::string>, CoreError> read_done_run_ids(ControlStore& store,
                                                                     std::string_view recon) {
  return to_core(store.query_list(
      "SELECT id FROM run WHERE recon = ?1 AND state = 'done' ORDER BY queued_at DESC, id DESC",
      {recon}, [](Row& row) { return row.text(0); }));
}

}  // namespace pelcro
