/*
 * Turns JSON text into nlohmann values by one of two routes. Text that passes the plain check is
 * built directly by a cursor walking over it; other text is parsed into the reader's tree, which
 * is then converted. Both routes give numbers to the same function, so an integer too large for 64
 * bits ends up as tagged binary digits either way.
 */
#include "common/json_value.hpp"
#include "common/expected.hpp"
#include "common/plain_json.hpp"

#include <utility>

namespace pelcro {

namespace {

// An integer written without fraction or exponent that 64 bits do not hold.
bool beyond_64_bits(const doc::Number& number) {
  return number.kind == doc::Number::Kind::floating && number.integer_syntax();
}

// 18446744073709551615 stays an unsigned integer, while 18446744073709551616, one more than 64
// bits hold, is kept as its digits. 1.5 goes to the double at the end, as does an integer whose
// accessor gives none.
nlohmann::json number_json(const doc::Number& number) {
  if (number.kind == doc::Number::Kind::unsigned_int) {
    if (auto u = number.as_u64()) return *u;
  } else if (number.kind == doc::Number::Kind::negative_int) {
    if (auto i = number.as_i64()) return *i;
  } else if (beyond_64_bits(number)) {
    return written_integer(number.text);
  }
  return number.as_f64();
}

// The value of a text plain::is_plain_json recognised, as json_from_document gives it from the
// reader's tree, built without the tree.
class PlainValue {
 public:
  explicit PlainValue(std::string_view text) : text_(text) {}

  // Reads one value starting at the cursor and leaves the cursor just past it, calling itself for
  // nested values. It checks no syntax and dereferences string results directly, so the text must
  // have passed is_plain_json first, which also bounds the recursion by its depth limit.
  nlohmann::json value() {
    switch (text_[at_]) {
      case '{': {
        nlohmann::json out = nlohmann::json::object();
        ++at_;
        if (text_[at_] == '}') {
          ++at_;
          return out;
        }
        do {
          std::string key(*plain::string_at(text_, at_));
          ++at_;  // the colon
          out[std::move(key)] = value();
        } while (text_[at_++] == ',');
        return out;
      }
      case '[': {
        nlohmann::json out = nlohmann::json::array();
        ++at_;
        if (text_[at_] == ']') {
          ++at_;
          return out;
        }
        do {
          out.push_back(value());
        } while (text_[at_++] == ',');
        return out;
      }
      case '"': return std::string(*plain::string_at(text_, at_));
      case 't': at_ += 4; return true;
      case 'f': at_ += 5; return false;
      case 'n': at_ += 4; return nullptr;
      default: {
        const std::size_t start = at_;
        // The size test matters for a bare number such as 42, which ends with the text. An
        // exponent is not scanned, so the plain check must not let one through.
        while (at_ < text_.size() &&
               (doc::is_digit(text_[at_]) || text_[at_] == '-' || text_[at_] == '.')) {
          ++at_;
        }
        const std::string_view digits = text_.substr(start, at_ - start);
        return number_json(doc::Number{digits, doc::Number::classify(digits)});
      }
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

nlohmann::json written_integer(std::string_view digits) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                                kWrittenIntegerSubtype);
}

// The view points into the bytes of `value`, so it is valid only while that value lives unchanged.
// Binary values with another subtype, or none, are not taken for integers.
std::optional<std::string_view> written_integer_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const nlohmann::json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool holds_written_integer(const nlohmann::json& value) {
  if (value.is_binary()) return written_integer_text(value).has_value();
  if (!value.is_structured()) return false;
  // Iterating an object visits its member values, not its keys; the search stops at the first
  // match.
  for (const nlohmann::json& inner : value) {
    if (holds_written_integer(inner)) return true;
  }
  return false;
}

nlohmann::json json_from_document(const doc::Value& value) {
  switch (value.kind) {
    case doc::Value::Kind::null: return nullptr;
    case doc::Value::Kind::boolean: return value.boolean;
    case doc::Value::Kind::number: return number_json(value.number());
    case doc::Value::Kind::string: return value.text;
    case doc::Value::Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const doc::Value& item : value.items) out.push_back(json_from_document(item));
      return out;
    }
    case doc::Value::Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const doc::Member& member : value.members) {
        out[member.key] = json_from_document(member.value);
      }
      return out;
    }
  }
  return nullptr;
}

// The plain check gets the same depth and key limits as the reader. Text it turns down is not
// failed here but parsed by the reader, which supplies the fault if there is one.
std::expected<nlohmann::json, JsonError> parse_json_document(std::string_view text) {
  // Compactly written documents, most of those stored, are built without the reader's tree.
  if (plain::is_plain_json(text, kDocumentValueOptions.depth, kDocumentValueOptions.key_bound)) {
    return PlainValue(text).value();
  }
  auto value = doc::parse_value(text, kDocumentValueOptions);
  if (!value) return forward_error(value);
  return json_from_document(*value);
}

}  // namespace pelcro
