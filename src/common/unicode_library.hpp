#pragma once
// ICU's character properties and case mapping, from a library loaded at their first use: a
// session whose text is ASCII never loads it, and start-up pays for no library it does not call.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <expected>
#include <span>
#include <string>

namespace pelcro::text {

struct UnicodeLibrary {
  decltype(&u_isUWhiteSpace) is_white_space;
  decltype(&u_charType) char_type;
  decltype(&u_hasBinaryProperty) has_binary_property;
  decltype(&u_strToUpper) to_upper;
  decltype(&u_strToLower) to_lower;
};

// The functions of the first of the candidates (at least one: a path, or a file name for the
// system's search) that loads and has them all; else the sentence saying why not, which names
// where the first candidate was looked for.
std::expected<UnicodeLibrary, std::string> load_unicode_library_from(
    std::span<const char* const> candidates);

// Loaded once per process. A machine without the library the build was made with cannot answer
// for text beyond ASCII, and the helpers asking (common/text.hpp) have no error to give: this
// throws LibraryUnavailable (common/loaded_library.hpp) with the sentence, so that the call or
// request needing it fails and the session goes on. The next text that needs it looks again.
const UnicodeLibrary& unicode_library();

}  // namespace pelcro::text
