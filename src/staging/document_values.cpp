/*
 * Reads instants, decimals and staging choices for the other staging documents. Each value has an
 * `_into` form that returns a status, the shape field_with and read_or_null need, and a form that
 * returns the value itself. The `_into` readers assign their target only after the whole value has
 * been read.
 */
#include "staging/document_values.hpp"
#include "common/expected.hpp"

#include <utility>

namespace pelcro::staging {

doc::Status read_instant_into(doc::Reader& r, Instant& out) {
  std::int64_t micros = 0;
  if (auto s = r.read_struct("struct Instant", {doc::field("utc_micros", micros)}); !s) return s;
  out = Instant{micros};
  return {};
}

std::expected<Instant, JsonError> read_instant(doc::Reader& r) {
  Instant out;
  if (auto s = read_instant_into(r, out); !s) return forward_error(s);
  return out;
}

doc::Status read_optional_instant_into(doc::Reader& r, std::optional<Instant>& out) {
  return read_or_null<read_instant_into>(r, out);
}

// [1250, 2] becomes Decimal{1250, 2}, while [1250, 2, 0] is refused for having three elements.
// Without the counted option the general array rules would apply instead.
doc::Status read_decimal_into(doc::Reader& r, Decimal& out) {
  Int128 units = 0;
  std::uint8_t scale = 0;
  // A decimal's own rules take exactly [units, scale]: a longer array is refused by its length.
  auto s =
      r.read_struct(kDecimalJsonExpected, {doc::field("units", units), doc::field("scale", scale)},
                    doc::Unknown::skip, doc::Surplus::counted);
  if (!s) return s;
  out = Decimal{units, scale};
  return {};
}

std::expected<Decimal, JsonError> read_decimal_content(doc::Reader& r) {
  Decimal out;
  if (auto s = read_decimal_into(r, out); !s) return forward_error(s);
  return out;
}

doc::Status read_optional_decimal_into(doc::Reader& r, std::optional<Decimal>& out) {
  return read_or_null<read_decimal_into>(r, out);
}

std::expected<StagingChoice, JsonError> read_staging_choice(doc::Reader& r) {
  // The index decides the result below: 0 is always, anything else never.
  static constexpr std::string_view kWords[] = {"always", "never"};
  // Peeking leaves the value in place, so the reader chosen next still sees all of it. {"never":
  // null} goes to read_unit_enum and "never" to read_variant, and both give index 1.
  auto kind = r.peek();
  if (!kind) return forward_error(kind);
  // A string or any other scalar is a variant name, which refuses what is not a string.
  auto word =
      *kind == doc::Reader::Kind::object ? r.read_unit_enum(kWords) : r.read_variant(kWords);
  if (!word) return forward_error(word);
  return *word == 0 ? StagingChoice::always : StagingChoice::never;
}

doc::Status read_staging_choice_into(doc::Reader& r, StagingChoice& out) {
  auto choice = read_staging_choice(r);
  if (!choice) return forward_error(choice);
  out = *choice;
  return {};
}

}  // namespace pelcro::staging
