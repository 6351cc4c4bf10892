#pragma once
// The value types a match plan declares per column: how each side's cells are read (`Kind`),
// the tolerance the run applied (`TolerancePlan` with its `Bounds`), where each side's unit and
// sign come from, and the tolerance declared for nett amounts (`ToleranceDecl`). The run applied
// them; this program reads them to read the right columns and to show which bounds governed.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/document.hpp"
#include "values/decimal.hpp"

namespace pelcro::run {

// One value per side, the left side's first: a JSON array of exactly two elements.
template <class T>
using SidePair = std::array<T, 2>;

// How one side's cells are read: as text, as a decimal at a declared scale (0 to 255 are
// read), or as a calendar day. The scale means something for decimal only.
struct Kind {
  enum class Variant : std::uint8_t { text = 0, decimal = 1, date = 2 };
  Variant variant = Variant::text;
  std::uint8_t scale = 0;
  friend bool operator==(const Kind&, const Kind&) = default;
};

// Two optional limits; neither means no bound.
struct Bounds {
  std::optional<Decimal> absolute;
  std::optional<Decimal> relative;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// A compared column's tolerance: the default bounds, bounds for particular units (ordered by
// unit text, a repeated unit keeping the later entry), and the rule that declared them.
struct TolerancePlan {
  Bounds default_bounds;  // the member "default"
  std::map<std::string, Bounds> by_unit;
  std::string rule;
  friend bool operator==(const TolerancePlan&, const TolerancePlan&) = default;
};

// The bounds that govern an item, and the key the evidence shows them under.
struct GoverningBounds {
  const Bounds* bounds = nullptr;
  std::string rule_key;
};

// by_unit's entry for exactly that unit text under "{rule}.by_unit.{unit}"; otherwise (no unit,
// or a unit without an entry) the default bounds under the rule itself. Unit texts are compared
// byte for byte. The bounds point into `plan`.
GoverningBounds governing_bounds(const TolerancePlan& plan, std::optional<std::string_view> unit);

// A tolerance as declared, its bounds kept as the texts written (never parsed). Declarations per
// unit nest, each itself a ToleranceDecl.
struct ToleranceDecl {
  std::optional<std::string> absolute;
  std::optional<std::string> relative;
  std::map<std::string, ToleranceDecl> by_unit;
  friend bool operator==(const ToleranceDecl&, const ToleranceDecl&) = default;
};

namespace unit_sources {
struct Single {
  friend bool operator==(const Single&, const Single&) = default;
};
struct Fixed {
  std::string unit;
  friend bool operator==(const Fixed&, const Fixed&) = default;
};
// Each row's unit is its cell in `column`; `name` is what the source is reported as.
struct Column {
  std::string name;
  std::string column;
  friend bool operator==(const Column&, const Column&) = default;
};
}  // namespace unit_sources

// "Single" (or {"Single": null}), {"Fixed": text} or {"Column": {"name", "column"}}.
struct UnitSource {
  using Single = unit_sources::Single;
  using Fixed = unit_sources::Fixed;
  using Column = unit_sources::Column;
  std::variant<Single, Fixed, Column> value;
  friend bool operator==(const UnitSource&, const UnitSource&) = default;
};

namespace sign_sources {
struct Value {
  friend bool operator==(const Value&, const Value&) = default;
};
// The sign comes from a direction column; the two lists are kept, not used.
struct Direction {
  std::string column;
  std::vector<std::string> negative;
  std::vector<std::string> positive;
  friend bool operator==(const Direction&, const Direction&) = default;
};
}  // namespace sign_sources

// "Value" (or {"Value": null}) or {"Direction": {"column", "negative", "positive"}}.
struct SignSource {
  using Value = sign_sources::Value;
  using Direction = sign_sources::Direction;
  std::variant<Value, Direction> value;
  friend bool operator==(const SignSource&, const SignSource&) = default;
};

// Readers of one value each, for the plan's records. A pair is exactly two values; Kind and
// the sources are matched by exact, case-sensitive names; ToleranceDecl refuses other keys.
doc::Status read(doc::Reader& r, Kind& out);
doc::Status read(doc::Reader& r, Bounds& out);
doc::Status read(doc::Reader& r, TolerancePlan& out);
doc::Status read(doc::Reader& r, ToleranceDecl& out);
doc::Status read(doc::Reader& r, UnitSource& out);
doc::Status read(doc::Reader& r, SignSource& out);

// A pair: an array of exactly two values ("a tuple of size 2"), each read by its own `read`.
template <class T>
doc::Status read_pair(doc::Reader& r, SidePair<T>& out) {
  return r.read_tuple("a tuple of size 2", 2, [&](std::size_t side) -> doc::Status {
    using doc::read;
    return read(r, out[side]);
  });
}

}  // namespace pelcro::run
