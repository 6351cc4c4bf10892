#pragma once
// Readers of the values the staging documents share: the JSON forms of an Instant and of a
// Decimal, maps ordered by key, and fields read by a named function rather than by `read`.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "common/expected.hpp"
#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro::staging {

// {"utc_micros": i64} (other members skipped) or [i64]; anything else is refused with
// "expected struct Instant".
std::expected<Instant, JsonError> read_instant(doc::Reader& r);
doc::Status read_instant_into(doc::Reader& r, Instant& out);
// null gives none; anything else as read_instant.
doc::Status read_optional_instant_into(doc::Reader& r, std::optional<Instant>& out);

// {"units": i128, "scale": u8} (other members skipped) or [units, scale] (an array of another
// length: "invalid length {n}, expected struct Decimal with 2 elements"); anything else is
// refused with "expected struct Decimal". The scale is taken as stored (no bound of 38).
std::expected<Decimal, JsonError> read_decimal_content(doc::Reader& r);
doc::Status read_decimal_into(doc::Reader& r, Decimal& out);
// null gives none; anything else as read_decimal_content.
doc::Status read_optional_decimal_into(doc::Reader& r, std::optional<Decimal>& out);

// "always" or "never", or the object form whose one member is named by the word and holds null.
// Another word is "unknown variant `{}`, expected `always` or `never`"; a value of another JSON
// type is refused as the wrong type.
std::expected<StagingChoice, JsonError> read_staging_choice(doc::Reader& r);
doc::Status read_staging_choice_into(doc::Reader& r, StagingChoice& out);

// null gives none; anything else is read by `Read(reader, value)`.
template <auto Read, class T>
doc::Status read_or_null(doc::Reader& r, std::optional<T>& out) {
  auto kind = r.peek();
  if (!kind) return forward_error(kind);
  if (*kind == doc::Reader::Kind::null) {
    out.reset();
    return r.read_unit();
  }
  T value{};
  if (auto s = Read(r, value); !s) return s;
  out = std::move(value);
  return {};
}

// A field whose value is read by `Read(reader, target)`.
template <auto Read, class T>
doc::Field field_with(std::string_view name, T& target,
                      doc::Presence presence = doc::Presence::required) {
  return doc::Field{name, presence,
                    doc::FunctionRef<doc::Status(doc::Reader&)>(
                        static_cast<void*>(&target), [](void* t, doc::Reader& r) -> doc::Status {
                          return Read(r, *static_cast<T*>(t));
                        })};
}

// A JSON object read as a map from its keys (a repeated key keeps the value given last); the
// map orders its keys by bytes, whatever the document's order.
template <class T>
doc::Status read_map(doc::Reader& r, std::map<std::string, T>& out) {
  out.clear();
  return r.read_object("a map", [&](std::string_view key) -> doc::Status {
    T value{};
    using doc::read;
    if (auto s = read(r, value); !s) return s;
    out.insert_or_assign(std::string(key), std::move(value));
    return {};
  });
}

// One T at the reader's position, read by its `read`.
template <class T>
std::expected<T, JsonError> read_one(doc::Reader& r) {
  T value{};
  using doc::read;
  if (auto s = read(r, value); !s) return forward_error(s);
  return value;
}

// The whole text as one T (only white space may follow it).
template <class T>
std::expected<T, JsonError> read_text_document(std::string_view text,
                                               doc::ReadOptions options = {}) {
  return doc::read_document(
      text, [](doc::Reader& r) { return read_one<T>(r); }, options);
}

}  // namespace pelcro::staging
