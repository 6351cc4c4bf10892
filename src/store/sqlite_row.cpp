/*
 * Turns the cells of a statement's current row into C++ values, with the checks each type needs.
 * The typed readers go through check(), which tests the index and the storage class, and then
 * integer_in(), real_in() or text_in() adds its own test. The first failure stays in error_ and
 * makes later typed reads return defaults, so a default means something only while ok() holds.
 * shown_value(), type() and name() ignore that state and can still describe a cell after a
 * failure.
 */
#include "store/sqlite_row.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <utility>

#include "common/text.hpp"

namespace pelcro {

namespace {

SqlType sql_type_of(int type) {
  switch (type) {
    case SQLITE_INTEGER: return SqlType::Integer;
    case SQLITE_FLOAT: return SqlType::Real;
    case SQLITE_TEXT: return SqlType::Text;
    case SQLITE_BLOB: return SqlType::Blob;
    default: return SqlType::Null;
  }
}

// As bounds these two exclude nothing: every stored integer lies between them.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// An integer already checked against U's range, in U.
template <class U>
std::optional<U> as(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<U>(*v);
}

}  // namespace

// A null result has three causes: an earlier failure, a failure recorded now, or a permitted NULL.
// Only error_ tells them apart.
sqlite3_value* Row::check(int column, SqlType wanted, bool optional) {
  if (error_) return nullptr;
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    // The error takes an unsigned index, so a negative column is reported as 0.
    error_ = SqliteError::invalid_column_index(static_cast<std::size_t>(column < 0 ? 0 : column));
    return nullptr;
  }
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const SqlType found = sql_type_of(sqlite3_value_type(value));
  if (found == SqlType::Null && optional) return nullptr;
  // An INTEGER cell also serves a REAL read, so a stored 3 reads as 3.0. The reverse is refused,
  // and a text such as "12" is not converted to a number.
  const bool accepted = found == wanted || (wanted == SqlType::Real && found == SqlType::Integer);
  if (!accepted) {
    error_ = SqliteError::invalid_column_type(found, static_cast<std::size_t>(column),
                                              std::string(name(column)));
    return nullptr;
  }
  return value;
}

std::optional<std::int64_t> Row::integer_in(int column, bool optional, std::int64_t lo,
                                            std::uint64_t hi) {
  sqlite3_value* value = check(column, SqlType::Integer, optional);
  if (value == nullptr) return std::nullopt;
  const std::int64_t v = sqlite3_value_int64(value);
  // The sign is tested before the cast, because a negative number turns huge as unsigned. For u8
  // the bounds are 0 and 255: 255 passes, 256 exceeds hi and -1 falls below lo.
  if (v < lo || (v >= 0 && static_cast<std::uint64_t>(v) > hi)) {
    error_ = SqliteError::integer_out_of_range(v, static_cast<std::size_t>(column));
    return std::nullopt;
  }
  return v;
}

std::int64_t Row::i64(int column) { return integer_in(column, false, kMin64, kMax64).value_or(0); }
// None stands for NULL but also for a failed read, so ok() must be consulted before treating it as
// NULL.
std::optional<std::int64_t> Row::opt_i64(int column) {
  return integer_in(column, true, kMin64, kMax64);
}
std::uint64_t Row::u64(int column) {
  return as<std::uint64_t>(integer_in(column, false, 0, kMax64)).value_or(0);
}
std::optional<std::uint64_t> Row::opt_u64(int column) {
  return as<std::uint64_t>(integer_in(column, true, 0, kMax64));
}
std::uint32_t Row::u32(int column) {
  return as<std::uint32_t>(integer_in(column, false, 0, UINT32_MAX)).value_or(0);
}
std::optional<std::uint32_t> Row::opt_u32(int column) {
  return as<std::uint32_t>(integer_in(column, true, 0, UINT32_MAX));
}
std::uint8_t Row::u8(int column) {
  return as<std::uint8_t>(integer_in(column, false, 0, UINT8_MAX)).value_or(0);
}
std::optional<std::uint8_t> Row::opt_u8(int column) {
  return as<std::uint8_t>(integer_in(column, true, 0, UINT8_MAX));
}
// Any nonzero integer is true, 2 and -1 included. A failed read gives 0 and so false.
bool Row::flag(int column) { return i64(column) != 0; }
std::optional<bool> Row::opt_flag(int column) {
  auto v = opt_i64(column);
  if (!v) return std::nullopt;
  return *v != 0;
}

