#pragma once
// The pull reader of stored JSON documents: a Reader reads one value at a time, either from
// document text or from an already parsed Value (a "buffered" reader, used for the members set
// aside while an internally tagged object's tag was sought). Typed record readers are written
// once against Reader and work on both sources.
#include "common/document_lexer.hpp"
#include "common/document_messages.hpp"
#include "common/document_numbers.hpp"
#include "common/document_value.hpp"
#include "common/errors.hpp"
#include "common/expected.hpp"
#include "common/function_ref.hpp"
#include "common/int128.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelcro::doc {

using pelcro::FunctionRef;

inline constexpr std::size_t kMaxDepth = 128;

// How the value of a member that a record does not declare is skipped.
enum class UndeclaredDepth : std::uint8_t {
  limited,    // its arrays and objects count against ReadOptions::depth, as declared ones do
  unlimited,  // skipped at any depth, iteratively (a value nested a million deep costs no stack)
};

// The forms a record (read_struct, read_tagged) may take in a document.
enum class RecordForm : std::uint8_t {
  by_name_or_position,  // an object by field name, or an array of the fields in declared order
  by_name,              // an object only: an array is "invalid type: sequence, expected struct X"
};

// How one document is read, e.g. ReadOptions{.depth = 127, .undeclared =
// UndeclaredDepth::unlimited, .records = RecordForm::by_name} for a run's record.
struct ReadOptions {
  // The most arrays and objects open at once, the outermost counted; one more is refused with
  // "recursion limit exceeded" at its bracket. Values kept for later (a buffered member) count too.
  std::size_t depth = kMaxDepth;
  UndeclaredDepth undeclared = UndeclaredDepth::limited;
  // Its records' forms; a value of a type whose own rules differ is read by
  // Reader::read_with_records.
  RecordForm records = RecordForm::by_name_or_position;
  // The most bytes a member's key may take; a longer one is refused with "key longer than {}
  // bytes" at its closing quote. A document whose keys reach an answer as they stand bounds them.
  std::size_t key_bound = std::numeric_limits<std::size_t>::max();
};

class Reader;

// How a record's field may be left out.
enum class Presence : std::uint8_t {
  required,   // absent from an object: "missing field"; absent from an array: "invalid length"
  optional,   // absent from an object: left as is (none); an array must still hold it
  defaulted,  // absent from an object or from the end of an array: left as is (its default)
};

// What a record does with a member of another name.
enum class Unknown : std::uint8_t { skip, refuse };

// What a record's array form does with elements past its fields.
enum class Surplus : std::uint8_t {
  trailing,  // refused as read_tuple refuses them ("trailing characters" in text)
  counted,   // the array's whole length is refused: "invalid length {all}, expected struct X with
             // {n} elements", for a type whose own rules take exactly its fields
};

// One field of a record read by Reader::read_struct; it reads the member's value into its own
// target. Build fields inside the read_struct call: a Field refers to its callable, not a copy.
struct Field {
  std::string_view name;
  Presence presence = Presence::required;
  FunctionRef<Status(Reader&)> read;
};

// The fields of a record that has none, such as a unit variant's body.
inline constexpr std::span<const Field> kNoFields{};

// ---------------------------------------------------------------------------------------------
// The reader. Text readers give every fault a line and a column; a fault raised without a
// position by a callback (missing_field(...), a fault of a buffered reader, ...) takes the
// position of the innermost object or array of the text that it passes through, and
// read_document places any that is left where reading stopped. Buffered readers give no
// positions of their own.

class Reader {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  explicit Reader(std::string_view text, ReadOptions options = {});
  // A buffered reader over a parsed value (which must outlive the reader), its records read in
  // the forms given.
  explicit Reader(const Value& value, RecordForm records = RecordForm::by_name_or_position);
  explicit Reader(Value&&, RecordForm = RecordForm::by_name_or_position) = delete;

  bool buffered() const { return value_mode_; }
  // The value about to be read, when buffered (else null).
  const Value* pending() const { return value_mode_ ? next_ : nullptr; }

  // The kind of the next value, without reading it. Fails at the end of input
  // ("EOF while parsing a value") or on a byte that starts no value ("expected value").
  std::expected<Kind, JsonError> peek();

