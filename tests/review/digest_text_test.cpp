/*
 * Pins, byte for byte, the text that a narration payload is hashed as, and the digest of that
 * text. template_fields checks the payload and yields its fields, digest_text puts them behind the
 * template version as compact JSON, and digest_hex hashes the result. A change in escaping, name
 * order or spacing alters the digest, so it fails here.
 */
#include "review/digest_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/digest.hpp"
#include "review/narration_job.hpp"

namespace pelcro::review {
namespace {

// A break_apart made item with one left member and nothing else, inputs bank_statement and
// gl-2024: its payload's digest is the one the application records.
TEST(DigestText, GoldenPayloadOfABrokenApartItem) {
  const nlohmann::json payload = {
      {"reason",
       {{"code", "no_counterpart"}, {"sentence", "No item on the other side has this key."}}},
      {"sides", {"BANK", "GL"}},
      {"evidence",
       {{{"id", "e1"}, {"label", "reason"}, {"text", "No item on the other side has this key."}},
        {{"id", "e2"}, {"label", "present on"}, {"text", "BANK only"}}}},
  };
  auto fields = template_fields(narrate_break_job(), kNarrationTemplateVersion, payload);
  ASSERT_TRUE(fields) << describe_error(fields.error());
  const std::string text = digest_text(kNarrationTemplateVersion, *fields);
  // Inside fields the names are sorted, so evidence precedes reason although the payload gives
  // reason first. The outer object is not sorted: template_version stands before fields.
  EXPECT_EQ(
      text,
      R"({"template_version":2,"fields":{"evidence":[{"id":"e1","label":"reason","text":"No item on the other )"
      R"(side has this key."},{"id":"e2","label":"present on","text":"BANK only"}],"reason":{"code":)"
      R"("no_counterpart","sentence":"No item on the other side has this key."},"sides":["BANK","GL"]}})");
  EXPECT_EQ(digest_hex(text), "1d29dcb2271ce2a96146ddd8e764efc2ec943e73853490e4b18838a992053508");
}

TEST(DigestText, EscapesOnlyWhatJsonRequires) {
  std::string raw = "q\" b\\ \b\f\n\r\t";
  // The length 3 is needed because the literal begins with a NUL, which would otherwise end it at
  // once.
  raw += std::string("\x00\x01\x1f", 3);
  raw += "\x7f / é ☃";
  std::string out;
  write_digest_value(raw, out);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f / é ☃\"");
}

TEST(DigestText, BytesThatAreNoUtf8AreWrittenAsTheyAre) {
  std::string out;
  // The literal is split because a hex escape takes in the hex digits that follow, so b would
  // become part of it.
  write_digest_value(std::string("a\xff"
                                 "b"),
                     out);
  EXPECT_EQ(out,
            "\"a\xff"
            "b\"");
}

TEST(DigestText, ObjectsInByteOrderOfTheirNamesAndOtherValuesCompact) {
  // ordered_json keeps b, B, é, a as written; the conversion to nlohmann::json sorts them, B
  // (0x42) before a (0x61) and é (0xC3) last.
  nlohmann::ordered_json ordered = {{"b", 1}, {"B", -2}, {"é", nullptr}, {"a", {true, false, 1.5}}};
  std::string out;
  write_digest_value(nlohmann::json(ordered), out);
  EXPECT_EQ(out, R"({"B":-2,"a":[true,false,1.5],"b":1,"é":null})");
  EXPECT_EQ(digest_text(7, nlohmann::json::object()), R"({"template_version":7,"fields":{}})");
}

TEST(DigestText, AnyChangedCharacterChangesTheDigest) {
  const nlohmann::json fields = {{"sides", {"BANK", "GL"}}};
  const std::string one = digest_hex(digest_text(2, fields));
  EXPECT_EQ(one, digest_hex(digest_text(2, fields)));
  EXPECT_NE(one, digest_hex(digest_text(2, nlohmann::json{{"sides", {"BANK", "GL "}}})));
  EXPECT_NE(one, digest_hex(digest_text(3, fields)));
}

}  // namespace
}  // namespace pelcro::review
