/*
 * Reads a break's stored values from JSON text and writes them as amounts with units. Parsing has
 * two stages: the document reader takes the triples with their units still as text, then
 * stored_integer turns each text into a 128-bit integer. The scale is carried beside the integer
 * and applied only when an amount is formatted.
 */
#include "review/stored_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/document.hpp"
#include "common/expected.hpp"

namespace pelcro::review {

namespace {

// The triple as written, before its units are read as an integer.
struct StoredTriple {
  std::string unit;
  std::string units;
  std::uint8_t scale = 0;
};

doc::Status read_triple(doc::Reader& r, StoredTriple& out) {
  return r.read_tuple("a tuple of size 3", 3, [&](std::size_t index) -> doc::Status {
    switch (index) {
      case 0: return doc::read(r, out.unit);
      case 1: return doc::read(r, out.units);
      default: return doc::read(r, out.scale);
    }
  });
}

}  // namespace

std::expected<Int128, CoreError> stored_integer(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // Removes one sign at most: "+-5" leaves "-5", which fails the digit test, and a lone "-" leaves
  // nothing, which fails too.
  if (!digits.empty() && (negative || digits.front() == '+')) digits.remove_prefix(1);
  if (!digits.empty() && std::ranges::all_of(digits, doc::is_digit)) {
    // The number reads its own "-"; a "+" is left out of it.
    if (auto value = doc::Number{negative ? text : digits}.as_i128()) return *value;
  }
  return std::unexpected(CoreError(
      WorkspaceError::message(fmt::format("a stored value “{}” is not an integer", text))));
}

std::expected<std::vector<StoredValue>, CoreError> parse_stored_values(std::string_view text) {
  auto triples = doc::read_document(
      text, [](doc::Reader& r) -> std::expected<std::vector<StoredTriple>, JsonError> {
        std::vector<StoredTriple> out;
        auto read = r.read_array("a sequence", [&](std::size_t) -> doc::Status {
          StoredTriple triple;
          if (auto s = read_triple(r, triple); !s) return s;
          out.push_back(std::move(triple));
          return {};
        });
        if (!read) return forward_error(read);
        return out;
      });
  if (!triples) return forward_error<CoreError>(triples);
  std::vector<StoredValue> values;
  values.reserve(triples->size());
  // Runs once the whole document has been read, so malformed JSON late in the text is reported
  // ahead of a bad units text in an earlier triple.
  for (StoredTriple& triple : *triples) {
    auto units = stored_integer(triple.units);
    if (!units) return forward_error(units);
    values.push_back({std::move(triple.unit), *units, triple.scale});
  }
  return values;
}

std::string values_text(const std::vector<StoredValue>& values) {
  std::string out;
  for (const StoredValue& value : values) {
    // Once a value is written the text holds at least its space, so emptiness marks the first one.
    // The header's example gives "12.50 EUR + -4 USD".
    if (!out.empty()) out += " + ";
    out += format_decimal(value.amount());
    out += ' ';
    out += value.unit;
  }
  return out;
}

std::expected<std::string, CoreError> stored_values_text(std::string_view text) {
  auto values = parse_stored_values(text);
  if (!values) return forward_error(values);
  return values_text(*values);
}

}  // namespace pelcro::review