  // Scalars. Expectations as the faults name them: "a boolean", "a string", "u8" ... "i64", "i128".
  std::expected<bool, JsonError> read_bool();
  std::expected<std::string, JsonError> read_string();
  std::expected<std::uint8_t, JsonError> read_u8();
  std::expected<std::uint16_t, JsonError> read_u16();
  std::expected<std::uint32_t, JsonError> read_u32();
  std::expected<std::uint64_t, JsonError> read_u64();
  std::expected<std::int8_t, JsonError> read_i8();
  std::expected<std::int16_t, JsonError> read_i16();
  std::expected<std::int32_t, JsonError> read_i32();
  std::expected<std::int64_t, JsonError> read_i64();
  // An integer written without fraction or exponent, optional "-", within 128 bits
  // (beyond: "number out of range"; not an integer there: "invalid number").
  std::expected<Int128, JsonError> read_i128();
  // Any number, its text kept (a view into the document text or the buffered value).
  std::expected<Number, JsonError> read_number();
  // null (buffered: also an empty object), else "invalid type: ..., expected {expecting}".
  Status read_unit(std::string_view expecting = "unit");
  // null gives none; anything else is read by `read`.
  template <class F>
  auto read_optional(F&& read)
      -> std::expected<std::optional<typename std::invoke_result_t<F&>::value_type>, JsonError>;

  // Skips one value of any kind (nesting still limited).
  Status skip();
  // Skips the value of a member the record does not declare, limited as ReadOptions::undeclared
  // says (read_struct does this for every such member).
  Status skip_undeclared();
  // Reads one value of any kind into a tree.
  std::expected<Value, JsonError> read_value();
  // Reads one value of any kind as read_value does, failing where and as it would, but keeps
  // nothing of it.
  Status check_value();

  // Containers. A callback that leaves its value (or element) unread has it skipped.
  // An object of any keys; `member` is called once per member, the reader standing at its value.
  Status read_object(std::string_view expecting, FunctionRef<Status(std::string_view key)> member);
  // An array of any length ("a sequence" for a list); `element` is called per element.
  Status read_array(std::string_view expecting, FunctionRef<Status(std::size_t index)> element);
  // An array of exactly n elements, e.g. ("an array of length 32", 32) or ("a tuple of size 2", 2):
  // fewer give "invalid length {k}, expected {expecting}"; more give "trailing characters" in text
  // and "invalid length {all}, expected {n} elements in sequence" when buffered.
  Status read_tuple(std::string_view expecting, std::size_t n,
                    FunctionRef<Status(std::size_t index)> element);

  // A record ("struct Gap"): an object by field name, or, where the document's records may take
  // it, an array of the fields in order ("invalid length {k}, expected struct Gap with 4 elements"
  // when it ends too soon; a longer one is refused as `surplus` says). In an object
  // a repeated field is "duplicate field", the first absent required field in declared order is
  // "missing field", and other members are skipped (Unknown::refuse: "unknown field").
  Status read_struct(std::string_view expecting, std::span<const Field> fields,
                     Unknown unknown = Unknown::skip, Surplus surplus = Surplus::trailing);
  Status read_struct(std::string_view expecting, std::initializer_list<Field> fields,
                     Unknown unknown = Unknown::skip, Surplus surplus = Surplus::trailing) {
    return read_struct(expecting, std::span<const Field>(fields.begin(), fields.size()), unknown,
                       surplus);
  }

  // A variant name (a tag's value): a string among `variants` ("unknown variant" otherwise);
  // buffered, also its index as an integer ("variant index 0 <= i < N"). Else "invalid type: ...,
  // expected variant identifier".
  std::expected<std::size_t, JsonError> read_variant(std::span<const std::string_view> variants);

  // An internally tagged object: {"<tag>": "<variant>", ...members} with the tag anywhere, or,
  // where the document's records may take it, the array form ["<variant>", ...members]. `body`
  // gets the variant and a buffered reader standing at the members without the tag (an object,
  // or an array of the elements after the tag), its records in the document's forms; it
  // typically calls body.read_struct("struct variant X::Y", ...). Refuses other values with
  // "invalid type: ..., expected {expecting}" (e.g. "internally tagged enum Attestation").
  Status read_tagged(std::string_view tag, std::string_view expecting,
                     std::span<const std::string_view> variants,
                     FunctionRef<Status(std::size_t variant, Reader& body)> body);

  // An externally tagged enumeration: "<variant>" (has_payload false) or {"<variant>": payload}
  // (has_payload true, the reader standing at the payload; left unread, it is skipped). Anything
  // else is "expected value" (buffered: "invalid type: ..., expected string or map", or
  // "invalid value: map, expected map with a single key").
  Status read_enum(std::span<const std::string_view> variants,
                   FunctionRef<Status(std::size_t variant, bool has_payload)> variant);
  // An enumeration without data: "<variant>" or {"<variant>": null}; gives the variant's index.
  std::expected<std::size_t, JsonError> read_unit_enum(std::span<const std::string_view> variants);

