#pragma once
// A document value read whole into a tree: what a buffered reader reads from, and what a caller
// gets when it wants a value of any shape.
#include "common/document_messages.hpp"
#include "common/document_numbers.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelcro::doc {

struct Member;

// A parsed JSON value: numbers keep their text, objects keep their members in document order
// (repeated keys included).
struct Value {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  Number::Kind number_kind = Number::Kind::unsigned_int;
  std::string text;             // a string's decoded text, or a number's text
  std::vector<Value> items;     // array
  std::vector<Member> members;  // object

  Number number() const { return Number{text, number_kind}; }
  Unexpected unexpected() const;
  const Value* find(std::string_view key) const;  // first member of that name
};

struct Member {
  std::string key;
  Value value;
};

}  // namespace pelcro::doc
