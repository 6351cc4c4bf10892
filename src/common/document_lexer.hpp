#pragma once
// The text of a document as JSON tokens, every fault placed where the stored documents' readers
// have always placed it: "here" is the last byte read, "ahead" the byte about to be read; lines
// are 1-based and columns count bytes.
#include "common/document_messages.hpp"
#include "common/document_numbers.hpp"
#include "common/int128.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelcro::doc {

class Lexer {
 public:
  explicit Lexer(std::string_view text = {}) : text_(text) {}

  std::size_t pos() const { return pos_; }
  // Steps over the byte the lexer stands at (a bracket, a brace, a comma).
  void advance() { ++pos_; }
  // Stands at the next byte that is not white space and gives it, or -1 at the end of the text.
  int skip_ws();

  // --- positions
  JsonError at(std::size_t index, std::string_view description) const;
  std::unexpected<JsonError> here(std::string_view description) const;
  std::unexpected<JsonError> ahead(std::string_view description) const;
  // The fault placed where the lexer stands, when it has no position yet.
  JsonError located(JsonError e) const;
  // A fault without a position raised inside an object or array: the reader first looks for the
  // container's end (consuming a "}" or "]", or a "," and the white space after it) and then
  // places the fault where it stands.
  JsonError placed_in_object(JsonError e);
  JsonError placed_in_array(JsonError e);

  // --- tokens, each from the byte the lexer stands at
  // "null", "true" or "false", the first byte already known to be word's.
  Status literal(std::string_view word);
  // A string from its opening quote: a view into the text when it holds no escape, else
  // *scratch. With scratch null the string is only checked and skipped, its escapes' surrogates
  // and its UTF-8 unchecked: a skipped string is only walked to its closing quote.
  std::expected<std::string_view, JsonError> string(std::string* scratch);
  // A number from "-" or its first digit; one being skipped is only checked for its form.
  std::expected<Number, JsonError> number(bool skipping);
  // An integer read by its digits alone, optional "-", within 128 bits, which is how an i128 is
  // read: anything else there is "invalid number", a longer one "number out of range".
  std::expected<Int128, JsonError> i128();
  // The ":" after a member's key.
  Status colon();
  // "invalid type: {found}, expected {expected}" at a value starting with byte c: a scalar is read
  // first (the fault placed after it) and a container left unread (the fault placed before it).
  std::unexpected<JsonError> invalid_type_at(int c, std::string_view expected);

  // --- inside an array or object, after its bracket
  // Stands at the next element; false at "]".
  std::expected<bool, JsonError> next_element(bool& first);
  // The "]" once the elements wanted were read; another element is "trailing characters".
  Status end_array();
  // The next member's key, none at "}"; a key with escapes is decoded into scratch. The key's ":"
  // is left for colon().
  std::expected<std::optional<std::string_view>, JsonError> next_key(bool& first,
                                                                     std::string& scratch);
  // The "}" after the last member.
  Status end_object();

  // Skips the value starting with byte c without recursion: at most `room` arrays and objects may
  // be open inside it at once (one more is "recursion limit exceeded").
  Status skip_value(int c, std::size_t room);

 private:
  Status ident(std::string_view rest);
  std::expected<std::uint32_t, JsonError> hex4();
  Status unicode_escape(std::string* out, bool validate);
  Status skip_scalar(int c);
  Status skip_key();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace pelcro::doc
