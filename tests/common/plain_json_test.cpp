/*
 * Checks the quick recognisers of compact JSON against the full reader and writer. A text is plain
 * if the reader would take it and it has no spaces, escapes or awkward numbers; it is written if,
 * besides, writing it again would give the same bytes. The helpers that read an integer or string
 * in place are tested on their own.
 */
#include "common/plain_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/compact_json.hpp"
#include "common/document.hpp"
#include "common/json_value.hpp"

namespace pelcro::plain {
namespace {

// The flag is the expected answer of whichever recogniser the test calls, is_plain_json in one and
// is_written_json in the other.
struct Case {
  const char* name;
  std::string text;
  bool plain;
};

// What is recognised is read by the document reader too; the rest is left to it.
TEST(PlainJson, RecognisesOnlyCompactTextsTheReaderTakes) {
  // The integer limit goes by digit count: eighteen digits always fit in 64 signed bits, nineteen
  // may not, so 1234567890123456789 is refused although it would fit.
  const std::vector<Case> cases{
      {"object", R"({"a":[1,-2.5,true,false,null,"s"],"b":{},"c":[]})", true},
      {"scalar", "7", true},
      {"repeated member", R"({"a":1,"a":2})", true},
      {"text beyond ASCII", "\"caf\xC3\xA9\"", true},
      {"eighteen digits", "[123456789012345678,-123456789012345678]", true},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), true},
      {"white space", R"({"a": 1})", false},
      {"escape", R"(["a\n"])", false},
      {"control byte", "[\"a\x01\"]", false},
      {"bytes not UTF-8", "[\"a\xff\"]", false},
      {"nineteen digits", "[1234567890123456789]", false},
      {"exponent", "[1e5]", false},
      {"leading zero", "[01]", false},
      {"bare fraction point", "[1.]", false},
      {"129 levels", std::string(129, '[') + std::string(129, ']'), false},
      {"trailing comma", R"({"a":1,})", false},
      {"member without value", R"({"a"})", false},
      {"cut short", R"({"a":[1)", false},
      {"text after the value", "[1][2]", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_json(c.text, 128), c.plain);
    if (c.plain) {
      // Checked one way only, since some refused texts, such as the one with white space, are
      // valid JSON.
      EXPECT_TRUE(doc::parse_value(c.text).has_value());
    }
  }
  EXPECT_FALSE(is_plain_json("[[1]]", 1));
}

TEST(PlainJson, IntegersAndStringsInPlace) {
  // The position is read and moved: it starts past the bracket, and "-42" fills places 1 to 3,
  // which leaves it at 4, on the comma.
  std::size_t at = 1;
  EXPECT_EQ(integer_at("[-42,", at), -42);
  EXPECT_EQ(at, 4U);
  for (const char* text : {"-0]", "01]", "1.5]", "1e2]", "1234567890123456789]", "-]", "x"}) {
    SCOPED_TRACE(text);
    at = 0;
    EXPECT_FALSE(integer_at(text, at).has_value());
  }
  at = 0;
  // The quotes stand at 0 and 3, so the position ends at 4, on the colon.
  EXPECT_EQ(string_at(R"("ab":1)", at), "ab");
  EXPECT_EQ(at, 4U);
  at = 0;
  EXPECT_FALSE(string_at(R"("a\"b")", at).has_value());
  at = 0;
  EXPECT_FALSE(string_at(R"("ab)", at).has_value());
}

// A text recognised as written is what compact_json writes of what the reader reads from it: it
// may be served as it stands. Its texts are served whole; a key past the bound is left to the
// reader, which refuses it.
TEST(PlainJson, RecognisesTextsWrittenAsTheyWouldBeWrittenAgain) {
  // One byte past the key bound; used as a value it is accepted, and as a key, further down,
  // refused.
  const std::string long_text(kDocumentKeyBound + 1, 'a');
  const std::vector<Case> cases{
      {"keys in order", R"({"a":[1,-2,true,null,"s"],"b":{"x":{},"y":[]}})", true},
      {"a scalar", "7", true},
      {"a key as long as the bound", "{\"" + std::string(kDocumentKeyBound, 'a') + "\":1}", true},
      {"keys out of order", R"({"b":1,"a":2})", false},
      {"keys out of order deeper", R"({"a":{"d":1,"c":2}})", false},
      {"a key twice", R"({"a":1,"a":2})", false},
      {"keys ordered by their bytes", "{\"Z\":1,\"a\":2,\"\xC3\xA9\":3}", true},
      {"a fraction", R"({"a":1.50})", false},
      {"minus zero", "[-0]", false},
      {"a text past the key bound", "[\"" + long_text + "\"]", true},
      {"white space", R"({"a": 1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_written_json(c.text, 128, kDocumentKeyBound), c.plain);
    auto read = parse_json_document(c.text);
    ASSERT_TRUE(read.has_value());
    // Holds the expected flag itself to account: {"b":1,"a":2} is written back with a first, so it
    // differs and must be marked false.
    EXPECT_EQ(compact_json(*read) == c.text, c.plain);
  }
  EXPECT_FALSE(is_written_json("[[1]]", 1, kDocumentKeyBound));
  const std::string long_key = "{\"" + long_text + "\":1}";
  EXPECT_FALSE(is_written_json(long_key, 128, kDocumentKeyBound));
  EXPECT_FALSE(is_plain_json(long_key, 128, kDocumentKeyBound));
  // Without the bound argument the same key passes, so the refusal above comes from its length
  // alone.
  EXPECT_TRUE(is_plain_json(long_key, 128));
  EXPECT_FALSE(parse_json_document(long_key).has_value());
}

}  // namespace
}  // namespace pelcro::plain
