/*
 * Serialises JSON into one fixed byte sequence, so that equal values give equal text to digest.
 * digest_text writes the outer frame and hands the fields to write_digest_value, which recurses
 * through arrays and objects and appends to a single output string. Strings and member names both
 * go through write_string.
 */
#include "review/digest_text.hpp"

#include <map>
#include <string_view>

namespace pelcro::review {

namespace {

// Bytes are escaped one at a time, without checking that they form valid UTF-8.
void write_string(std::string_view text, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // would wrongly pass this test.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0x0f];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// Appends and never clears, so out may already hold text. {"b":[1,null],"a":"x"} is written as
// {"a":"x","b":[1,null]}.
void write_digest_value(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out += ',';
        first = false;
        write_digest_value(element, out);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      // Byte order of the names, whatever order the object keeps them in.
      std::map<std::string_view, const nlohmann::json*> members;
      // The views and pointers refer into value and avoid copying its members; they hold because
      // value is not changed during the call.
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), &it.value());
      out += '{';
      bool first = true;
      for (const auto& [name, member] : members) {
        if (!first) out += ',';
        first = false;
        write_string(name, out);
        out += ':';
        write_digest_value(*member, out);
      }
      out += '}';
      return;
    }
    default:
      // null, booleans and numbers hold no text to escape; the library writes numbers in their
      // decimal and shortest round-trip forms.
      out += value.dump();
  }
}

// The frame's order is fixed by hand: sorted by name, "fields" would come before
// "template_version". Changing any byte here changes every digest.
std::string digest_text(std::uint32_t template_version, const nlohmann::json& fields) {
  std::string out = "{\"template_version\":";
  out += std::to_string(template_version);
  out += ",\"fields\":";
  write_digest_value(fields, out);
  out += '}';
  return out;
}

}  // namespace pelcro::review
