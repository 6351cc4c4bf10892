#pragma once
// The rows of a DuckDB result read by column position into plain values, chunk by chunk, so a
// large result is never held whole. The rules and the failure texts are those of the control
// store's SQLite rows, so a reader of either database fails alike:
//
//   - an integer read takes a column of any integer type (TINYINT … HUGEINT, UTINYINT …
//     UHUGEINT) whose value fits the width asked for; a value that does not fit fails with
//     "Integer {} out of range at index {}" (an unsigned read never wraps a negative value);
//   - a required read of a NULL, or of a column of another type, fails with
//     "Invalid column type {} at index: {}, name: {}" (the type found, such as Null, Text or
//     Double; the 0-based column index; the result's column name);
//   - the opt_ reads give none for NULL and apply the same rules otherwise.
//
// The first failure is kept in the row; later reads give defaults and record nothing more, so a
// mapper reads its columns in order and the caller checks once.
//
//   auto result = prepared.stream();
//   auto read = for_each_row(*result, [&](DuckDbRow& row) {
//     Member m{row.i64(0), row.u8(1), row.opt_text(2)};
//     if (row.ok()) members.push_back(std::move(m));
//   });
//   if (!read) return forward_error(read);
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/duckdb_chunk.hpp"
#include "common/duckdb_result.hpp"
#include "common/function_ref.hpp"
#include "common/int128.hpp"

namespace pelcro {

// "Null", "Boolean", "TinyInt", … "BigInt", "HugeInt", "UTinyInt" … "UHugeInt", "Float",
// "Double", "Decimal", "Text", "Blob", "Date", "Timestamp" …: how the failure texts name a
// DuckDB type.
std::string_view duckdb_type_name(duckdb_type type);

// "Invalid column type {type} at index: {index}, name: {name}".
DuckDbError invalid_column_type(duckdb_type found, std::uint64_t index, std::string_view name);
// "Query returned no rows", for a statement that must give a row and gave none.
DuckDbError query_returned_no_rows();

// No bound on the texts a row gives.
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

class DuckDbRow {
 public:
  DuckDbRow(const DuckDbRow&) = delete;
  DuckDbRow& operator=(const DuckDbRow&) = delete;

  std::int64_t i64(std::uint64_t column);
  std::optional<std::int64_t> opt_i64(std::uint64_t column);
  std::int32_t i32(std::uint64_t column);
  std::optional<std::int32_t> opt_i32(std::uint64_t column);
  std::uint64_t u64(std::uint64_t column);
  std::optional<std::uint64_t> opt_u64(std::uint64_t column);
  std::uint32_t u32(std::uint64_t column);
  std::optional<std::uint32_t> opt_u32(std::uint64_t column);
  std::uint16_t u16(std::uint64_t column);
  std::optional<std::uint16_t> opt_u16(std::uint64_t column);
  std::uint8_t u8(std::uint64_t column);
  std::optional<std::uint8_t> opt_u8(std::uint64_t column);
  Int128 i128(std::uint64_t column);
  std::optional<Int128> opt_i128(std::uint64_t column);
  // A BOOLEAN.
  bool boolean(std::uint64_t column);
  std::optional<bool> opt_boolean(std::uint64_t column);
  // A VARCHAR, cut as cut_text does (common/compact_json.hpp) to the text bound the rows are
  // read with.
  std::string text(std::uint64_t column);
  std::optional<std::string> opt_text(std::uint64_t column);

  bool is_null(std::uint64_t column) const;
  std::uint64_t column_count() const { return columns_.size(); }
  // The column as the chunk holds it, for reads these rules do not cover.
  const DuckDbColumn& column(std::uint64_t index) const { return columns_[index]; }
  std::uint64_t index() const { return row_; }

  bool ok() const { return !error_.has_value(); }
  const std::optional<DuckDbError>& error() const { return error_; }
  // Records a failure of the caller's own (kept only when none was recorded before).
  void fail(DuckDbError error);
  // No row after this one is fetched, and the read ends without a failure.
  void stop() { stopped_ = true; }

 private:
  friend std::expected<void, DuckDbError> for_each_row(DuckDbResult&, FunctionRef<void(DuckDbRow&)>,
                                                       std::size_t);
  friend std::expected<void, DuckDbError> first_row(DuckDbResult&, FunctionRef<void(DuckDbRow&)>,
                                                    std::size_t);
  static std::expected<void, DuckDbError> visit(DuckDbResult& result,
                                                FunctionRef<void(DuckDbRow&)> visit,
                                                bool first_only, std::size_t text_bound);
  DuckDbRow(DuckDbResult& result, std::span<const DuckDbColumn> columns, std::uint64_t row,
            std::size_t text_bound)
      : result_(result), columns_(columns), row_(row), text_bound_(text_bound) {}
  std::string bounded(std::string_view text) const;

  // The column's integer value when it is one that fits [lo, hi]; none for NULL when
  // `optional`, or after recording the failure.
  std::optional<Int128> integer_in(std::uint64_t column, bool optional, Int128 lo, Int128 hi);
  // True when the column holds a non-null value of type `wanted`.
  bool check(std::uint64_t column, duckdb_type wanted, bool optional);
  void fail_type(std::uint64_t column);

  DuckDbResult& result_;
  std::span<const DuckDbColumn> columns_;
  std::uint64_t row_;
  std::size_t text_bound_;
  std::optional<DuckDbError> error_;
  bool stopped_ = false;
};

// Hands every row of `result` to `visit`, in order, fetching one chunk at a time. Fails with the
// first failure: DuckDB's while fetching, or a read of the row's rules (after `visit` returns).
// Each text read is cut to `text_bound` written bytes.
std::expected<void, DuckDbError> for_each_row(DuckDbResult& result,
                                              FunctionRef<void(DuckDbRow&)> visit,
                                              std::size_t text_bound = kWholeText);

// `visit` on the first row only (later rows are not fetched); "Query returned no rows" when
// the result has none.
std::expected<void, DuckDbError> first_row(DuckDbResult& result,
                                           FunctionRef<void(DuckDbRow&)> visit,
                                           std::size_t text_bound = kWholeText);

}  // namespace pelcro
