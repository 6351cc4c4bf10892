#pragma once
// One explicit transaction around a body: the read snapshot of a reading tool, or the write of
// a ledger row.
#include <expected>
#include <type_traits>
#include <utility>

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
auto in_transaction(ControlStore& store, TransactionKind kind, F&& body) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  auto transaction = Transaction::begin(store, kind);
  if (!transaction) return Result(std::unexpect, CoreError(std::move(transaction.error())));
  Result result = body();
  if (!result && !store.in_transaction()) return result;
  auto ended = result ? transaction->commit() : transaction->rollback();
  if (!ended) return Result(std::unexpect, CoreError(std::move(ended.error())));
  return result;
}

}  // namespace pelcro
