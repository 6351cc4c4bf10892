#pragma once
// A lexer for the DuckDB dialect, as its scanner reads a text: white space and comments
// (nested block comments included) between tokens; strings with '' inside, E'' strings with
// backslash escapes, dollar-quoted strings; quoted identifiers with "" inside. It never fails:
// an unterminated string or comment runs to the end of the text, for the parser to report.
//
// It serves what the parser's interface does not give: how deep the brackets nest, where the
// last token of a statement ends, and the leading words of a statement that is not a query.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelcro::ask {

struct SqlToken {
  enum class Kind { Word, QuotedIdentifier, String, Number, Parameter, Symbol };
  Kind kind = Kind::Symbol;
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the token's last byte
};

class SqlTokenizer {
 public:
  explicit SqlTokenizer(std::string_view text) : text_(text) {}
  // The next token; none at the end of the text.
  std::optional<SqlToken> next();

 private:
  void skip_space_and_comments();
  std::size_t end_of_quoted(std::size_t from, char quote, bool backslash_escapes) const;

  std::string_view text_;
  std::size_t at_ = 0;
};

// True when ( [ and { outside strings, identifiers and comments nest deeper than `limit`.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// The text up to the end of its last token other than ";": what remains of a statement once
// the semicolons, white space and comments after it are cut.
std::string_view through_last_token(std::string_view text);

// The first PIVOT (or PIVOT_WIDER) keyword outside strings, identifiers and comments, as the
// text writes it from that keyword to the end of its bracket, its statement or the text; and
// how many statements the text holds between its semicolons. None without such a keyword.
struct WrittenPivot {
  std::uint64_t statements = 0;
  std::string_view text;
};
std::optional<WrittenPivot> written_pivot(std::string_view text);

// The kind of a statement that is not a query, from its leading words (a leading WITH clause
// skipped): CREATE OR REPLACE TEMP VIEW v … is "CREATE VIEW", DROP TABLE IF EXISTS t is
// "DROP TABLE", INSERT OVERWRITE … is "INSERT OVERWRITE"; "STATEMENT" when no word remains.
std::string statement_kind(std::string_view text);

}  // namespace pelcro::ask
