#include "common/expected.hpp"
#include "staging/document_values.hpp"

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
  auto kind = r.peek();
  if (!kind) return forward_error(kind);
  if (*kind == doc::Reader::Kind::null) {
    out.reset();
    return r.read_unit();
  }
  Instant value;
  if (auto s = read_instant_into(r, value); !s) return s;
  out = value;
  return {};
}

doc::Status read_decimal_into(doc::Reader& r, Decimal& out) {
  Int128 units = 0;
  std::uint8_t scale = 0;
  auto s = r.read_struct(kDecimalJsonExpected,
                         {doc::field("units", units), doc::field("scale", scale)});
  if (!s) return s;
  out = Decimal{units, scale};
  return {};
}

std::expected<Decimal, JsonError> read_decimal_content(doc::Reader& r) {
  Decimal out;
  if (auto s = read_decimal_into(r, out); !s) return forward_error(s);
  return out;
}

}  // namespace pelcro::staging
