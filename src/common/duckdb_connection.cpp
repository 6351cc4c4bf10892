#include "common/duckdb_connection.hpp"

#include <mutex>
#include <utility>

#include "common/expected.hpp"

namespace pelcro {

namespace detail {

// The connection's handle as another thread may see it: emptied, under the mutex, before the
// connection is closed.
struct DuckDbInterruptSlot {
  std::mutex mutex;
  const DuckDbApi* api = nullptr;
  duckdb_connection handle = nullptr;
};

}  // namespace detail

namespace {

std::expected<std::string, DuckDbError> text_without_nul(std::string_view sql) {
  // The C API reads texts up to their first NUL: what followed would silently not run.
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(DuckDbError{"an SQL text cannot hold a NUL character"});
  }
  return std::string(sql);
}

}  // namespace

void DuckDbInterrupt::interrupt() const {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  if (slot_->handle != nullptr) slot_->api->interrupt(slot_->handle);
}

std::expected<DuckDbConnection, DuckDbError> DuckDbConnection::connect(
    const DuckDbDatabase& database) {
  const DuckDbApi& api = database.api();
  duckdb_connection handle = nullptr;
  if (api.connect(database.handle(), &handle) != DuckDBSuccess) {
    api.disconnect(&handle);
    return std::unexpected(DuckDbError{"a DuckDB connection could not be opened"});
  }
  auto slot = std::make_shared<detail::DuckDbInterruptSlot>();
  slot->api = &api;
  slot->handle = handle;
  return DuckDbConnection(&api, std::move(slot));
}

DuckDbConnection& DuckDbConnection::operator=(DuckDbConnection&& other) noexcept {
  if (this != &other) {
    close();
    api_ = other.api_;
    slot_ = std::move(other.slot_);
  }
  return *this;
}

DuckDbConnection::~DuckDbConnection() { close(); }

void DuckDbConnection::close() {
  if (!slot_) return;
  duckdb_connection handle = nullptr;
  {
    std::lock_guard lock(slot_->mutex);
    handle = std::exchange(slot_->handle, nullptr);
  }
  if (handle != nullptr) api_->disconnect(&handle);
  slot_.reset();
}

duckdb_connection DuckDbConnection::handle() const {
  // Only the owning thread calls this, and only it empties the slot: no lock is needed.
  return slot_ ? slot_->handle : nullptr;
}

std::expected<void, DuckDbError> DuckDbConnection::execute(std::string_view sql) {
  auto text = text_without_nul(sql);
  if (!text) return forward_error(text);
  duckdb_result result;
  const bool ok = api_->query(handle(), text->c_str(), &result) == DuckDBSuccess;
  DuckDbError failure;
  if (!ok) {
    const char* error = api_->result_error(&result);
    failure.message = error != nullptr ? error : "the statement failed";
  }
  api_->destroy_result(&result);
  if (!ok) return std::unexpected(std::move(failure));
  return {};
}

std::expected<DuckDbPrepared, DuckDbError> DuckDbConnection::prepare(std::string_view sql) {
  auto text = text_without_nul(sql);
  if (!text) return forward_error(text);
  duckdb_prepared_statement statement = nullptr;
  if (api_->prepare(handle(), text->c_str(), &statement) != DuckDBSuccess) {
    const char* error = api_->prepare_error(statement);
    DuckDbError failure{error != nullptr ? error : "the statement could not be prepared"};
    api_->destroy_prepare(&statement);
    return std::unexpected(std::move(failure));
  }
  return DuckDbPrepared(api_, statement);
}

std::expected<std::uint64_t, DuckDbError> DuckDbConnection::count_statements(
    std::string_view text) {
  auto sql = text_without_nul(text);
  if (!sql) return forward_error(sql);
  duckdb_extracted_statements extracted = nullptr;
  const idx_t count = api_->extract_statements(handle(), sql->c_str(), &extracted);
  // A count of 0 is also what a failure gives; only the error text tells them apart.
  const char* error = count == 0 ? api_->extract_statements_error(extracted) : nullptr;
  DuckDbError failure{error != nullptr ? error : ""};
  api_->destroy_extracted(&extracted);
  if (error != nullptr) return std::unexpected(std::move(failure));
  return static_cast<std::uint64_t>(count);
}

}  // namespace pelcro
