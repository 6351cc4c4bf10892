#pragma once
// The one owner of a DuckDB handle: it keeps the C API table and frees the handle with its
// destroy function when dropped or replaced. Movable, not copyable.
#include <utility>

#include "common/duckdb_api.hpp"

namespace pelcro {

template <class Handle, auto DuckDbApi::*Destroy>
class DuckDbOwned {
 public:
  DuckDbOwned(const DuckDbApi* api, Handle handle) : api_(api), handle_(handle) {}
  DuckDbOwned(DuckDbOwned&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  DuckDbOwned& operator=(DuckDbOwned&& other) noexcept {
    if (this != &other) {
      release();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  DuckDbOwned(const DuckDbOwned&) = delete;
  DuckDbOwned& operator=(const DuckDbOwned&) = delete;
  ~DuckDbOwned() { release(); }

  const DuckDbApi& api() const { return *api_; }
  Handle get() const { return handle_; }

 private:
  void release() {
    if (handle_ != nullptr) (api_->*Destroy)(&handle_);
    handle_ = nullptr;
  }

  const DuckDbApi* api_;
  Handle handle_;
};

}  // namespace pelcro
