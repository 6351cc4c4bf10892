#pragma once
// One "BEGIN DEFERRED" transaction on the read-only connection around a body, so that
// everything the body reads comes from one snapshot of the control database.
#include <type_traits>
#include <utility>

#include "store/transaction_scope.hpp"

namespace pelcro {

template <class F>
auto in_read_transaction(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  return in_transaction(store, TransactionKind::Deferred, std::forward<F>(body));
}

}  // namespace pelcro
