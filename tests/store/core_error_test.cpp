/*
 * Fixes the wording of the store's errors, from SQLite failures through workspace errors up to the
 * core error a caller sees, along with the faults found in malformed UTF-8. Lower errors convert
 * into higher ones and keep their text unchanged, so a message is worded at one level and passes
 * through the others. Most tests are tables of an error and its exact text. The UTF-8 cases are
 * shared by two tests, the second of which shifts each one behind a run of ASCII.
 */
#include "store/core_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"

namespace pelcro {
namespace {

// An error with the text it must show; the label names the case when the comparison fails.
struct TextCase {
  std::string label;
  CoreError error;
  std::string text;
};

TEST(CoreErrorText, EachKindShowsItsOwnTextWithoutPrefix) {
  // The text field carries just the source kind; the sentence around it is added when the error is
  // described. The same value is used for a source and a staging source error, which must read
  // alike.
  SourceError no_adapter;
  no_adapter.kind = SourceError::Kind::NoAdapter;
  no_adapter.text = "csv";
  const std::vector<TextCase> cases = {
      {"refusal keeps its period", CoreError::refusal("Nothing was served."),
       "Nothing was served."},
      {"refusal keeps typographic quotes",
       CoreError::refusal("“lst” is not a tool of this server; tools/list names them"),
       "“lst” is not a tool of this server; tools/list names them"},
      {"invalid", CoreError::invalid("a sentence"), "a sentence"},
      {"conflict", CoreError::conflict("another"), "another"},
      {"unavailable", CoreError::unavailable("a third"), "a third"},
      {"ambiguous hides its list", CoreError::ambiguous("which one", {"a", "b"}), "which one"},
      {"cancelled", CoreError::cancelled(), "cancelled"},
      {"staging cancelled", CoreError::staging_cancelled(), "cancelled; nothing was staged"},
      {"source", CoreError::source(no_adapter), "no adapter is registered for source kind `csv`"},
      {"staging source", CoreError::staging_source(no_adapter),
       "no adapter is registered for source kind `csv`"},
      {"duckdb", CoreError::duckdb("Catalog Error: Table x does not exist"),
       "Catalog Error: Table x does not exist"},
      {"workspace", CoreError(WorkspaceError::SchemaOlder{12, 34}),
       "this workspace is at schema version 12 and this version of pelcro reads 34; open it once "
       "with this version's plx or app, which upgrades it, and connect again"},
      {"sqlite through workspace", CoreError(SqliteError::query_returned_no_rows()),
       "Query returned no rows"},
      {"io with message", CoreError(IoError::with_message("/w is not a workspace")),
       "/w is not a workspace"},
      {"io from errno", CoreError(IoError::from_errno(2)),
       "No such file or directory (os error 2)"},
      {"json without position", CoreError(JsonError{"missing field `scale`", 0, 0}),
       "missing field `scale`"},
      {"json with position", CoreError(JsonError{"expected value", 3, 7}),
       "expected value at line 3 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_error(c.error), c.text) << c.label;
  }
}

TEST(CoreErrorText, OnlyRefusalIsARefusal) {
  EXPECT_TRUE(is_refusal(CoreError::refusal("no")));
  // Carries the same text as the refusal above, so the answer has to come from the kind and not
  // from the wording.
  EXPECT_FALSE(is_refusal(CoreError::invalid("no")));
  EXPECT_FALSE(is_refusal(CoreError(SqliteError::query_returned_no_rows())));
  EXPECT_FALSE(is_refusal(CoreError::cancelled()));
}

// Follows one failure up two levels, as store code does when it returns a lower error directly:
// SqliteError to WorkspaceError, then to CoreError.
TEST(CoreErrorText, StoreFailuresConvertIntoTheResultOfACaller) {
  auto read = []() -> std::expected<int, WorkspaceError> {
    // Relies on an implicit conversion from SqliteError to WorkspaceError. If that constructor
    // became explicit, this return would stop compiling, and so would the one below that turns a
    // WorkspaceError into a CoreError.
    return std::unexpected(SqliteError::query_returned_no_rows());
  };
  auto caller = [&]() -> std::expected<int, CoreError> {
    auto r = read();
    if (!r) return std::unexpected(r.error());
    return *r;
  };
  auto result = caller();
  ASSERT_FALSE(result);
  // The core error records that it came from the workspace layer; that SQLite caused it can be
  // told here only from the text.
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Workspace);
  EXPECT_EQ(describe_error(result.error()), "Query returned no rows");
}

// A case without a label, since the text itself identifies it.
struct WorkspaceCase {
  WorkspaceError error;
  std::string text;
};

// The two numbers in a case differ, so swapping the found and the supported version would change
// the text and fail.
TEST(WorkspaceErrorText, KindsFillTheirPlaceholdersInOrder) {
  // Some values are chosen to expose narrowing: 18446744073709551615 is the largest unsigned
  // 64-bit number and would print as -1 if it passed through a signed type, and 4294967296 would
  // become 0 in 32 bits. A schema version of 0 still counts as older, while -1 is reported as
  // unknown.
  const std::vector<WorkspaceCase> cases = {
      {WorkspaceError::SchemaNewer{35, 34},
       "this workspace was written by a newer version of pelcro (schema version 35; this version "
       "understands up to 34)"},
      {WorkspaceError::MachineListNewer{9, 4},
       "this machine's list of workspaces was written by a newer version of pelcro (schema "
       "version 9; this version understands up to 4)"},
      {WorkspaceError::SchemaOlder{0, 34},
       "this workspace is at schema version 0 and this version of pelcro reads 34; open it once "
       "with this version's plx or app, which upgrades it, and connect again"},
      {WorkspaceError::SchemaUnknown{-1},
       "the control store reports schema version -1, which no version of pelcro writes"},
      {WorkspaceError::SchemaUnknown{4294967296},
       "the control store reports schema version 4294967296, which no version of pelcro writes"},
      {WorkspaceError::ViewChanged{18446744073709551615ULL, 2},
       "the view has changed since this selection was made (generation 18446744073709551615, now "
       "2)"},
      {WorkspaceError::NotInterfaceKey{"Bad"},
       "`Bad` is not an interface-state key: use a lowercase letter, then up to 63 of a-z 0-9 _ . "
       "-"},
      {WorkspaceError::InterfaceStateTooLarge{"grid", 2000000, 1048576},
       "the interface state for `grid` is 2000000 bytes; the most that can be kept is 1048576"},
      {WorkspaceError::message("/w/runs/r1/results.duckdb does not exist"),
       "/w/runs/r1/results.duckdb does not exist"},
      {WorkspaceError::duckdb("IO Error: Cannot open file"), "IO Error: Cannot open file"},
      {IoError::from_errno(13), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// Pairs a SQLite error, built directly through its factory, with its text, so wordings can be
// checked without provoking the failure in a database.
struct SqliteCase {
  SqliteError error;
  std::string text;
};

TEST(SqliteErrorText, EachFailureHasItsFixedWording) {
  // An absent index drops the "at index" part, as with 256 and the incomplete sequence; a
  // conversion error without one loses its whole prefix and shows just its message. A failure
  // without a message falls back to its code: 1555 is 6 × 256 + 19, an extended form of SQLite's
  // code 19, whose text is "constraint failed". The code given to sql_input does not appear in the
  // text.
  const std::vector<SqliteCase> cases = {
      {SqliteError::failure(5, "database is locked"), "database is locked"},
      {SqliteError::failure(1555, std::nullopt), "Error code 1555: constraint failed"},
      {SqliteError::single_threaded(),
       "SQLite was compiled or configured for single-threaded use only"},
      {SqliteError::conversion(SqlType::Text, 0, "“x” is not a row identity"),
       "Conversion error from type Text at index: 0, “x” is not a row identity"},
      {SqliteError::conversion(SqlType::Text, std::nullopt, "bad"), "bad"},
      {SqliteError::integer_out_of_range(-1, 3), "Integer -1 out of range at index 3"},
      {SqliteError::integer_out_of_range(256, std::nullopt), "Integer 256 out of range"},
      {SqliteError::utf8("invalid utf-8 sequence of 1 bytes from index 2", 4),
       "invalid utf-8 sequence of 1 bytes from index 2 at index 4"},
      {SqliteError::utf8("incomplete utf-8 byte sequence from index 0", std::nullopt),
       "incomplete utf-8 byte sequence from index 0"},
      {SqliteError::nul_byte(3), "nul byte found in provided data at position: 3"},
      {SqliteError::invalid_parameter_name(":x"), "Invalid parameter name: :x"},
      {SqliteError::invalid_path("/x"), "Invalid path: /x"},
      {SqliteError::execute_returned_results(),
       "Execute returned results - did you mean to call query?"},
      {SqliteError::query_returned_no_rows(), "Query returned no rows"},
      {SqliteError::query_returned_more_than_one_row(), "Query returned more than one row"},
      {SqliteError::invalid_column_index(9), "Invalid column index: 9"},
      {SqliteError::invalid_column_name("nope"), "Invalid column name: nope"},
      {SqliteError::invalid_column_type(SqlType::Null, 3, "started_at"),
       "Invalid column type Null at index: 3, name: started_at"},
      {SqliteError::invalid_column_type(SqlType::Real, 0, "x"),
       "Invalid column type Real at index: 0, name: x"},
      {SqliteError::invalid_column_type(SqlType::Blob, 1, "y"),
       "Invalid column type Blob at index: 1, name: y"},
      {SqliteError::changed_rows(0), "Query changed 0 rows"},
      {SqliteError::to_sql_conversion("out of range integral type conversion attempted"),
       "out of range integral type conversion attempted"},
      {SqliteError::not_read_only(), "Query is not read-only"},
      {SqliteError::unwinding_panic(), "unwinding panic"},
      {SqliteError::multiple_statements(), "Multiple statements provided"},
      {SqliteError::invalid_parameter_count(1, 2),
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {SqliteError::sql_input(1, "near \"SELEC\": syntax error", "SELEC 1", 0),
       "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {SqliteError::invalid_database_index(2), "Invalid database index: 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

struct Utf8Case {
  std::string bytes;
  // Absent when the bytes are well-formed.
  std::optional<std::string> fault;
};

// The length in a fault counts the bytes that fitted before the sequence broke. In x E2 82 A, the
// lead at index 1 and one continuation fit and A does not, so 2 bytes are bad from index 1. After
// E0 the byte 80 is not allowed at all, so just the lead is bad. A sequence that is cut off by the
// end of the input, with nothing wrong so far, is reported as incomplete instead.
std::vector<Utf8Case> utf8_cases() {
  // Some literals are split because a hex escape takes in all the hex digits that follow: without
  // the break, the A or the 0 would become part of the escape. In the case with two runs of
  // digits, 8 digits, 2 bytes of one character and 8 more digits put the bad byte at index 18.
  return {
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xE2\x80\x9C\xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"x\xE2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98"
       "A",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      // Past runs of ASCII longer than a word, the index still counts every byte.
      {"0123456789abcdef\xFF", "invalid utf-8 sequence of 1 bytes from index 16"},
      {"0123456789\xC3", "incomplete utf-8 byte sequence from index 10"},
      {"01234567\xC3\xA9"
       "01234567"
       "\x80",
       "invalid utf-8 sequence of 1 bytes from index 18"},
      {std::string(64, 'a'), std::nullopt},
  };
}

TEST(Utf8Fault, ReportsTheFirstFaultAndTheLengthOfItsBadSequence) {
  for (const auto& c : utf8_cases()) EXPECT_EQ(utf8_fault(c.bytes), c.fault) << c.bytes;
}

// ASCII is passed over many bytes at a time: behind a run of every length up to past two
// strides, each sequence gives the same fault, its index moved by the run, and is_utf8 agrees.
TEST(Utf8Fault, TheFaultIsTheSameBehindAnyRunOfAscii) {
  // The byte index is the last thing in a fault's text, so whatever follows this marker is the
  // number to shift.
  constexpr std::string_view kFrom = "from index ";
  for (const auto& c : utf8_cases()) {
    // Starts at 1 because the test above covers the cases with nothing in front. Going through
    // consecutive lengths places the fault at changing offsets within a stride, including across
    // its boundary.
    for (std::size_t run = 1; run <= 136; ++run) {
      // Copied anew for each run, so the shift starts from the table's index and does not add up
      // from one length to the next.
      std::optional<std::string> fault = c.fault;
      if (fault) {
        const std::size_t at = fault->find(kFrom) + kFrom.size();
        // Keeps the text up to the number and adds the run to it: "from index 2" behind 5 letters
        // becomes "from index 7". The length of the bad sequence stands before the marker and is
        // left as it was.
        fault = fault->substr(0, at) + std::to_string(std::stoul(fault->substr(at)) + run);
      }
      const std::string bytes = std::string(run, 'a') + c.bytes;
      EXPECT_EQ(utf8_fault(bytes), fault) << run << " before " << c.bytes;
      // The yes-or-no check must agree with the one that describes the fault: true exactly where
      // no fault is expected.
      EXPECT_EQ(text::is_utf8(bytes), !fault) << run << " before " << c.bytes;
    }
  }
}

}  // namespace
}  // namespace pelcro