  // Reads one value by `read` with records in the forms given, then goes back to the document's:
  // a value of a type whose own rules take other forms than the document around it.
  Status read_with_records(RecordForm records, FunctionRef<Status()> read);

  // After the document's value: only white space may follow ("trailing characters").
  Status finish();
  // The error with the reader's current position when it has none (text readers only).
  JsonError located(JsonError e) const;

 private:
  friend struct ReaderAccess;

  // text mode
  Lexer lex_;
  ReadOptions options_;
  std::size_t depth_ = 0;
  bool colon_pending_ = false;  // a member's key was read; its ":" not yet
  bool value_pending_ = false;  // a member's or element's value has not been read yet
  // value mode (options_.records holds for both modes)
  bool value_mode_ = false;
  const Value* next_ = nullptr;
  std::size_t hide_ = static_cast<std::size_t>(-1);  // member hidden / elements skipped at the root
};

// ---------------------------------------------------------------------------------------------
// Typed reading for doc::field: read(Reader&, T&) for the basic types; a record type supplies its
// own `Status read(doc::Reader&, T&)` in its namespace.

Status read(Reader& r, bool& out);
Status read(Reader& r, std::string& out);
Status read(Reader& r, std::uint8_t& out);
Status read(Reader& r, std::uint16_t& out);
Status read(Reader& r, std::uint32_t& out);
Status read(Reader& r, std::uint64_t& out);
Status read(Reader& r, std::int8_t& out);
Status read(Reader& r, std::int16_t& out);
Status read(Reader& r, std::int32_t& out);
Status read(Reader& r, std::int64_t& out);
Status read(Reader& r, Int128& out);
Status read(Reader& r, Value& out);

template <class T>
Status read(Reader& r, std::optional<T>& out);
template <class T>
Status read(Reader& r, std::vector<T>& out);

template <class T>
Status read(Reader& r, std::optional<T>& out) {
  auto k = r.peek();
  if (!k) return forward_error(k);
  if (*k == Reader::Kind::null) {
    out.reset();
    return r.read_unit();
  }
  T v{};
  if (auto s = read(r, v); !s) return s;
  out = std::move(v);
  return {};
}

template <class T>
Status read(Reader& r, std::vector<T>& out) {
  out.clear();
  return r.read_array("a sequence", [&](std::size_t) -> Status {
    T v{};
    if (auto s = read(r, v); !s) return s;
    out.push_back(std::move(v));
    return {};
  });
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field read into `target` by read(Reader&, T&); std::optional targets are Presence::optional.
template <class T>
Field field(std::string_view name, T& target,
            Presence presence = is_optional<T>::value ? Presence::optional : Presence::required) {
  return Field{
      name, presence,
      FunctionRef<Status(Reader&)>(static_cast<void*>(&target), [](void* t, Reader& r) -> Status {
        return read(r, *static_cast<T*>(t));
      })};
}

// Reads `out` by read(Reader&, T&) with records in the forms given, whatever the document's: the
// reader of a field whose type keeps its own forms wherever it stands, e.g.
// field_with<read_in_form<RecordForm::by_name_or_position, WindowReport>>("report", out.report).
template <RecordForm Records, class T>
Status read_in_form(Reader& r, T& out) {
  return r.read_with_records(Records, [&]() -> Status { return read(r, out); });
}

// ---------------------------------------------------------------------------------------------

template <class F>
auto Reader::read_optional(F&& read_some)
    -> std::expected<std::optional<typename std::invoke_result_t<F&>::value_type>, JsonError> {
  using T = typename std::invoke_result_t<F&>::value_type;
  auto k = peek();
  if (!k) return forward_error(k);
  if (*k == Kind::null) {
    if (auto s = read_unit(); !s) return forward_error(s);
    return std::optional<T>{};
  }
  auto v = read_some();
  if (!v) return forward_error(v);
  return std::optional<T>(std::move(*v));
}

// Reads a whole document: `read` reads its one value, then only white space may follow.
// A fault still without a position gets the position where reading stopped.
template <class F>
auto read_document(std::string_view text, F&& read_one, ReadOptions options = {})
    -> std::invoke_result_t<F&, Reader&> {
  Reader r(text, options);
  auto out = read_one(r);
  if (!out) return std::unexpected(r.located(std::move(out.error())));
  if (auto s = r.finish(); !s) return forward_error(s);
  return out;
}

// Parses a whole document into a tree.
std::expected<Value, JsonError> parse_value(std::string_view text, ReadOptions options = {});
// Whether parse_value would read the document: the same fault where it fails, no tree built.
Status check_value(std::string_view text, ReadOptions options = {});

}  // namespace pelcro::doc
