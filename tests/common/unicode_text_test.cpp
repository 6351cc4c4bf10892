// ASCII is answered without ICU (so that a session of ASCII text never loads it), and answered as
// ICU answers it; beyond ASCII the library loaded at first use answers. ICU is linked here
// directly to be the judge. A library that cannot be loaded, or lacks a function, is a sentence
// naming where it was looked for first.
#include "common/document_messages.hpp"
#include "common/text.hpp"
#include "common/unicode_library.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>
#include <vector>

namespace pelcro {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  text::append_utf8(out, cp);
  return out;
}

// ICU's own full case mapping with the root locale, over the text's code points.
std::string icu_case(const std::string& s, bool upper) {
  std::u16string in;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = text::next_code_point(s, i);
    UChar buf[2];
    int32_t k = 0;
    U16_APPEND_UNSAFE(buf, k, static_cast<UChar32>(cp));
    in.append(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(k));
  }
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto* dst = reinterpret_cast<UChar*>(out.data());
  auto* src = reinterpret_cast<const UChar*>(in.data());
  const auto size = static_cast<int32_t>(out.size());
  const auto length = static_cast<int32_t>(in.size());
  const int32_t n = upper ? u_strToUpper(dst, size, src, length, "", &status)
                          : u_strToLower(dst, size, src, length, "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string result;
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT(dst, k, n, c);
    text::append_utf8(result, static_cast<char32_t>(c));
  }
  return result;
}

// Whether a fault shows the code point escaped, as ICU's properties say.
bool icu_escapes(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_SPACE_SEPARATOR: return cp != U' ';
    default: return false;
  }
}

// The code points checked: all of ASCII and a few beyond it of each kind.
std::vector<char32_t> checked_code_points() {
  std::vector<char32_t> cps;
  for (char32_t cp = 0; cp < 0x80; ++cp) cps.push_back(cp);
  for (char32_t cp :
       {U'\u0085', U'\u00A0', U'\u00C9', U'\u00E9', U'\u00DF', U'\u0301', U'\u1680', U'\u2003',
        U'\u200B', U'\u2028', U'\u3000', U'\uE000', U'\U0001F600', U'\U000E0001'})
    cps.push_back(cp);
  return cps;
}

TEST(UnicodeText, PropertiesAreIcus) {
  for (const char32_t cp : checked_code_points()) {
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    const auto c = static_cast<UChar32>(cp);
    EXPECT_EQ(text::is_white_space(cp), u_isUWhiteSpace(c) != 0);
    EXPECT_EQ(text::is_uppercase_letter(cp), u_charType(c) == U_UPPERCASE_LETTER);
    EXPECT_EQ(text::is_lowercase_letter(cp), u_charType(c) == U_LOWERCASE_LETTER);
  }
}

TEST(UnicodeText, CaseMappingIsIcus) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  for (const std::string& s : {ascii, std::string("Straße, ÉCOLE, ǅ"), std::string("iİıI")}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(text::to_upper(s), icu_case(s, true));
    EXPECT_EQ(text::to_lower(s), icu_case(s, false));
  }
}

TEST(UnicodeText, FaultsEscapeWhatIcuSays) {
  for (const char32_t cp : checked_code_points()) {
    // These have escapes of their own.
    if (cp == U'\0' || cp == U'\t' || cp == U'\r' || cp == U'\n' || cp == U'\\' || cp == U'"')
      continue;
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    const std::string shown = doc::Unexpected::string(utf8(cp)).text;
    EXPECT_EQ(shown.find("\\u{") != std::string::npos, icu_escapes(cp)) << shown;
  }
}

TEST(UnicodeLibrary, ALibraryFoundNowhereNamesTheFirstPlaceLookedIn) {
  struct Case {
    std::vector<const char*> candidates;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{"libicuuc-nonexistent.so.1", "/nonexistent/libicuuc.so"},
       "the ICU library could not be loaded: it is looked for first as "
       "libicuuc-nonexistent.so.1, in the system's library folders; libicuuc-nonexistent.so.1"},
      {{"/nonexistent/libicuuc.so"},
       "the ICU library could not be loaded: it is looked for first at /nonexistent/libicuuc.so; "
       "/nonexistent/libicuuc.so"},
  };
  for (const Case& c : cases) {
    const auto loaded = text::load_unicode_library_from(c.candidates);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.starts)) << loaded.error();
  }
}

#if defined(__linux__)
// ICU's headers give a function the name its library's version gives it.
#define PELCRO_TEST_QUOTE(x) #x
#define PELCRO_TEST_ICU_NAME(x) PELCRO_TEST_QUOTE(x)

// The C library loads, and has none of ICU's functions.
TEST(UnicodeLibrary, ALibraryWithoutItsFunctionsNamesTheFirstItLacks) {
  constexpr const char* kNotIcu[] = {"libc.so.6"};
  const auto loaded = text::load_unicode_library_from(kNotIcu);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "the ICU library has no function " PELCRO_TEST_ICU_NAME(u_isUWhiteSpace));
}
#endif

}  // namespace
}  // namespace pelcro
