#pragma once
// The control-database reads of a run query: a run's date, and the done runs of a
// reconciliation that an answer may compare it with. Read only, inside the caller's
// transaction.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// The run's run_date as stored; none when it is NULL or there is no such run.
std::expected<std::optional<std::string>, CoreError> read_run_date(ControlStore& store,
                                                                   std::string_view run);

// The ids of the reconciliation's done runs, newest queued first.
std::expected<std::vector<std::string>, CoreError> read_done_run_ids(ControlStore& store,
                                                                     std::string_view recon);

}  // namespace pelcro
