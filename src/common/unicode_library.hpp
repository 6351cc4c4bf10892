#pragma once
// ICU's character properties and case mapping, from a library loaded at their first use: a
// session whose text is ASCII never loads it, and start-up pays for no library it does not call.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace pelcro::text {

struct UnicodeLibrary {
  decltype(&u_isUWhiteSpace) is_white_space;
  decltype(&u_charType) char_type;
  decltype(&u_hasBinaryProperty) has_binary_property;
  decltype(&u_strToUpper) to_upper;
  decltype(&u_strToLower) to_lower;
};

// Loaded once per process. A machine without the library the build linked against cannot
// answer for text beyond ASCII: the process says so on standard error and ends, as it would
// have at start-up had the library been linked.
const UnicodeLibrary& unicode_library();

}  // namespace pelcro::text
