#include "common/compact_json.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_value.hpp"
#include "common/text.hpp"

namespace pelcro {

namespace {

// A text already written in this form, held as a binary value of this subtype.
constexpr std::uint64_t kWrittenJsonSubtype = 0x6a736f6e;  // "json"

void append_dumped(const nlohmann::json& value, std::string& out) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bytes each byte takes once escaped: 1 for itself, 2 for a short escape, 6 for \u00xx.
constexpr std::array<std::uint8_t, 256> kEscapedWidth = [] {
  std::array<std::uint8_t, 256> width{};
  for (std::size_t c = 0; c < width.size(); ++c) width[c] = c < 0x20 ? 6 : 1;
  for (const unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) width[c] = 2;
  return width;
}();

// The bytes of UTF-8 text escaped as the library's writer escapes them, without quotes, at
// the end of `out`. The escaped length is counted first, so the text is copied whole when
// nothing needs escaping, else written once in place.
void append_escaped(std::string_view text, std::size_t escaped, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t start = out.size();
  out.resize(start + escaped);
  char* to = out.data() + start;
  if (escaped == n) {
    std::memcpy(to, text.data(), n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = bytes[i];
      if (kEscapedWidth[c] == 1) {
        *to++ = static_cast<char>(c);
        continue;
      }
      *to++ = '\\';
      switch (c) {
        case '"': *to++ = '"'; break;
        case '\\': *to++ = '\\'; break;
        case '\b': *to++ = 'b'; break;
        case '\t': *to++ = 't'; break;
        case '\n': *to++ = 'n'; break;
        case '\f': *to++ = 'f'; break;
        case '\r': *to++ = 'r'; break;
        default:
          *to++ = 'u';
          *to++ = '0';
          *to++ = '0';
          *to++ = kHex[c >> 4];
          *to++ = kHex[c & 0xF];
      }
    }
  }
}

// The escaped length of the text, and whether it holds a byte beyond ASCII.
std::pair<std::size_t, bool> escaped_width(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t escaped = 0;
  unsigned char high = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    escaped += kEscapedWidth[bytes[i]];
    high |= bytes[i];
  }
  return {escaped, (high & 0x80) != 0};
}

// The string quoted and escaped as the library's writer does it; a text that is not UTF-8 is
// handed to that writer, which replaces what does not decode.
void append_string(std::string_view text, std::string& out) {
  const auto [escaped, beyond_ascii] = escaped_width(text);
  if (beyond_ascii && !text::is_utf8(text)) {
    append_dumped(nlohmann::json(std::string(text)), out);
    return;
  }
  out += '"';
  append_escaped(text, escaped, out);
  out += '"';
}

template <class Integer>
void append_integer(Integer value, std::string& out) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

void write(const nlohmann::json& value, std::string& out) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Kind::number_integer: append_integer(value.get<std::int64_t>(), out); return;
    case Kind::number_unsigned: append_integer(value.get<std::uint64_t>(), out); return;
    case Kind::string: append_string(value.get_ref<const std::string&>(), out); return;
    case Kind::object: {
      out += '{';
      const char* separator = "";
      for (const auto& [key, member] : value.items()) {
        out += separator;
        append_string(key, out);
        out += ':';
        write(member, out);
        separator = ",";
      }
      out += '}';
      return;
    }
    case Kind::array: {
      out += '[';
      const char* separator = "";
      for (const nlohmann::json& element : value) {
        out += separator;
        write(element, out);
        separator = ",";
      }
      out += ']';
      return;
    }
    case Kind::binary: {
      const nlohmann::json::binary_t& bytes = value.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kWrittenJsonSubtype) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else if (const auto digits = written_integer_text(value)) {
        out += *digits;
      } else {
        append_dumped(value, out);
      }
      return;
    }
    default:
      // Fractions keep the library's shortest form; anything else is written by it too.
      append_dumped(value, out);
      return;
  }
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  write(value, out);
  return out;
}

void append_json_string(std::string_view text, std::string& out) { append_string(text, out); }

std::string& ObjectText::key(std::string_view name) {
  // The keys' order is the writer's to keep: a key out of it is a fault of the code.
  assert(first_ || last_ < name);
  last_ = name;
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += name;
  out_ += "\":";
  return out_;
}

void append_json_number(std::uint64_t value, std::string& out) {
  std::array<char, 20> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), written.ptr);
}

std::string compact_json_string(std::string_view text) {
  std::string out;
  append_string(text, out);
  return out;
}

WrittenPrefix written_prefix(std::string_view text, std::size_t bound) {
  // What U+FFFD takes, written for a byte of invalid UTF-8.
  constexpr std::size_t kReplacedWidth = 3;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  WrittenPrefix prefix;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at + 1;
    std::size_t width = kEscapedWidth[bytes[at]];
    if (bytes[at] >= 0x80) {
      next = at;
      const char32_t decoded = text::next_code_point(text, next);
      width = decoded == U'\uFFFD' && next - at == 1 ? kReplacedWidth : next - at;
    }
    if (width > bound - prefix.written) break;
    prefix.written += width;
    at = next;
  }
  prefix.bytes = at;
  return prefix;
}

