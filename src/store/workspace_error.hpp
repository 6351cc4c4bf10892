#pragma once
// The error of the store layer: opening the control database, every statement run against it,
// and the results reader of a done run. SQLite failures keep the wording users already know
// from the application's own tools, so they read the same whichever program reports them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/errors.hpp"

namespace pelcro {

// The storage class of a SQLite value, as the failure texts name it.
enum class SqlType { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text" or "Blob".
std::string_view sql_type_name(SqlType type);

// A failure of the SQLite layer. Which fields a kind fills is noted beside each kind; the
// others keep their defaults. `index` is absent where the fault has no column.
struct SqliteError {
  enum class Kind {
    Failure,                      // code (extended), message (SQLite's, when it gave one)
    SingleThreaded,               // -
    Conversion,                   // type, index, message (the conversion's own)
    IntegerOutOfRange,            // value, index
    Utf8,                         // message (the decoding fault), index
    NulByte,                      // value (byte position)
    InvalidParameterName,         // name
    InvalidPath,                  // name (the path)
    ExecuteReturnedResults,       // -
    QueryReturnedNoRows,          // -
    QueryReturnedMoreThanOneRow,  // -
    InvalidColumnIndex,           // value
    InvalidColumnName,            // name
    InvalidColumnType,            // type, index, name (the column's)
    ChangedRows,                  // value (rows changed)
    ToSqlConversion,              // message
    NotReadOnly,                  // -
    UnwindingPanic,               // -
    MultipleStatements,           // -
    InvalidParameterCount,        // value (got), needed
    SqlInput,                     // code, message, name (the statement text), value (byte offset)
    InvalidDatabaseIndex,         // value
  };

  Kind kind = Kind::Failure;
  int code = 0;
  std::optional<std::string> message{};
  std::optional<std::size_t> index{};
  std::int64_t value = 0;
  std::int64_t needed = 0;
  SqlType type = SqlType::Null;
  std::string name{};

  static SqliteError failure(int extended_code, std::optional<std::string> message);
  static SqliteError single_threaded();
  static SqliteError conversion(SqlType type, std::optional<std::size_t> index,
                                std::string message);
  static SqliteError integer_out_of_range(std::int64_t value, std::optional<std::size_t> index);
  static SqliteError utf8(std::string fault, std::optional<std::size_t> index);
  static SqliteError nul_byte(std::size_t position);
  static SqliteError invalid_parameter_name(std::string name);
  static SqliteError invalid_path(std::string path);
  static SqliteError execute_returned_results();
  static SqliteError query_returned_no_rows();
  static SqliteError query_returned_more_than_one_row();
  static SqliteError invalid_column_index(std::size_t index);
  static SqliteError invalid_column_name(std::string name);
  static SqliteError invalid_column_type(SqlType found, std::size_t index, std::string column_name);
  static SqliteError changed_rows(std::int64_t rows);
  static SqliteError to_sql_conversion(std::string message);
  static SqliteError not_read_only();
  static SqliteError unwinding_panic();
  static SqliteError multiple_statements();
  static SqliteError invalid_parameter_count(std::size_t got, std::size_t needed);
  static SqliteError sql_input(int extended_code, std::string message, std::string sql, int offset);
  static SqliteError invalid_database_index(std::size_t index);

  // The failure's text, e.g. "Query returned no rows" or
  // "Invalid column type Null at index: 3, name: started_at".
  std::string text() const;
};

// The text of the first UTF-8 fault in `bytes`, or none when they are well-formed:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_fault(std::string_view bytes);

class WorkspaceError {
 public:
  struct SchemaNewer {
    std::uint32_t found = 0;
    std::uint32_t understands = 0;
  };
  struct MachineListNewer {
    std::uint32_t found = 0;
    std::uint32_t understands = 0;
  };
  struct SchemaOlder {
    std::uint32_t found = 0;
    std::uint32_t reads = 0;
  };
  struct SchemaUnknown {
    std::int64_t found = 0;
  };
  struct ViewChanged {
    std::uint64_t generation = 0;
    std::uint64_t now = 0;
  };
  struct NotInterfaceKey {
    std::string key;
  };
  struct InterfaceStateTooLarge {
    std::string key;
    std::uint64_t bytes = 0;
    std::uint64_t most = 0;
  };
  struct Message {
    std::string sentence;
  };
  struct DuckDb {
    std::string text;
  };

  // The kinds, in their fixed order.
  using Detail =
      std::variant<SchemaNewer, MachineListNewer, SchemaOlder, SchemaUnknown, ViewChanged,
                   NotInterfaceKey, InterfaceStateTooLarge, Message, SqliteError, DuckDb, IoError>;

  // Any kind converts implicitly: `return std::unexpected(WorkspaceError(SqliteError::...))`,
  // or simply `std::unexpected(SqliteError::...)` where the result's error is a WorkspaceError.
  template <class T>
  requires std::is_constructible_v<Detail, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, WorkspaceError>)WorkspaceError(T&& detail)
      : detail_(std::forward<T>(detail)) {}

  static WorkspaceError message(std::string sentence) { return Message{std::move(sentence)}; }
  static WorkspaceError duckdb(std::string text) { return DuckDb{std::move(text)}; }

  const Detail& detail() const { return detail_; }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&detail_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(detail_);
  }
  const SqliteError* sqlite() const { return get_if<SqliteError>(); }

  // The text of the kind, without any prefix.
  std::string text() const;

 private:
  Detail detail_;
};

}  // namespace pelcro
