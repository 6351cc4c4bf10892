#pragma once
// The current row of a stepped statement, read by column position, and what a mapping
// function over it gives.
//
// A read that breaks its rule records the first failure in the row and later reads give
// defaults, so a mapper can read its columns in order without checking each one; the statement
// helpers then fail with that first failure. A mapper may also return
// std::expected<T, WorkspaceError> for checks of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/workspace_error.hpp"

struct sqlite3_stmt;
struct sqlite3_value;

namespace pelcro {

// The current row of a stepped statement, read by column position (0-based).
//
// Rules: a required read fails on NULL or another storage class with "Invalid column type
// {type} at index: {i}, name: {name}"; an unsigned read fails on an integer outside its range
// with "Integer {v} out of range at index {i}"; a text that is not UTF-8 fails with the
// decoding fault " at index {i}". The opt_ reads give none for NULL and apply the rule
// otherwise. After the first failure every read gives a default and records nothing more.
class Row {
 public:
  // Not copyable: a mapper takes `Row&`, so the failure it records is the helper's to see.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  std::int64_t i64(int column);
  std::optional<std::int64_t> opt_i64(int column);
  std::uint64_t u64(int column);
  std::optional<std::uint64_t> opt_u64(int column);
  std::uint32_t u32(int column);
  std::optional<std::uint32_t> opt_u32(int column);
  std::uint8_t u8(int column);
  std::optional<std::uint8_t> opt_u8(int column);
  // An INTEGER, true when it is not 0. A column that is true only when it equals 1 reads
  // i64(column) == 1 instead.
  bool flag(int column);
  std::optional<bool> opt_flag(int column);
  // A REAL or an INTEGER.
  double real(int column);
  std::optional<double> opt_real(int column);
  std::string text(int column);
  std::optional<std::string> opt_text(int column);
  // As text(), without copying: valid until the statement steps again or is reset.
  std::string_view text_view(int column);
  std::optional<std::string_view> opt_text_view(int column);

  // The column's value as a sentence quotes it, whatever failed before: an integer or a real
  // as SQLite writes it, a text in quotes (its first 200 characters, every character seen),
  // "NULL", or "a blob of {n} bytes".
  std::string shown_value(int column) const;

  bool is_null(int column) const;
  SqlType type(int column) const;  // Null for a column index out of range
  std::string_view name(int column) const;
  int column_count() const;

  // "Conversion error from type {type} at index: {i}, {message}", with the column's type,
  // for a value its mapper refuses.
  SqliteError conversion_error(int column, std::string message) const;
  // Records a failure of the mapper's own (kept only when none was recorded before).
  void fail(WorkspaceError error);

  bool ok() const { return !error_.has_value(); }
  const std::optional<WorkspaceError>& error() const { return error_; }

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The column's value when it is readable as `wanted`; null for NULL when `optional`, or after
  // recording the failure. Read through it, the value is looked up once for all its reads (the
  // control store's connections have no mutex, so an unprotected value serves).
  sqlite3_value* check(int column, SqlType wanted, bool optional);
  std::optional<std::int64_t> integer_in(int column, bool optional, std::int64_t lo,
                                         std::uint64_t hi);
  std::optional<double> real_in(int column, bool optional);
  std::optional<std::string_view> text_in(int column, bool optional);

  sqlite3_stmt* stmt_;
  std::optional<WorkspaceError> error_;
};

namespace detail {
template <class R>
struct Unwrap {
  using type = R;
  static constexpr bool is_expected = false;
};
template <class T>
struct Unwrap<std::expected<T, WorkspaceError>> {
  using type = T;
  static constexpr bool is_expected = true;
};
}  // namespace detail

// What a mapping function gives for one row (T, or the T of std::expected<T, WorkspaceError>).
template <class F>
using Mapped = typename detail::Unwrap<std::invoke_result_t<F&, Row&>>::type;

}  // namespace pelcro
