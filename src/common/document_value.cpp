/*
 * Describes a parsed value for type faults and finds object members by linear scan.
 */
#include "common/document_value.hpp"

namespace pelcro::doc {

Unexpected Value::unexpected() const {
  switch (kind) {
    case Kind::null: return Unexpected::unit();
    case Kind::boolean: return Unexpected::boolean(boolean);
    case Kind::number: return number().unexpected();
    case Kind::string: return Unexpected::string(text);
    case Kind::array: return Unexpected::seq();
    // Shares the final return, which also covers a kind outside the enumerators.
    case Kind::object: break;
  }
  return Unexpected::map();
}

// The result points into `members`, so changing that vector can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace pelcro::doc