bool text_within(std::string_view text, std::size_t bound) {
  // No character takes more than six bytes written, so a short text is whole unread.
  constexpr std::size_t kWidest = 6;
  if (text.size() <= bound / kWidest) return true;
  return written_prefix(text, bound).bytes == text.size();
}

void append_cut_json_string(std::string_view text, std::string& out, std::size_t bound) {
  if (text_within(text, bound)) {
    append_json_string(text, out);
  } else {
    append_json_string(cut_with_mark(text, bound), out);
  }
}

std::string cut_with_mark(std::string_view text, std::size_t bound) {
  const std::size_t room = bound > kTextCutMark.size() ? bound - kTextCutMark.size() : 0;
  std::string cut(text.substr(0, written_prefix(text, room).bytes));
  cut += kTextCutMark;
  return cut;
}

std::string cut_text(std::string_view text, std::size_t bound) {
  if (text_within(text, bound)) return std::string(text);
  return cut_with_mark(text, bound);
}

namespace {

// What each structured value of a tree takes written, each measured once.
class WrittenSizes {
 public:
  explicit WrittenSizes(std::size_t part_size) : part_size_(part_size) {}

  std::size_t of(const nlohmann::json& value) {
    if (is_written_part_mark(value)) return part_size_;
    if (value.is_string()) return string_size(value.get_ref<const std::string&>());
    if (!value.is_structured()) return compact_json(value).size();
    if (auto known = sizes_.find(&value); known != sizes_.end()) return known->second;
    // The brackets, and a comma between each two.
    std::size_t size = value.empty() ? 2 : value.size() + 1;
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) size += string_size(key) + 1 + of(member);
    } else {
      for (const nlohmann::json& element : value) size += of(element);
    }
    sizes_.emplace(&value, size);
    return size;
  }

 private:
  // Quoted and escaped; a byte of invalid UTF-8 as the three bytes of what replaces it at most.
  static std::size_t string_size(std::string_view text) {
    return written_prefix(text, static_cast<std::size_t>(-1)).written + 2;
  }

  std::size_t part_size_;
  std::unordered_map<const nlohmann::json*, std::size_t> sizes_;
};

}  // namespace

LargestPart largest_part(const nlohmann::json& value, std::size_t part_size) {
  constexpr std::size_t kShownKey = 200;
  WrittenSizes sizes(part_size);
  LargestPart out;
  const nlohmann::json* at = &value;
  while (at->is_structured() && !at->empty()) {
    const nlohmann::json* largest = nullptr;
    std::size_t bytes = 0;
    std::string step;
    if (at->is_object()) {
      for (const auto& [key, member] : at->items()) {
        const std::size_t size = sizes.of(member);
        if (largest != nullptr && size <= bytes) continue;
        largest = &member;
        bytes = size;
        step = out.path.empty() ? "" : ".";
        step += text::cut_code_points(key, kShownKey);
      }
    } else {
      for (std::size_t i = 0; i < at->size(); ++i) {
        const std::size_t size = sizes.of((*at)[i]);
        if (largest != nullptr && size <= bytes) continue;
        largest = &(*at)[i];
        bytes = size;
        step = "[" + std::to_string(i) + "]";
      }
    }
    // Below the value itself, only a part holding most of what holds it is named.
    if (at != &value && bytes * 2 <= sizes.of(*at)) break;
    out.path += step;
    out.bytes = bytes;
    at = largest;
  }
  return out;
}

bool write_json_string(std::string_view text, FunctionRef<bool(std::string_view)> write) {
  if (!text::is_utf8(text)) return write(compact_json_string(text));
  // Escaping works byte by byte and leaves every byte beyond ASCII as it is, so UTF-8 text may
  // be cut anywhere.
  constexpr std::size_t kPiece = 32 * 1024;
  std::string piece;
  piece.reserve(6 * kPiece + 1);
  piece += '"';
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::string_view part = text.substr(at, kPiece);
    append_escaped(part, escaped_width(part).first, piece);
    if (!write(piece)) return false;
    piece.clear();
  }
  piece += '"';
  return write(piece);
}

nlohmann::json written_json(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return nlohmann::json::binary(std::vector<std::uint8_t>(bytes, bytes + text.size()),
                                kWrittenJsonSubtype);
}

nlohmann::json written_part_mark() { return written_json(std::string_view("\0", 1)); }

bool is_written_part_mark(const nlohmann::json& value) {
  const auto text = written_json_text(value);
  return text && *text == std::string_view("\0", 1);
}

std::optional<std::string_view> written_json_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const nlohmann::json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace pelcro