double Row::real(int column) { return real_in(column, false).value_or(0.0); }

std::optional<double> Row::opt_real(int column) { return real_in(column, true); }

std::optional<double> Row::real_in(int column, bool optional) {
  sqlite3_value* value = check(column, SqlType::Real, optional);
  if (value == nullptr) return std::nullopt;
  return sqlite3_value_double(value);
}

std::optional<std::string_view> Row::text_in(int column, bool optional) {
  sqlite3_value* value = check(column, SqlType::Text, optional);
  if (value == nullptr) return std::nullopt;
  // The text is asked for before its length, so that the byte count belongs to the UTF-8 form.
  // Using that count also keeps any NUL inside the text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int bytes = sqlite3_value_bytes(value);
  const std::string_view view(data == nullptr ? "" : data, static_cast<std::size_t>(bytes));
  // Most cells are ASCII: only the others need the decoder's walk.
  if (text::ascii_end(view, 0) == view.size()) return view;
  if (auto fault = utf8_fault(view)) {
    error_ = SqliteError::utf8(std::move(*fault), static_cast<std::size_t>(column));
    return std::nullopt;
  }
  return view;
}

std::string Row::text(int column) { return std::string(text_in(column, false).value_or("")); }
std::string_view Row::text_view(int column) { return text_in(column, false).value_or(""); }
std::optional<std::string_view> Row::opt_text_view(int column) { return text_in(column, true); }
std::optional<std::string> Row::opt_text(int column) {
  auto v = text_in(column, true);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::string Row::shown_value(int column) const {
  constexpr std::size_t kShownCharacters = 200;
  // The type is read before any text is requested, since SQLite leaves a cell's type undefined
  // after converting it.
  switch (type(column)) {
    case SqlType::Null: return "NULL";
    case SqlType::Blob:
      return fmt::format("a blob of {} bytes", sqlite3_column_bytes(stmt_, column));
    case SqlType::Integer:
    case SqlType::Real: {
      // SQLite's own text of the number: 1e300 reads "1.0e+300", as the application would show it.
      const auto* digits = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      return digits == nullptr ? "NULL" : std::string(digits);
    }
    case SqlType::Text: break;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Invalid UTF-8 is repaired here rather than refused, because this text may be describing the
  // very cell that failed.
  const std::string whole = text::sanitize_utf8(std::string_view(
      data == nullptr ? "" : data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))));
  const std::string_view kept = text::cut_code_points(whole, kShownCharacters);
  // The ellipsis depends on whether the cut dropped anything: 200 characters appear whole, 201 end
  // in "…".
  return fmt::format("“{}{}”", text::visible_text(kept), kept.size() < whole.size() ? "…" : "");
}

bool Row::is_null(int column) const { return type(column) == SqlType::Null; }

SqlType Row::type(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) return SqlType::Null;
  return sql_type_of(sqlite3_column_type(stmt_, column));
}

std::string_view Row::name(int column) const {
  // The name stays in SQLite's memory, so a caller that keeps it must copy it, as check() does.
  const char* n = sqlite3_column_name(stmt_, column);
  return n == nullptr ? std::string_view() : std::string_view(n);
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

SqliteError Row::conversion_error(int column, std::string message) const {
  // This only builds the error. The mapper must return it or hand it to fail() for the read to
  // count as failed.
  return SqliteError::conversion(type(column), static_cast<std::size_t>(column < 0 ? 0 : column),
                                 std::move(message));
}

void Row::fail(WorkspaceError error) {
  // Keeping the first failure matters because later ones may only result from the defaults it
  // caused.
  if (!error_) error_ = std::move(error);
}

}  // namespace pelcro
