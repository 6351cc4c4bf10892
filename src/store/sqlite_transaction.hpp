#pragma once
// An explicit transaction on one control-store connection.
#include <expected>
#include <string_view>

#include "store/workspace_error.hpp"

namespace pelcro {

class ControlStore;

namespace detail {
struct Connection;
}  // namespace detail

enum class TransactionKind { Deferred, Immediate };

// "BEGIN DEFERRED" or "BEGIN IMMEDIATE", then "COMMIT" or "ROLLBACK". Dropped while still open,
// it is rolled back (errors ignored). It must not outlive the ControlStore it was begun on.
class Transaction {
 public:
  static std::expected<Transaction, WorkspaceError> begin(ControlStore& store,
                                                          TransactionKind kind);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". When it fails and the transaction is still open, "ROLLBACK" follows (its own
  // failure ignored) and the commit's failure is given. Either way the transaction is over.
  std::expected<void, WorkspaceError> commit();
  // "ROLLBACK", giving its failure. The transaction is over. Never interrupted at a deadline.
  std::expected<void, WorkspaceError> rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(detail::Connection* connection) : connection_(connection) {}
  static std::expected<void, WorkspaceError> run(detail::Connection& connection,
                                                 std::string_view sql);
  static std::expected<void, WorkspaceError> run_rollback(detail::Connection& connection);
  detail::Connection* connection_ = nullptr;
};

}  // namespace pelcro
