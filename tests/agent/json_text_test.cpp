/*
 * Pins the bytes that the compact JSON writer produces, by comparing them with literal texts, with
 * the nlohmann library's own dump, and with the writer's prefix and piecewise forms. Most tests
 * build a value, write it and compare whole strings, so one changed escape or key order fails
 * them. The last tests cover the digest and the query fingerprint, which must equal the digest of
 * a compact array, so fingerprints depend on the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/served.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "common/json_value.hpp"
#include "common/text.hpp"

namespace pelcro {
namespace {

TEST(CompactJson, SortsKeysAndEscapesOnlyWhatJsonRequires) {
  // The keys are given as b, a and come out as a, b. The curly quotes, the slash and byte 7f stay
  // as they are.
  nlohmann::json value = {{"b", "“q” é/\x7f"}, {"a", {1, -2, nullptr, true}}};
  EXPECT_EQ(compact_json(value), "{\"a\":[1,-2,null,true],\"b\":\"“q” é/\x7f\"}");
}

TEST(CompactJson, WritesControlCharactersWithShortOrLowercaseEscapes) {
  // The zero byte is pushed on its own because a string built from a plain literal would end at
  // it.
  std::string controls = "\"\\\b\t\n\f\r";
  controls.push_back('\0');
  controls += "\x1f\x0b";
  EXPECT_EQ(compact_json(controls), R"("\"\\\b\t\n\f\r\u0000\u001f\u000b")");
}

TEST(CompactJson, ReplacesInvalidUtf8) {
  // The literal is split because \xffb would be read as one hex escape. The lone byte ff becomes
  // U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(compact_json(std::string("a\xff"
                                     "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(CompactJson, WritesIntegersBeyond64BitsAsTheirDigits) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold, so a plain
  // JSON number could not keep its digits.
  nlohmann::json value = {{"b", {1, written_integer("-123456789012345678901234567890"), 2.5}},
                          {"a", written_integer("18446744073709551616")},
                          {"c", {{"d", "\x01é"}, {"e", nullptr}}}};
  EXPECT_EQ(
      compact_json(value),
      R"({"a":18446744073709551616,"b":[1,-123456789012345678901234567890,2.5],"c":{"d":"\u0001é","e":null}})");
  EXPECT_EQ(compact_json(written_integer("123456789012345678901234567890")),
            "123456789012345678901234567890");
}

TEST(CompactJson, WritesStoredJsonBackWithItsIntegersAsRead) {
  auto stored = parse_json_document(
      R"({"total": 123456789012345678901234567890, "parts": [{"n": -98765432109876543210}, 7, 0.5], "s": "x\u0000y"})");
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(
      compact_json(*stored),
      R"({"parts":[{"n":-98765432109876543210},7,0.5],"s":"x\u0000y","total":123456789012345678901234567890})");
}

// Every byte from 0 to 255 at every position of an eight-byte word, and long runs around
// them, are written as the library's own writer writes them.
TEST(CompactJson, WritesEveryByteAsTheLibrarysWriterDoes) {
  const auto library = [](const std::string& text) {
    // The replace handler matters: the library's default handler throws on invalid UTF-8, and
    // bytes from 128 up stand alone here.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 9; ++at) {
      std::string text = std::string(at, 'a') + static_cast<char>(byte) + std::string(17, 'b');
      EXPECT_EQ(compact_json(text), library(text)) << byte << " at " << at;
      EXPECT_EQ(compact_json_string(text), library(text)) << byte << " at " << at;
    }
  }
  const std::string mixed =
      "{\"k\":\"é\\\\\u2028\",\"t\":\"\x01\x7f🙂\"}" + std::string(40, 'x') + "\"";
  EXPECT_EQ(compact_json_string(mixed), library(mixed));
  EXPECT_EQ(compact_json_string(std::string("ab\xc3")), library(std::string("ab\xc3")));
}

// For every bound up to the text's whole written form, the prefix is what this form writes in
// at most the bound, exactly for UTF-8, and the next character would not fit.
TEST(CompactJson, AWrittenPrefixHoldsItsBoundAsTheTextIsWritten) {
  // Takes off the two enclosing quotes, which a prefix's written count leaves out.
  const auto written = [](std::string_view text) { return compact_json_string(text).size() - 2; };
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", "abc"},
      {"control characters", std::string("a\x01\x1f\0"
                                         "b",
                                         5)},
      {"short escapes", "\"\\\n\t"},
      {"characters of several bytes", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
      {"invalid UTF-8",
       "a\xff\xC3"
       "b"},
  };
  for (const auto& [name, text] : texts) {
    // With no effective bound the prefix takes the whole text, and its written size becomes the
    // last bound the loop tries.
    const WrittenPrefix whole = written_prefix(text, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(whole.bytes, text.size()) << name;
    for (std::size_t bound = 0; bound <= whole.written; ++bound) {
      const WrittenPrefix prefix = written_prefix(text, bound);
      const std::string_view taken = std::string_view(text).substr(0, prefix.bytes);
      EXPECT_LE(prefix.written, bound) << name << " within " << bound;
      // For invalid UTF-8 the count may exceed what the prefix really writes, but may not fall
      // below it; equality is asked of valid text further on.
      EXPECT_LE(written(taken), prefix.written) << name << " within " << bound;
      if (!text::is_utf8(text)) continue;
      EXPECT_EQ(written(taken), prefix.written) << name << " within " << bound;
      EXPECT_EQ(text::cut_bytes(text, prefix.bytes), taken) << name << " within " << bound;
      if (prefix.bytes < text.size()) {
        std::size_t next = prefix.bytes;
        // Steps past one more character to show the prefix is the longest that fits. In é followed
        // by …, bound 3 takes é at 2 bytes, since adding … would make 5.
        text::next_code_point(text, next);
        EXPECT_GT(written(std::string_view(text).substr(0, next)), bound)
            << name << " within " << bound;
      }
    }
  }
}

// A long text handed over in pieces is the string written whole, however its characters fall
// across the pieces; no piece holds more than a few dozen KiB.
TEST(CompactJson, AStringWrittenInPiecesIsTheStringWrittenWhole) {
  std::string escapes;
  // Five bytes become 13 when written, so these 100,000 bytes grow to 260,000.
  for (int i = 0; i < 20'000; ++i) escapes += "a\"\\\x01\n";
  std::string straddling;  // a four-byte character across each of the first pieces' ends
  // The first emoji starts at byte 32,767, leaving one of its bytes before the 32 KiB mark and
  // three after it.
  for (std::size_t i = 0; i < 4; ++i) straddling += std::string(32 * 1024 - 1 - i, 'x') + "🙂";
  const std::string texts[] = {
      "",      "short é",  std::string(200'000, 'a'),
      escapes, straddling, std::string(100'000, 'b') + "\xff" + std::string(10, 'c')};
  for (const std::string& text : texts) {
    std::string joined;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    EXPECT_TRUE(write_json_string(text, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
      largest = std::max(largest, piece.size());
      return true;
    }));
    EXPECT_EQ(joined, compact_json_string(text)) << text.size();
    if (text::is_utf8(text) && text.size() > 100'000) {
      EXPECT_GT(pieces, 3u);
      EXPECT_LE(largest, 200'000u);
    }
  }
  // The receiver returns true on its first call and false on its second. Writing must then stop
  // and report false, without a third call.
  std::size_t calls = 0;
  EXPECT_FALSE(
      write_json_string(std::string(100'000, 'a'), [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

TEST(CompactJson, WritesAWrittenTextAsItIs) {
  // The inner text keeps z before a, although the outer keys are sorted: written text is copied
  // in, not parsed and reordered.
  const nlohmann::json value = {{"b", written_json(R"({"z":1,"a":[true]})")}, {"a", "x"}};
  EXPECT_EQ(compact_json(value), R"({"a":"x","b":{"z":1,"a":[true]}})");
}

TEST(Digest, IsBlake3InLowercaseHex) {
  EXPECT_EQ(digest_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(digest_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(QueryFingerprint, IsTheDigestOfTheCompactArray) {
  // With no runs given, the array still holds an empty list in third place, so the query stays
  // fourth.
  EXPECT_EQ(query_fingerprint("c1", "r7", {}, "SELECT 1"),
            digest_hex(R"(["c1","r7",[],"SELECT 1"])"));
  EXPECT_EQ(query_fingerprint("c1", "r7", {"r5", "r6"}, "SELECT 1"),
            digest_hex(R"(["c1","r7",["r5","r6"],"SELECT 1"])"));
}

TEST(QueryFingerprint, DependsOnTheOrderOfWithRunsAndTheUntrimmedQuery) {
  EXPECT_NE(query_fingerprint("c1", "r7", {"r5", "r6"}, "SELECT 1"),
            query_fingerprint("c1", "r7", {"r6", "r5"}, "SELECT 1"));
  EXPECT_NE(query_fingerprint("c1", "r7", {}, "SELECT 1"),
            query_fingerprint("c1", "r7", {}, "SELECT 1 "));
}

}  // namespace
}  // namespace pelcro
