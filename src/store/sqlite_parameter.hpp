#pragma once
// The values bound to a statement's positional parameters ?1…?n.
#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/workspace_error.hpp"

struct sqlite3_stmt;

namespace pelcro {

// A value for one positional parameter. A text given as an lvalue or a view is referenced,
// not copied, so it must outlive the binding (a temporary lives to the end of the call it is
// passed to); a std::string given as an rvalue is kept by the Param itself, so a vector of
// Params built at run time may hold formatted texts.
class Param {
 public:
  Param() = default;  // NULL
  Param(std::nullopt_t) {}
  template <std::integral T>
  Param(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      kind_ = Kind::Integer;
      integer_ = value ? 1 : 0;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) {
        kind_ = Kind::OutOfRange;
      } else {
        kind_ = Kind::Integer;
        integer_ = static_cast<std::int64_t>(value);
      }
    } else {
      kind_ = Kind::Integer;
      integer_ = static_cast<std::int64_t>(value);
    }
  }
  Param(double value) : kind_(Kind::Real), real_(value) {}
  Param(std::string_view text) : kind_(Kind::Text), text_(text) {}
  Param(const std::string& text) : kind_(Kind::Text), text_(text) {}
  Param(std::string&& text) : kind_(Kind::Text), owned_(std::move(text)), owns_(true) {}
  Param(const char* text) : kind_(Kind::Text), text_(text) {}
  template <class T>
  Param(const std::optional<T>& value) : Param(value ? Param(*value) : Param()) {}

  // A text bound byte for byte, NUL included: a key read from the database, which a lookup
  // must match exactly as it is stored. Referenced, not copied, like a view.
  static Param exact(std::string_view text) {
    Param p(text);
    p.exact_ = true;
    return p;
  }
  template <class T>
  static Param exact(const std::optional<T>& value) {
    return value ? exact(std::string_view(*value)) : Param();
  }

  enum class Kind { Null, Integer, Real, Text, OutOfRange };
  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return owns_ ? std::string_view(owned_) : text_; }
  // True for a text made by exact(): a NUL in it is bound, not refused.
  bool binds_nul() const { return exact_; }

 private:
  Kind kind_ = Kind::Null;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
  std::string owned_;
  bool owns_ = false;
  bool exact_ = false;
};

// The parameters of one statement, in order: a braced list `{a, b}` or a vector built at run
// time. It only refers to them.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Param> list) : items_(list.begin(), list.size()) {}
  Params(const std::vector<Param>& list) : items_(list) {}
  std::span<const Param> items() const { return items_; }

 private:
  std::span<const Param> items_;
};

namespace detail {
// Resets `stmt` and binds every parameter by position. The count must equal the statement's
// ("Wrong number of parameters passed to query. Got {}, needed {}"); a text holding NUL is
// refused ("nul byte found in provided data at position: {}") unless made by Param::exact.
// A text is copied by SQLite unless `texts` is Borrowed, which leaves SQLite pointing at the
// caller's text: only for a statement stepped and reset, its bindings cleared, while the
// parameters are alive (a ledger row's answer may be tens of megabytes).
enum class Texts : std::uint8_t { Copied, Borrowed };
std::expected<void, WorkspaceError> bind_parameters(sqlite3_stmt* stmt, Params params,
                                                    Texts texts = Texts::Copied);
}  // namespace detail

}  // namespace pelcro
