/*
 * Scans SQL text once, front to back, and answers small questions about its shape without parsing
 * it. The tokenizer keeps the text and a byte offset: next() skips blanks and comments, picks a
 * token by its first bytes and moves the offset to its end. Each free function runs a fresh
 * tokenizer from the start, so a bracket, semicolon or keyword inside a string or comment does not
 * mislead it. Tokens are byte ranges and text results are views, so both need the caller's text to
 * stay alive.
 */
#include "ask/sql_tokens.hpp"

#include <array>

namespace pelcro::ask {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one Word. The unsigned copy
// matters where char is signed: there such a byte is negative and the comparison would fail.
bool is_letter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '$'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace

void SqlTokenizer::skip_space_and_comments() {
  const std::size_t n = text_.size();
  // Loops because blanks and comments can follow each other in any order; it leaves at_ on a
  // token's first byte or at the end of the text.
  while (at_ < n) {
    if (is_space(text_[at_])) {
      ++at_;
    } else if (text_.substr(at_, 2) == "--") {
      while (at_ < n && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    } else if (text_.substr(at_, 2) == "/*") {
      // Block comments nest, as in DuckDB's scanner.
      std::size_t depth = 0;
      while (at_ < n) {
        if (text_.substr(at_, 2) == "/*") {
          ++depth;
          at_ += 2;
        } else if (text_.substr(at_, 2) == "*/") {
          at_ += 2;
          if (--depth == 0) break;
        } else {
          ++at_;
        }
      }
    } else {
      return;
    }
  }
}

// `from` is the index of the opening quote; the result is one past the closing quote, or the
// text's length when none closes it.
std::size_t SqlTokenizer::end_of_quoted(std::size_t from, char quote,
                                        bool backslash_escapes) const {
  const std::size_t n = text_.size();
  std::size_t i = from + 1;
  while (i < n) {
    const char c = text_[i];
    if (backslash_escapes && c == '\\') {
      // This may step one past n when the backslash is the last byte; the loop then ends and n is
      // returned.
      i += 2;
    } else if (c == quote) {
      // A doubled quote is content. In 'it''s' the quotes at 3 and 4 are skipped as a pair and the
      // one at 6 closes, giving 7.
      if (i + 1 < n && text_[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return n;
}

std::optional<SqlToken> SqlTokenizer::next() {
  skip_space_and_comments();
  const std::size_t n = text_.size();
  if (at_ >= n) return std::nullopt;
  const std::size_t begin = at_;
  const char c = text_[at_];
  const char following = at_ + 1 < n ? text_[at_ + 1] : '\0';
  // Every token is made here, so at_ moves together with the range handed out. Each end lies past
  // begin, so repeated calls always reach the end of the text.
  auto token = [&](SqlToken::Kind kind, std::size_t end) {
    at_ = end < n ? end : n;
    return SqlToken{kind, begin, at_};
  };

  // The string prefixes are tried before the plain word; otherwise E'a\'b' would give a Word E and
  // then a string closed at the escaped quote.
  if (is_letter(c)) {
    // E'…' takes backslash escapes; B'…', X'…', N'…' and U&'…' are strings like '…'.
    if ((c == 'E' || c == 'e') && following == '\'') {
      return token(SqlToken::Kind::String, end_of_quoted(at_ + 1, '\'', true));
    }
    if (is_one_of(c, "BbXxNn") && following == '\'') {
      return token(SqlToken::Kind::String, end_of_quoted(at_ + 1, '\'', false));
    }
    if ((c == 'U' || c == 'u') && following == '&' && at_ + 2 < n &&
        (text_[at_ + 2] == '\'' || text_[at_ + 2] == '"')) {
      const char quote = text_[at_ + 2];
      return token(quote == '"' ? SqlToken::Kind::QuotedIdentifier : SqlToken::Kind::String,
                   end_of_quoted(at_ + 2, quote, false));
    }
    std::size_t end = at_ + 1;
    while (end < n && is_word_char(text_[end])) ++end;
    return token(SqlToken::Kind::Word, end);
  }
  if (c == '\'') return token(SqlToken::Kind::String, end_of_quoted(at_, '\'', false));
  if (c == '"') return token(SqlToken::Kind::QuotedIdentifier, end_of_quoted(at_, '"', false));
  if (c == '$') {
    if (is_digit(following)) {
      std::size_t end = at_ + 1;
      while (end < n && is_digit(text_[end])) ++end;
      return token(SqlToken::Kind::Parameter, end);
    }
    // $tag$ … $tag$, the tag empty or a name that does not start with a digit.
    std::size_t tag_end = at_ + 1;
    // For $$ the loop does not run and tag_end already stands on the second dollar sign, which
    // makes an empty tag.
    if (tag_end < n && is_letter(text_[tag_end])) {
      while (tag_end < n && (is_letter(text_[tag_end]) || is_digit(text_[tag_end]))) ++tag_end;
    }
    if (tag_end < n && text_[tag_end] == '$') {
      const std::string_view delimiter = text_.substr(at_, tag_end + 1 - at_);
      // Only the same delimiter closes the string: in $a$ x $b$ y $a$ the $b$ is content.
      const std::size_t close = text_.find(delimiter, tag_end + 1);
      return token(SqlToken::Kind::String,
                   close == std::string_view::npos ? n : close + delimiter.size());
    }
    // A dollar sign that opens neither a number nor a tag stands alone, so $name gives the Symbol
    // $ and then the Word name.
    return token(SqlToken::Kind::Symbol, at_ + 1);
  }
  if (is_digit(c) || (c == '.' && is_digit(following))) {
    std::size_t end = at_ + 1;
    while (end < n) {
      const char d = text_[end];
      // A sign belongs to the number only between an e and a digit: 1e-5 is one token, while 1-5
      // is three.
      const bool sign_of_exponent = (d == '+' || d == '-') && is_one_of(text_[end - 1], "eE") &&
                                    end + 1 < n && is_digit(text_[end + 1]);
      if (!(is_digit(d) || is_letter(d) || d == '.' || sign_of_exponent)) break;
      ++end;
    }
    return token(SqlToken::Kind::Number, end);
  }
  if (c == '?') return token(SqlToken::Kind::Parameter, at_ + 1);
  // Operators are not joined: "::" comes out as two Symbols of one byte each.
  return token(SqlToken::Kind::Symbol, at_ + 1);
}

// Returns as soon as the limit is passed, without reading the rest. With limit 2, "((1))" is false
// and "(((" is true at its third bracket. Kinds of bracket are not matched, and a closer with
// nothing open is ignored, which keeps the unsigned depth from wrapping.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  SqlTokenizer tokens(text);
  std::size_t depth = 0;
  while (auto token = tokens.next()) {
    if (token->kind != SqlToken::Kind::Symbol) continue;
    const char c = text[token->begin];
    if (c == '(' || c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string_view through_last_token(std::string_view text) {
  SqlTokenizer tokens(text);
  std::size_t end = 0;
  while (auto token = tokens.next()) {
    // A semicolon does not move the end itself, but a later token does, so "a; b;" keeps the one
    // in the middle and gives "a; b". A text without tokens gives an empty view.
    if (token->kind == SqlToken::Kind::Symbol && text[token->begin] == ';') continue;
    end = token->end;
  }
  return text.substr(0, end);
}

std::optional<WrittenPivot> written_pivot(std::string_view text) {
  auto is_pivot = [&](const SqlToken& token) {
    std::string word(text.substr(token.begin, token.end - token.begin));
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return word == "PIVOT" || word == "PIVOT_WIDER";
  };
  SqlTokenizer tokens(text);
  WrittenPivot pivot;
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  bool ended = false;
  std::size_t depth = 0;
  std::size_t pivot_depth = 0;
  bool in_statement = false;
  // The walk goes on after the keyword's range has ended, because the statements are counted to
  // the end of the text.
  while (auto token = tokens.next()) {
    const char c = text[token->begin];
    const bool symbol = token->kind == SqlToken::Kind::Symbol;
    if (symbol && c == ';') {
      in_statement = false;
      if (begin) ended = true;
      continue;
    }
    // Counted at a statement's first token, so empty ones add nothing: "a;;b;" holds two.
    if (!in_statement) ++pivot.statements;
    in_statement = true;
    if (symbol && (c == '(' || c == '[' || c == '{')) {
      ++depth;
    } else if (symbol && (c == ')' || c == ']' || c == '}') && depth > 0) {
      // The depth is compared before it falls. In "(PIVOT f(x))" the keyword sits at depth 1: the
      // inner closer comes at depth 2 and is passed over, the outer one comes at 1 and ends the
      // range. Setting `ended` before the end is updated keeps that closer out of the text.
      if (depth-- == pivot_depth && begin) ended = true;
    }
    if (!begin && token->kind == SqlToken::Kind::Word && is_pivot(*token)) {
      begin = token->begin;
      pivot_depth = depth;
    }
    if (begin && !ended) end = token->end;
  }
  if (!begin) return std::nullopt;
  pivot.text = text.substr(*begin, end - *begin);
  return pivot;
}

namespace {

// The statement's tokens one at a time, each upper-cased (ASCII letters only).
class Words {
 public:
  // Reads the first token at once, so peek() and at() are usable from the start; an empty peek()
  // means the text is used up.
  explicit Words(std::string_view text) : text_(text), tokens_(text) { advance(); }

  const std::optional<std::string>& peek() const { return current_; }
  bool at(std::string_view word) const { return current_ && *current_ == word; }
  void advance() {
    current_.reset();
    if (auto token = tokens_.next()) {
      std::string word;
      for (char c : text_.substr(token->begin, token->end - token->begin)) {
        word += ascii_upper(c);
      }
      current_ = std::move(word);
    }
  }
  // Skips a bracketed group that starts here; false when none starts here.
  bool skip_group() {
    // Counts round brackets until the first one closes and stops after it; an unclosed group uses
    // up the text and still returns true.
    if (!at("(")) return false;
    std::size_t depth = 0;
    while (current_) {
      if (at("(")) ++depth;
      if (at(")") && --depth == 0) {
        advance();
        return true;
      }
      advance();
    }
    return true;
  }

 private:
  std::string_view text_;
  SqlTokenizer tokens_;
  std::optional<std::string> current_;
};

// WITH [RECURSIVE] name [(columns)] [USING KEY (columns)] AS [NOT] [MATERIALIZED] (query), …
void skip_with_clause(Words& words) {
  // Each optional part is stepped over if present. Where the text leaves this shape the function
  // just returns, and the caller reads the kind from the token it stopped at.
  if (!words.at("WITH")) return;
  words.advance();
  if (words.at("RECURSIVE")) words.advance();
  while (words.peek()) {
    words.advance();  // the name
    words.skip_group();
    if (words.at("USING")) {
      words.advance();
      if (words.at("KEY")) words.advance();
      words.skip_group();
    }
    if (!words.at("AS")) return;
    words.advance();
    if (words.at("NOT")) words.advance();
    if (words.at("MATERIALIZED")) words.advance();
    if (!words.skip_group()) return;
    // No comma means the list is over and the main statement starts here.
    if (!words.at(",")) return;
    words.advance();
  }
}

bool is_skipped(const std::string& word) {
  static constexpr std::array<std::string_view, 8> kSkipped = {
      "OR", "IF", "NOT", "TEMP", "EXISTS", "REPLACE", "EXTERNAL", "TEMPORARY"};
  for (std::string_view skipped : kSkipped) {
    if (word == skipped) return true;
  }
  return false;
}

std::optional<std::string> next_significant(Words& words) {
  while (words.peek() && is_skipped(*words.peek())) words.advance();
  // Copied before advancing, since peek() refers to the member that advance() resets.
  std::optional<std::string> word = words.peek();
  if (word) words.advance();
  return word;
}

}  // namespace

std::string statement_kind(std::string_view text) {
  Words words(text);
  skip_with_clause(words);
  std::optional<std::string> kind = next_significant(words);
  if (!kind) return "STATEMENT";
  // These verbs say little without their object, so the next word that is not skipped is added:
  // "alter table if exists t" gives "ALTER TABLE", a lone "drop" gives "DROP".
  if (*kind == "DROP" || *kind == "ALTER" || *kind == "CACHE" || *kind == "CREATE" ||
      *kind == "UNCACHE") {
    if (auto object = next_significant(words)) return *kind + " " + *object;
    return *kind;
  }
  if (*kind == "INSERT") {
    if (auto next = next_significant(words); next && *next == "OVERWRITE") {
      return "INSERT OVERWRITE";
    }
  }
  return *kind;
}

}  // namespace pelcro::ask
