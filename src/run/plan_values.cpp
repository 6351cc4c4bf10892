/*
 * Fills the plan's value types from a document and picks the bounds that govern one unit. The
 * readers have one shape: they take the reader and a target, and hand back the first failure as a
 * status. Plain records pass a field list to read_struct; Kind walks its members itself, because
 * what "scale" means depends on "kind"; the two source types branch on the index read_enum gives
 * them. governing_bounds reads nothing: it looks into a TolerancePlan that is already filled and
 * returns a pointer into it.
 */
#include "run/plan_values.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/expected.hpp"
#include "staging/document_values.hpp"

namespace pelcro::run {

using doc::field;
using staging::field_with;

namespace {

// The order must match Kind::Variant, since the reader casts a word's index straight to the
// enumerator: "decimal" is index 1, which is Variant::decimal.
constexpr std::string_view kKinds[] = {"text", "decimal", "date"};
// A name's index selects the case in the UnitSource reader, so the order here and the case numbers
// change together.
constexpr std::string_view kUnitSources[] = {"Single", "Fixed", "Column"};
constexpr std::string_view kSignSources[] = {"Value", "Direction"};

// A variant with data written as a bare name, placed where the name ended.
doc::Status bare_name(doc::Reader& r, std::string_view expected) {
  return std::unexpected(r.located(doc::invalid_type(doc::Unexpected::unit_variant(), expected)));
}

}  // namespace

// One pass over the object: "kind" may stand after "scale", so a scale met before the kind is
// held as read and judged once the kind is known; one met after it is read (decimal) or skipped.
// A scale that is an array or an object can be no u8: it is skipped like any undeclared value,
// and only what it was is kept.
doc::Status read(doc::Reader& r, Kind& out) {
  std::optional<Kind::Variant> variant;
  std::optional<std::uint8_t> scale;
  std::optional<doc::Value> early_scale;
  // Counts the scales met before the kind or under a decimal one. It is kept apart from the values
  // because a repeated early scale is a fault only if the kind turns out to be decimal.
  std::size_t scales = 0;
  auto members =
      r.read_object("internally tagged enum Kind", [&](std::string_view key) -> doc::Status {
        if (key == "kind") {
          if (variant) return std::unexpected(doc::duplicate_field("kind"));
          auto word = r.read_variant(kKinds);
          if (!word) return forward_error(word);
          variant = static_cast<Kind::Variant>(*word);
          return {};
        }
        // Once the kind is known to be text or date, a scale is skipped whatever it holds and
        // however often it is repeated.
        if (key != "scale" || (variant && *variant != Kind::Variant::decimal))
          return r.skip_undeclared();
        // The increment comes first in the condition so that early scales count as well: scale,
        // kind "decimal", scale reaches 2 here and is refused as a duplicate.
        if (++scales > 1 && variant) return std::unexpected(doc::duplicate_field("scale"));
        if (variant) {
          auto value = r.read_u8();
          if (!value) return forward_error(value);
          scale = *value;
          return {};
        }
        // The first early scale stays held. The count alone is enough to refuse the pair later, so
        // the second value need not be kept.
        if (scales > 1) return r.skip_undeclared();
        auto found = r.peek();
        if (!found) return forward_error(found);
        if (*found == doc::Reader::Kind::array || *found == doc::Reader::Kind::object) {
          early_scale = doc::Value{};
          early_scale->kind = *found == doc::Reader::Kind::array ? doc::Value::Kind::array
                                                                 : doc::Value::Kind::object;
          return r.skip_undeclared();
        }
        auto value = r.read_value();
        if (!value) return forward_error(value);
        early_scale = std::move(*value);
        return {};
      });
  if (!members) return members;
  if (!variant) return std::unexpected(r.located(doc::missing_field("kind")));
  // The scale is 0 for text and date even when one was written, so that two such kinds compare
  // equal whatever scale their documents carried.
  out = Kind{*variant, 0};
  if (*variant != Kind::Variant::decimal) return {};
  // Judged before the held value is converted, so two early scales are reported as a duplicate
  // even when the first is no valid scale.
  if (scales > 1) return std::unexpected(r.located(doc::duplicate_field("scale")));
  if (early_scale) {
    // The held value goes through the same read_u8 as a scale met after the kind, so both orders
    // of members accept the same values. A failure is located by the outer reader `r`, not by
    // `held`.
    doc::Reader held(*early_scale);
    auto value = held.read_u8();
    if (!value) return std::unexpected(r.located(std::move(value.error())));
    scale = *value;
  }
  if (!scale) return std::unexpected(r.located(doc::missing_field("scale")));
  out.scale = *scale;
  return {};
}

namespace {

// A decimal is also read from its positional form [units, scale], in a run's record too.
doc::Status read_bound(doc::Reader& r, std::optional<Decimal>& out) {
  return r.read_with_records(doc::RecordForm::by_name_or_position,
                             [&] { return staging::read_optional_decimal_into(r, out); });
}

}  // namespace

doc::Status read(doc::Reader& r, Bounds& out) {
  return r.read_struct("struct Bounds",
                       {field_with<read_bound>("absolute", out.absolute, doc::Presence::optional),
                        field_with<read_bound>("relative", out.relative, doc::Presence::optional)});
}

doc::Status read(doc::Reader& r, TolerancePlan& out) {
  return r.read_struct(
      "struct TolerancePlan",
      {field("default", out.default_bounds),
       field_with<staging::read_map<Bounds>>("by_unit", out.by_unit), field("rule", out.rule)});
}

// Recursive: the map reader comes back here for each unit's declaration. An innermost declaration
// can leave "by_unit" out because it is defaulted, and unknown keys are refused at each level of
// nesting.
doc::Status read(doc::Reader& r, ToleranceDecl& out) {
  return r.read_struct("struct ToleranceDecl",
                       {field("absolute", out.absolute), field("relative", out.relative),
                        field_with<staging::read_map<ToleranceDecl>>("by_unit", out.by_unit,
                                                                     doc::Presence::defaulted)},
                       doc::Unknown::refuse);
}

// The payload flag tells a bare name from a name with data. Single takes either, its data having
// to be a unit value; Fixed and Column need data. Both fill a local first and assign it only on
// success, so a failed payload leaves out.value as it was.
doc::Status read(doc::Reader& r, UnitSource& out) {
  return r.read_enum(kUnitSources, [&](std::size_t variant, bool has_payload) -> doc::Status {
    switch (variant) {
      case 0:
        out.value = UnitSource::Single{};
        return has_payload ? r.read_unit("unit variant") : doc::Status{};
      case 1: {
        if (!has_payload) return bare_name(r, "newtype variant");
        UnitSource::Fixed fixed;
        if (auto s = doc::read(r, fixed.unit); !s) return s;
        out.value = std::move(fixed);
        return {};
      }
      // Stands for index 2, "Column", the one name of kUnitSources left after the cases above.
      default: {
        if (!has_payload) return bare_name(r, "struct variant");
        UnitSource::Column column;
        auto s = r.read_struct("struct variant UnitSource::Column",
                               {field("name", column.name), field("column", column.column)});
        if (!s) return s;
        out.value = std::move(column);
        return {};
      }
    }
  });
}

// Works as the UnitSource reader does: the value form may stand bare, while a direction must bring
// its struct and replaces out.value only once that was read whole.
doc::Status read(doc::Reader& r, SignSource& out) {
  return r.read_enum(kSignSources, [&](std::size_t variant, bool has_payload) -> doc::Status {
    if (variant == 0) {
      out.value = SignSource::Value{};
      return has_payload ? r.read_unit("unit variant") : doc::Status{};
    }
    if (!has_payload) return bare_name(r, "struct variant");
    SignSource::Direction direction;
    auto s =
        r.read_struct("struct variant SignSource::Direction",
                      {field("column", direction.column), field("negative", direction.negative),
                       field("positive", direction.positive)});
    if (!s) return s;
    out.value = std::move(direction);
    return {};
  });
}

// An entry governs as a whole: if it sets only `absolute`, `relative` is not filled in from the
// defaults. With rule "r" and unit "EUR" the key is "r.by_unit.EUR" when EUR has an entry, and "r"
// otherwise. The plan must outlive the result and keep its entries meanwhile.
GoverningBounds governing_bounds(const TolerancePlan& plan, std::optional<std::string_view> unit) {
  if (unit) {
    // The copy to std::string is needed because the map's default comparison does not look up a
    // string_view.
    if (auto entry = plan.by_unit.find(std::string(*unit)); entry != plan.by_unit.end()) {
      return {&entry->second, fmt::format("{}.by_unit.{}", plan.rule, *unit)};
    }
  }
  return {&plan.default_bounds, plan.rule};
}

}  // namespace pelcro::run
