#pragma once
// The one way the program writes JSON as text: compact, object keys in sorted order,
// strings escaped only where JSON requires it (control characters as \b \t \n \f \r or
// \u00xx with lowercase digits), every other character as itself, and invalid UTF-8 replaced
// rather than thrown on (text read from databases is not always valid). An integer beyond 64 bits
// read from a stored document (common/json_value.hpp) is written as its digits. Tool results,
// protocol replies, fingerprints, digests and the ledger's columns are written in this form.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/function_ref.hpp"

namespace pelcro {

std::string compact_json(const nlohmann::json& value);

// The text as a JSON string in this form: quoted, escaped, invalid UTF-8 replaced.
std::string compact_json_string(std::string_view text);
// The same, appended to `out`: for a writer putting an answer's text together piece by piece.
void append_json_string(std::string_view text, std::string& out);

// An object written in this form member by member into `out`, for a writer putting an answer's
// text together itself: each key (a plain name, which needs no escape) is given in sorted
// order, and its value appended to what key() returns.
//
//   ObjectText object(out);
//   append_json_string(name, object.key("name"));
//   object.key("rows") += fmt::format_int(rows).c_str();
//   object.close();
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view name);
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  std::string_view last_{};
  bool first_ = true;
};

// The unsigned integer as this form writes it, appended to `out`.
void append_json_number(std::uint64_t value, std::string& out);

// A prefix of a text and what this form writes for it, escaped, without the quotes.
struct WrittenPrefix {
  std::size_t bytes = 0;    // of the text
  std::size_t written = 0;  // at most, of its written form
};

// The longest prefix of the text that ends between two characters and whose written form
// takes at most `bound` bytes: an escape is taken whole or not at all. A byte of invalid UTF-8
// counts the three bytes of the U+FFFD that replaces it, which is never less than it takes.
WrittenPrefix written_prefix(std::string_view text, std::size_t bound);

// The most one text read from a run's results file (a cell, a name in it) takes in an answer,
// written without its quotes: 64 KiB. Such a text is the one kind an answer shows cut, with the
// mark that says so; every other text is served whole, within the bound of the whole answer.
inline constexpr std::size_t kValueTextBound = 65'536;
// The most an answer's compact text may take, whichever process wrote it: 128 MiB. The largest
// sound answers (open_break of an item of 200,000 members) take about 91 MB; past the bound a
// call is not served and nothing of it is stored, and a text written in pieces stops being read
// once it passes it.
inline constexpr std::size_t kAnswerTextBound = 134'217'728;
// What ends a cut text: "…", counted inside the bound.
inline constexpr std::string_view kTextCutMark = "\u2026";

// The one function that cuts a text an answer serves, so every cut is found by its name: it
// decides where the text ends, its longest prefix that ends between two characters and, with
// kTextCutMark after it, takes at most `bound` written, and appends the mark. For a text known
// to be longer than the bound (or a prefix of one); a bound below the mark's three bytes is read
// as three. cut_text and append_cut_json_string below only call it for a text past the bound.
std::string cut_with_mark(std::string_view text, std::size_t bound);
// The text whole when its written form takes at most `bound` bytes; else cut_with_mark.
std::string cut_text(std::string_view text, std::size_t bound = kValueTextBound);
// Whether cut_text would keep the text whole.
bool text_within(std::string_view text, std::size_t bound = kValueTextBound);
// cut_text(text, bound) as a JSON string in this form, appended to `out` (a text within the
// bound is not copied first): a results cell a writer puts into an answer's text itself.
void append_cut_json_string(std::string_view text, std::string& out,
                            std::size_t bound = kValueTextBound);

// Where most of a value's written text lies, for saying what made it too long: the member or
// element taking the most of it, and within that, while one takes more than half of what holds
// it, the member or element that does. Its path (`a.b[2].c`, each key shown at most 200
// characters) and the bytes it takes written; a written part's mark counts as `part_size`
// bytes, the part it stands for. A value without members or elements gives an empty path.
struct LargestPart {
  std::string path;
  std::size_t bytes = 0;
};
LargestPart largest_part(const nlohmann::json& value, std::size_t part_size = 0);

// Hands compact_json_string(text) to `write` in pieces of at most a few dozen KiB, so that a
// text of tens of megabytes is never held twice; false as soon as `write` gives false.
bool write_json_string(std::string_view text, FunctionRef<bool(std::string_view)> write);

// A value compact_json writes as this text, unchanged: a part of a message already written in
// this form (a tool's answer, written once for its reply and its ledger row), placed in the
// message without being read back. Only compact_json knows it; nothing else should read it.
nlohmann::json written_json(std::string_view text);
// The value compact_json writes as one NUL byte, which no other text it writes holds: the place
// of a part of an answer written apart (common/pieced_text.hpp), put in by whoever writes the
// answer's text.
nlohmann::json written_part_mark();
bool is_written_part_mark(const nlohmann::json& value);

// The text of such a value; none for any other value. For a caller that keeps an answer's tree
// beside its text, and reads a written part back into it.
std::optional<std::string_view> written_json_text(const nlohmann::json& value);

}  // namespace pelcro
