#pragma once
// Statements missing from the accounts' sequences of statements, as staging recorded them: for
// every input that an account's latest done run in the period read, the findings of the
// newest kept version of the staged dataset of that name.
#include <expected>
#include <span>
#include <vector>

#include "certify/accounts.hpp"
#include "certify/coverage.hpp"
#include "store/cert_rows.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro::certify {

// `runs[i]` holds the done runs in the period of `accounts[i]`'s reconciliation, as
// read_done_runs_by_reporting_date gives them (by finish time, then id). An excluded account
// is passed over; of the others the last run counts, and the names of its inputs are
// gathered. Each name, in byte order, yields one "corpus" entry per gap of the last
// "findings" attestation of its dataset's newest kept version. A name whose dataset, versions
// or attestations cannot be found or read yields nothing; reading the runs' inputs is the only
// failure of the call.
std::expected<std::vector<Expected>, CoreError> statement_gap_entries(
    ControlStore& store, std::span<const Account> accounts,
    std::span<const std::vector<DoneRunRow>> runs);

}  // namespace pelcro::certify
