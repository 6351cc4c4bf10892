#pragma once
// The transactions the tool service runs a body in: the read snapshot of a reading tool on the
// read-only connection, and the write of ledger rows on the read-write one.
#include <expected>
#include <type_traits>
#include <utility>

#include "common/expected.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

// Runs `body` (a callable giving std::expected<T, CoreError>) between "BEGIN DEFERRED" or
// "BEGIN IMMEDIATE" and "COMMIT" when it succeeds or "ROLLBACK" when it fails. A failed BEGIN is
// given without running the body; a failed COMMIT or ROLLBACK is given in place of the body's
// result. When the body's failure already ended the transaction (SQLite rolls back by itself
// after some failures), that failure is given rather than the complaint of a ROLLBACK with
// nothing to end.
template <class F>
auto in_transaction(ControlStore& store, TransactionKind kind, F&& body)
    -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  auto transaction = Transaction::begin(store, kind);
  if (!transaction) return forward_error<CoreError>(transaction);
  Result result = body();
  if (!result && !store.in_transaction()) return result;
  auto ended = result ? transaction->commit() : transaction->rollback();
  if (!ended) return forward_error<CoreError>(ended);
  return result;
}

// One "BEGIN DEFERRED" transaction around `body`, so that everything it reads comes from one
// snapshot of the control database.
template <class F>
auto in_read_transaction(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  return in_transaction(store, TransactionKind::Deferred, std::forward<F>(body));
}

// One "BEGIN IMMEDIATE" transaction around `body`: the write lock is taken before anything is
// read, so what the body checks still holds when its rows are inserted.
template <class F>
auto in_write_transaction(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  return in_transaction(store, TransactionKind::Immediate, std::forward<F>(body));
}

}  // namespace pelcro
