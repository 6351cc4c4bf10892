/*
 * Builds the store layer's errors and turns them into the sentences users read. Each SqliteError
 * factory fills just the fields its kind uses, and text() later reads those same fields back by
 * kind, so the two must agree on what a shared field such as `value` or `name` means. A
 * WorkspaceError holds one kind of fault in a variant and picks the wording by visiting it,
 * handing SQLite failures on to SqliteError::text(). The UTF-8 check stands apart: it yields the
 * fault as text, in the form SqliteError::utf8 takes as its message.
 */
#include "store/workspace_error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "common/text.hpp"

namespace pelcro {

std::string_view sql_type_name(SqlType type) {
  switch (type) {
    case SqlType::Null: return "Null";
    case SqlType::Integer: return "Integer";
    case SqlType::Real: return "Real";
    case SqlType::Text: return "Text";
    case SqlType::Blob: return "Blob";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; every named type
  // returns inside the switch.
  return "Null";
}

namespace {

// "{base} at index {i}" where the fault has a column, else the base alone.
std::string at_index(std::string base, const std::optional<std::size_t>& index) {
  // Column 0 is a real column, so absence is tested on the optional and not on the number: index 0
  // gives "... at index 0".
  if (!index) return base;
  return fmt::format("{} at index {}", base, *index);
}

}  // namespace

// An absent message stays absent instead of becoming an empty string, because text() falls back to
// SQLite's own wording for the code only when there is none.
SqliteError SqliteError::failure(int extended_code, std::optional<std::string> message) {
  return {.kind = Kind::Failure, .code = extended_code, .message = std::move(message)};
}
SqliteError SqliteError::single_threaded() { return {.kind = Kind::SingleThreaded}; }
SqliteError SqliteError::conversion(SqlType type, std::optional<std::size_t> index,
                                    std::string message) {
  // Designated initialisers must follow the order in which the struct declares its fields, here
  // message, index, type, whatever the order of the parameters. Reordering the fields of
  // SqliteError stops these factories compiling.
  return {.kind = Kind::Conversion, .message = std::move(message), .index = index, .type = type};
}
SqliteError SqliteError::integer_out_of_range(std::int64_t value,
                                              std::optional<std::size_t> index) {
  return {.kind = Kind::IntegerOutOfRange, .index = index, .value = value};
}
SqliteError SqliteError::utf8(std::string fault, std::optional<std::size_t> index) {
  return {.kind = Kind::Utf8, .message = std::move(fault), .index = index};
}
SqliteError SqliteError::nul_byte(std::size_t position) {
  return {.kind = Kind::NulByte, .value = static_cast<std::int64_t>(position)};
}
SqliteError SqliteError::invalid_parameter_name(std::string name) {
  return {.kind = Kind::InvalidParameterName, .name = std::move(name)};
}
SqliteError SqliteError::invalid_path(std::string path) {
  return {.kind = Kind::InvalidPath, .name = std::move(path)};
}
SqliteError SqliteError::execute_returned_results() {
  return {.kind = Kind::ExecuteReturnedResults};
}
SqliteError SqliteError::query_returned_no_rows() { return {.kind = Kind::QueryReturnedNoRows}; }
SqliteError SqliteError::query_returned_more_than_one_row() {
  return {.kind = Kind::QueryReturnedMoreThanOneRow};
}
SqliteError SqliteError::invalid_column_index(std::size_t index) {
  // The index goes in `value`, not in `index`: text() prints it as the subject of the sentence and
  // not as the place of some other fault.
  return {.kind = Kind::InvalidColumnIndex, .value = static_cast<std::int64_t>(index)};
}
SqliteError SqliteError::invalid_column_name(std::string name) {
  return {.kind = Kind::InvalidColumnName, .name = std::move(name)};
}
SqliteError SqliteError::invalid_column_type(SqlType found, std::size_t index,
                                             std::string column_name) {
  return {.kind = Kind::InvalidColumnType,
          .index = index,
          .type = found,
          .name = std::move(column_name)};
}
SqliteError SqliteError::changed_rows(std::int64_t rows) {
  return {.kind = Kind::ChangedRows, .value = rows};
}
SqliteError SqliteError::to_sql_conversion(std::string message) {
  return {.kind = Kind::ToSqlConversion, .message = std::move(message)};
}
SqliteError SqliteError::not_read_only() { return {.kind = Kind::NotReadOnly}; }
SqliteError SqliteError::unwinding_panic() { return {.kind = Kind::UnwindingPanic}; }
SqliteError SqliteError::multiple_statements() { return {.kind = Kind::MultipleStatements}; }
SqliteError SqliteError::invalid_parameter_count(std::size_t got, std::size_t needed) {
  return {.kind = Kind::InvalidParameterCount,
          .value = static_cast<std::int64_t>(got),
          .needed = static_cast<std::int64_t>(needed)};
}
SqliteError SqliteError::sql_input(int extended_code, std::string message, std::string sql,
                                   int offset) {
  // The statement text travels in `name` and its byte offset in `value`. The code is kept for
  // callers that inspect the error, since text() does not print it for this kind.
  return {.kind = Kind::SqlInput,
          .code = extended_code,
          .message = std::move(message),
          .value = offset,
          .name = std::move(sql)};
}
SqliteError SqliteError::invalid_database_index(std::size_t index) {
  return {.kind = Kind::InvalidDatabaseIndex, .value = static_cast<std::int64_t>(index)};
}

// Switches on the kind and formats the fields its factory filled. A field the kind does not use
// still holds its default, so reading one here would print a plausible but meaningless 0 or empty
// string.
std::string SqliteError::text() const {
  const std::string msg = message.value_or("");
  switch (kind) {
    case Kind::Failure:
      // A message that is present wins even when empty; the code is then left out of the text
      // altogether.
      if (message) return *message;
      return fmt::format("Error code {}: {}", code, sqlite3_errstr(code));
    case Kind::SingleThreaded:
      return "SQLite was compiled or configured for single-threaded use only";
    case Kind::Conversion:
      // Without a column the conversion's own message stands alone and the type is dropped too.
      // With type Text, index 2 and message "bad date" the result is "Conversion error from type
      // Text at index: 2, bad date".
      if (!index) return msg;
      return fmt::format("Conversion error from type {} at index: {}, {}", sql_type_name(type),
                         *index, msg);
    case Kind::IntegerOutOfRange:
      return at_index(fmt::format("Integer {} out of range", value), index);
    case Kind::Utf8: return at_index(msg, index);
    case Kind::NulByte:
      return fmt::format("nul byte found in provided data at position: {}", value);
    case Kind::InvalidParameterName: return fmt::format("Invalid parameter name: {}", name);
    case Kind::InvalidPath: return fmt::format("Invalid path: {}", name);
    case Kind::ExecuteReturnedResults:
      return "Execute returned results - did you mean to call query?";
    case Kind::QueryReturnedNoRows: return "Query returned no rows";
    case Kind::QueryReturnedMoreThanOneRow: return "Query returned more than one row";
    case Kind::InvalidColumnIndex: return fmt::format("Invalid column index: {}", value);
    case Kind::InvalidColumnName: return fmt::format("Invalid column name: {}", name);
    case Kind::InvalidColumnType:
      // The factory always sets the index, so the 0 appears only for an error built by hand
      // without one.
      return fmt::format("Invalid column type {} at index: {}, name: {}", sql_type_name(type),
                         index.value_or(0), name);
    case Kind::ChangedRows: return fmt::format("Query changed {} rows", value);
    case Kind::ToSqlConversion: return msg;
    case Kind::NotReadOnly: return "Query is not read-only";
    case Kind::UnwindingPanic: return "unwinding panic";
    case Kind::MultipleStatements: return "Multiple statements provided";
    case Kind::InvalidParameterCount:
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", value,
                         needed);
    case Kind::SqlInput: return fmt::format("{} in {} at offset {}", msg, name, value);
    case Kind::InvalidDatabaseIndex: return fmt::format("Invalid database index: {}", value);
  }
  return msg;
}

// Walks the bytes one sequence at a time, skipping ASCII runs, and returns at the first fault. `i`
// stays on the lead byte until the whole sequence has passed, and both message lambdas capture it
// by reference, so the reported index is where the bad sequence starts, not the byte that broke
// it.
std::optional<std::string> utf8_fault(std::string_view bytes) {
  // The same fault, and the same length of the bad sequence, that a strict decoder following
  // Unicode's "maximal subpart" rule reports.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto invalid = [&](std::size_t len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
  };
  auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while ((i = text::ascii_end(bytes, i)) < n) {
    const unsigned char b = s[i];
    std::size_t width = 0;
    // The lead byte fixes the length. 0x80 to 0xBF cannot start a sequence, 0xC0 and 0xC1 could
    // only begin overlong forms, and 0xF5 upwards would pass U+10FFFF, so these fall through to a
    // one-byte fault. An ASCII byte would fall through as well, which is why the loop must stop
    // only on non-ASCII bytes.
    if (b >= 0xC2 && b <= 0xDF) width = 2;
    else if (b >= 0xE0 && b <= 0xEF) width = 3;
    else if (b >= 0xF0 && b <= 0xF4) width = 4;
    else return invalid(1);
    // Must come before the read of s[i + 1], which would otherwise run past the end when the lead
    // byte is the last one.
    if (i + 1 >= n) return incomplete();
    const unsigned char c1 = s[i + 1];
    bool second_ok = false;
    switch (width) {
      case 2: second_ok = continuation(c1); break;
      case 3:
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F would encode a surrogate. ED A0 80 is therefore refused at its second byte, as a
        // fault of 1 byte.
        second_ok = (b == 0xE0)   ? (c1 >= 0xA0 && c1 <= 0xBF)
                    : (b == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                  : continuation(c1);
        break;
      default:
        // The same narrowing for four bytes: after 0xF0 a second byte below 0x90 is overlong, and
        // after 0xF4 one above 0x8F lies beyond U+10FFFF.
        second_ok = (b == 0xF0)   ? (c1 >= 0x90 && c1 <= 0xBF)
                    : (b == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                  : continuation(c1);
        break;
    }
    // Judged before the later bytes are looked for, so a lone E0 80 at the end of the input is
    // invalid, not incomplete.
    if (!second_ok) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      // The k bytes already accepted are the length of the fault. E2 82 41 fails at k = 2 and
      // reports 2 bytes from index 0, while E2 82 with nothing after it is incomplete.
      if (!continuation(s[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

// The visitor has one overload for each alternative and no catch-all, so a new kind added to
// Detail needs its own sentence here before this compiles, unless it converts to a kind already
// handled.
std::string WorkspaceError::text() const {
  struct Visitor {
    std::string operator()(const SchemaNewer& e) const {
      return fmt::format(
          "this workspace was written by a newer version of pelcro (schema version {}; this "
          "version understands up to {})",
          e.found, e.understands);
    }
    std::string operator()(const MachineListNewer& e) const {
      return fmt::format(
          "this machine's list of workspaces was written by a newer version of pelcro (schema "
          "version {}; this version understands up to {})",
          e.found, e.understands);
    }
    std::string operator()(const SchemaOlder& e) const {
      return fmt::format(
          "this workspace is at schema version {} and this version of pelcro reads {}; open it "
          "once with this version's plx or app, which upgrades it, and connect again",
          e.found, e.reads);
    }
    std::string operator()(const SchemaUnknown& e) const {
      return fmt::format(
          "the control store reports schema version {}, which no version of pelcro writes",
          e.found);
    }
    std::string operator()(const ViewChanged& e) const {
      return fmt::format(
          "the view has changed since this selection was made (generation {}, now {})",
          e.generation, e.now);
    }
    // The sentence spells out the key rule, at most 64 characters in all, but the check itself is
    // not made here; the two have to be changed together.
    std::string operator()(const NotInterfaceKey& e) const {
      return fmt::format(
          "`{}` is not an interface-state key: use a lowercase letter, then up to 63 of a-z 0-9 "
          "_ . -",
          e.key);
    }
    std::string operator()(const InterfaceStateTooLarge& e) const {
      return fmt::format(
          "the interface state for `{}` is {} bytes; the most that can be kept is {}", e.key,
          e.bytes, e.most);
    }
    // This kind and the ones below already carry finished wording, which passes through with no
    // prefix added.
    std::string operator()(const Message& e) const { return e.sentence; }
    std::string operator()(const SqliteError& e) const { return e.text(); }
    std::string operator()(const DuckDb& e) const { return e.text; }
    std::string operator()(const IoError& e) const { return e.text(); }
  };
  return std::visit(Visitor{}, detail_);
}

}  // namespace pelcro
