#include "common/duckdb_prepared.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace pelcro {

DuckDbPrepared::DuckDbPrepared(DuckDbPrepared&& other) noexcept
    : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}

DuckDbPrepared& DuckDbPrepared::operator=(DuckDbPrepared&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) api_->destroy_prepare(&handle_);
    api_ = other.api_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DuckDbPrepared::~DuckDbPrepared() {
  if (handle_ != nullptr) api_->destroy_prepare(&handle_);
}

std::uint64_t DuckDbPrepared::parameter_count() const { return api_->nparams(handle_); }

void DuckDbPrepared::clear_bindings() { api_->clear_bindings(handle_); }

std::expected<void, DuckDbError> DuckDbPrepared::bind_text(std::uint64_t index,
                                                           std::string_view text) {
  if (api_->bind_varchar_length(handle_, index, text.data(), text.size()) != DuckDBSuccess) {
    return std::unexpected(DuckDbError{fmt::format("parameter {} could not be bound", index)});
  }
  return {};
}

std::expected<void, DuckDbError> DuckDbPrepared::bind_int64(std::uint64_t index,
                                                            std::int64_t value) {
  if (api_->bind_int64(handle_, index, value) != DuckDBSuccess) {
    return std::unexpected(DuckDbError{fmt::format("parameter {} could not be bound", index)});
  }
  return {};
}

std::expected<DuckDbResult, DuckDbError> DuckDbPrepared::execute() {
  DuckDbResult result(api_);
  if (api_->execute_prepared(handle_, result.raw()) != DuckDBSuccess) {
    return std::unexpected(result.error_or("the statement failed"));
  }
  return result;
}

std::expected<DuckDbResult, DuckDbError> DuckDbPrepared::stream() {
  duckdb_pending_result raw_pending = nullptr;
  auto destroy = [this](duckdb_pending_result* pending) { api_->destroy_pending(pending); };
  std::unique_ptr<duckdb_pending_result, decltype(destroy)> pending(&raw_pending, destroy);
  if (api_->pending_prepared_streaming(handle_, &raw_pending) != DuckDBSuccess) {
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
