/*
 * Walks a JSON value and its schema together and stops at the first mismatch, which it words as a
 * sentence. validate_arguments tests type, const and enum, then hands the value to the check for
 * its own kind; the list and object checks call it again for each item or known member with a
 * longer path. Integers are handled by value across signed, unsigned and as-written forms, through
 * as_int64 and json_equal. A schema keyword of an unusable form is mostly skipped, but an unusable
 * "type" refuses the value.
 */
#include "mcp/validate.hpp"

#include "common/compact_json.hpp"
#include "common/json_value.hpp"
#include "common/text.hpp"
#include "mcp/host_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace pelcro::mcp {

using nlohmann::json;

namespace {

// An integer written without fraction or exponent within the signed 64-bit range.
std::optional<std::int64_t> as_int64(const json& v) {
  // The unsigned test comes first because is_number_integer is also true of unsigned values.
  // Reading 9223372036854775808 as signed there would wrap it to a negative number; here it gives
  // none.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// A keyword's value when it is a non-negative integer; otherwise the keyword is not applied.
std::optional<std::uint64_t> count_keyword(const json& schema, const char* keyword) {
  const auto it = schema.find(keyword);
  if (it == schema.end()) return std::nullopt;
  const auto n = as_int64(*it);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// Unlike count_keyword this keeps negative values, since a minimum may be below zero. A bound that
// is a fraction or outside 64 bits counts as absent.
std::optional<std::int64_t> bound_keyword(const json& schema, const char* keyword) {
  const auto it = schema.find(keyword);
  if (it == schema.end()) return std::nullopt;
  return as_int64(*it);
}

// "type" may be one name or a list of names, of which one match is enough. Any other form matches
// no value.
bool type_keyword_matches(const json& type, const json& value) {
  if (type.is_string()) return json_type_matches(type.get_ref<const std::string&>(), value);
  if (type.is_array()) {
    for (const auto& t : type)
      if (t.is_string() && json_type_matches(t.get_ref<const std::string&>(), value)) return true;
  }
  return false;
}

std::string property_names(const json& properties) {
  if (properties.empty()) return "none";
  std::string names;
  for (const auto& [key, _] : properties.items()) {
    if (!names.empty()) names += ", ";
    names += key;
  }
  return names;
}

std::expected<void, std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> check_text(const json& schema, const std::string& text,
                                            const std::string& name) {
  // Limits count code points, not bytes, so "né" has length 2 although UTF-8 takes three bytes for
  // it.
  const std::size_t length = text::code_points(text);
  if (const auto min = count_keyword(schema, "minLength"); min && length < *min)
    return fail(fmt::format("{} must be at least {} characters", name, *min));
  if (const auto max = count_keyword(schema, "maxLength"); max && length > *max)
    return fail(fmt::format("{} must be at most {} characters", name, *max));
  return {};
}

std::expected<void, std::string> check_number(const json& schema, const json& value,
                                              const std::string& name) {
  const auto v = as_int64(value);
  // A fraction or an integer beyond 64 bits passes here unchecked, so these bounds take effect
  // only for values that "integer" would accept.
  if (!v) return {};
  if (const auto min = bound_keyword(schema, "minimum"); min && *v < *min)
    return fail(fmt::format("{} must be at least {}", name, *min));
  if (const auto max = bound_keyword(schema, "maximum"); max && *v > *max)
    return fail(fmt::format("{} must be at most {}", name, *max));
  return {};
}

std::expected<void, std::string> check_list(const json& schema, const json& list,
                                            const std::string& name) {
  const std::size_t size = list.size();
  if (const auto min = count_keyword(schema, "minItems"); min && size < *min)
    return fail(fmt::format("{} must hold at least {} items", name, *min));
  if (const auto max = count_keyword(schema, "maxItems"); max && size > *max)
    return fail(fmt::format("{} must hold at most {} items", name, *max));
  // Each item is compared with those before it: in [1,2,1] the third matches the first. The work
  // grows with the square of the size, so it comes after maxItems has turned away a longer list.
  if (const auto unique = schema.find("uniqueItems"); unique != schema.end() && *unique == true) {
    for (std::size_t i = 1; i < size; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (json_equal(list[i], list[j]))
          return fail(fmt::format("{} must not name an item twice", name));
  }
  if (const auto items = schema.find("items"); items != schema.end()) {
    // The index joins the path, so the third item of "keys" is reported as "keys[2]".
    for (std::size_t i = 0; i < size; ++i)
      if (auto r = validate_arguments(*items, list[i], fmt::format("{}[{}]", name, i)); !r)
        return r;
  }
  return {};
}

std::expected<void, std::string> check_object(const json& schema, const json& object,
                                              std::string_view path) {
  // Static so that the reference below has a lasting object to bind to when the schema has no
  // usable "properties".
  static const json no_properties = json::object();
  const auto props_it = schema.find("properties");
  const json& properties =
      props_it != schema.end() && props_it->is_object() ? *props_it : no_properties;
  if (const auto required = schema.find("required");
      required != schema.end() && required->is_array()) {
    for (const auto& key : *required)
      if (key.is_string() && !object.contains(key.get_ref<const std::string&>()))
        return fail(fmt::format("{} is required", key.get_ref<const std::string&>()));
  }
  const auto additional = schema.find("additionalProperties");
  // Only a literal false closes the object. Otherwise members without an entry in "properties" are
  // accepted unchecked.
  const bool closed = additional != schema.end() && *additional == false;
  for (const auto& [key, member] : object.items()) {
    if (const auto p = properties.find(key); p != properties.end()) {
      // At the top a member goes by its bare key; deeper down the path is joined, as in
      // "filter.name".
      const std::string child = path.empty() ? key : fmt::format("{}.{}", path, key);
      if (auto r = validate_arguments(*p, member, child); !r) return r;
    } else if (closed) {
      return fail(fmt::format("“{}” is not an argument of this tool; its arguments are {}",
                              host_text(key), property_names(properties)));
    }
  }
  return {};
}

// An integer held as written (beyond 64 bits) is a number: it matches no type name, since
// "integer" takes only the signed 64-bit range, and gets no bound check.
bool is_number(const json& value) {
  return value.is_number() || written_integer_text(value).has_value();
}

}  // namespace

bool json_type_matches(std::string_view type, const json& value) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "integer") return as_int64(value).has_value();
  if (type == "string") return value.is_string();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return false;
}

bool json_equal(const json& a, const json& b) {
  // An integer beyond 64 bits is compared by its text. When just one side is held that way, the
  // optionals differ and the values are unequal.
  const auto a_written = written_integer_text(a);
  const auto b_written = written_integer_text(b);
  if (a_written || b_written) return a_written == b_written;
  if (a.is_number_integer() && b.is_number_integer()) {
    // One may be held unsigned and the other signed; compare by value.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const json& s = a.is_number_unsigned() ? b : a;
      const json& u = a.is_number_unsigned() ? a : b;
      // The sign is tested before the cast, because -1 cast to unsigned would equal
      // 18446744073709551615.
      const auto sv = s.get<std::int64_t>();
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a == b;
  }
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // Pairs of integers and pairs of floats have returned by now, so a number left here faces
  // another kind. That is what makes 1 and 1.0 unequal.
  if (a.is_number() || b.is_number()) return false;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects iterate in sorted key order, so equal ones line up pair by pair. The size test
    // above keeps ib from running past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

std::expected<void, std::string> validate_arguments(const json& schema, const json& value,
                                                    std::string_view path) {
  // An empty schema, or one that is not an object, accepts any value.
  if (!schema.is_object() || schema.empty()) return {};
  const std::string name = path.empty() ? std::string("the arguments") : std::string(path);
  if (const auto type = schema.find("type");
      type != schema.end() && !type_keyword_matches(*type, value))
    return fail(fmt::format("{} must be of type {}", name, compact_json(*type)));
  if (const auto c = schema.find("const"); c != schema.end() && !json_equal(*c, value))
    return fail(fmt::format("{} must be {}", name, compact_json(*c)));
  if (const auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    for (const auto& option : *e) found = found || json_equal(option, value);
    if (!found) return fail(fmt::format("{} must be one of {}", name, compact_json(*e)));
  }
  // The value's kind picks the check, not the schema's "type", so {"minLength":3} alone accepts
  // the number 7.
  if (value.is_string()) return check_text(schema, value.get_ref<const std::string&>(), name);
  if (is_number(value)) return check_number(schema, value, name);
  if (value.is_array()) return check_list(schema, value, name);
  // Passes path rather than name, so that members of the top object are not prefixed with "the
  // arguments".
  if (value.is_object()) return check_object(schema, value, path);
  return {};
}

}  // namespace pelcro::mcp
