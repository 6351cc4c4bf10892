/*
 * Binds values to a prepared statement and runs it, either whole or as a stream. Both ways of
 * running fill a DuckDbResult in place through its raw handle and, on failure, take the error text
 * out of that same result. Bound values stay with the statement between runs until they are bound
 * again or cleared.
 */
#include "common/duckdb_prepared.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace pelcro {

std::uint64_t DuckDbPrepared::parameter_count() const { return api_->nparams(owned_.get()); }

void DuckDbPrepared::clear_bindings() { api_->clear_bindings(owned_.get()); }

std::expected<void, DuckDbError> DuckDbPrepared::bind_text(std::uint64_t index,
                                                           std::string_view text) {
  if (api_->bind_varchar_length(owned_.get(), index, text.data(), text.size()) != DuckDBSuccess) {
    return std::unexpected(DuckDbError{fmt::format("parameter {} could not be bound", index)});
  }
  return {};
}

std::expected<void, DuckDbError> DuckDbPrepared::bind_int64(std::uint64_t index,
                                                            std::int64_t value) {
  if (api_->bind_int64(owned_.get(), index, value) != DuckDBSuccess) {
    return std::unexpected(DuckDbError{fmt::format("parameter {} could not be bound", index)});
  }
  return {};
}

// The result exists before the run because DuckDB writes its error there too; error_or copies that
// text before the result is destroyed.
std::expected<DuckDbResult, DuckDbError> DuckDbPrepared::execute() {
  DuckDbResult result(api_);
  if (api_->execute_prepared(owned_.get(), result.raw()) != DuckDBSuccess) {
    return std::unexpected(result.error_or("the statement failed"));
  }
  return result;
}

// Goes through a pending result, which is what lets DuckDB stream. Success here does not mean
// every row can be computed: a later failure comes out of next_chunk.
std::expected<DuckDbResult, DuckDbError> DuckDbPrepared::stream() {
  duckdb_pending_result raw_pending = nullptr;
  auto destroy = [this](duckdb_pending_result* pending) { api_->destroy_pending(pending); };
  // Destroys the pending result on every exit, so its error text must be copied before the return,
  // as the branch below does.
  std::unique_ptr<duckdb_pending_result, decltype(destroy)> pending(&raw_pending, destroy);
  if (api_->pending_prepared_streaming(owned_.get(), &raw_pending) != DuckDBSuccess) {
    const char* error = api_->pending_error(raw_pending);
    return std::unexpected(DuckDbError{error != nullptr ? error : "the statement failed"});
  }
  DuckDbResult result(api_);
  if (api_->execute_pending(raw_pending, result.raw()) != DuckDBSuccess) {
    return std::unexpected(result.error_or("the statement failed"));
  }
  return result;
}

}  // namespace pelcro
