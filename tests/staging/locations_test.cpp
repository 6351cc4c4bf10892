/*
 * Checks how location settings in TOML become LocationSpec values, first from text with
 * parse_locations, then from locations.toml in a workspace folder with read_locations. Most texts
 * are rows of a table that gives either "ok" or the full message with line and column. The tests
 * after it look at single fields, at malformed TOML and at the all-or-nothing result. The file
 * tests use a fresh workspace and cover what happens before parsing: an absent file, a file that
 * cannot be opened, something that is not a regular file, and one over the size limit.
 */
#include "staging/locations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "staging_test_support.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::staging {
namespace {

using testing::outcome;

// A location with every required key, to which a case adds lines.
std::string location(const std::string& extra = "") {
  return "[[location]]\nname = \"bank\"\ntype = \"sftp\"\naddress = \"sftp.example.com\"\n"
         "directory = \"/out\"\npattern = \"*.csv\"\n" +
         extra;
}

struct TextCase {
  std::string name;
  std::string text;
  std::string expected;  // "ok" or the whole message
};

// GoogleTest finds this function by the namespace of its argument, so it must stay in the same
// namespace as TextCase. Without it a failing case would be printed as a dump of the struct's
// bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// One suite serves two tables, Layout for the shape of the document and Values for what a single
// key accepts. A new case needs only a row in one of them.
class LocationTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LocationTexts, ReadOrRefused) {
  // Success and refusal go through the same comparison, because outcome() gives "ok" for a result
  // that holds a value. The text is added to the failure output, since the case name alone does
  // not show the lines that were joined.
  EXPECT_EQ(outcome(parse_locations(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Layout, LocationTexts,
    ::testing::Values(
        TextCase{"empty", "", "ok"}, TextCase{"comments", "# none yet\n\n", "ok"},
        TextCase{"empty_array", "location = []\n", "ok"}, TextCase{"plain", location(), "ok"},
        TextCase{
            "inline",
            R"(location = [{name = "a", type = "share", address = "x", directory = "", pattern = ""}])",
            "ok"},
        TextCase{"top_level_key", "locations = []\n",
                 "unknown field `locations`, expected `location` at line 1 column 1"},
        TextCase{"one_table", "[location]\nname = \"a\"\n",
                 "invalid type: map, expected a sequence at line 1 column 1"},
        TextCase{"element_not_table", "location = [\"bank\"]\n",
                 "invalid type: string \"bank\", expected struct LocationSpec at line 1 column 13"},
        TextCase{"misspelt_key", location("adress = \"x\"\n"),
                 "unknown field `adress`, expected one of `name`, `type`, `address`, `provider`, "
                 "`bucket`, `region`, "
                 "`directory`, `pattern`, `sign_in`, `account`, `host_identity`, "
                 "`host_accepted_at`, `completeness`, "
                 "`after`, `expand`, `members`, `expect` at line 7 column 1"},
        TextCase{"missing_in_order", "[[location]]\npattern = \"p\"\ntype = \"sftp\"\n",
                 "missing field `name` at line 1 column 1"},
        TextCase{"missing_directory",
                 "[[location]]\nname = \"a\"\ntype = \"sftp\"\naddress = \"x\"\npattern = \"p\"\n",
                 "missing field `directory` at line 1 column 1"},
        TextCase{"text_as_number", location("account = 7\n"),
                 "invalid type: integer `7`, expected a string at line 7 column 11"}),
    pelcro::testing::CaseName{});

// Words, variants and numbers of one location, each given on its own line.
INSTANTIATE_TEST_SUITE_P(
    Values, LocationTexts,
    ::testing::Values(
        TextCase{
            "type_capitals", "[[location]]\nname = \"a\"\ntype = \"SFTP\"\n",
            "unknown variant `SFTP`, expected one of `sftp`, `share`, `object` at line 3 column 8"},
        TextCase{"provider", location("provider = \"azure\"\nbucket = \"b\"\nregion = \"\"\n"),
                 "ok"},
        TextCase{"sign_in_word", location("sign_in = \"access-key\"\n"), "ok"},
        TextCase{"sign_in_unknown", location("sign_in = \"token\"\n"),
                 "unknown variant `token`, expected one of `password`, `key`, `access-key` at line "
                 "7 column 11"},
        TextCase{"expand_zip", location("expand = \"zip\"\nmembers = \"*.csv\"\n"), "ok"},
        TextCase{"expand_other", location("expand = \"gzip\"\n"),
                 "unknown variant `gzip`, expected `zip` at line 7 column 10"},
        TextCase{"members_list", location("members = [\"a\"]\n"),
                 "invalid type: sequence, expected a string at line 7 column 11"},
        TextCase{"host_time_string", location("host_accepted_at = \"2024-01-01T00:00:00Z\"\n"),
                 "ok"},
        TextCase{"host_time_value", location("host_accepted_at = 2024-01-01T00:00:00Z\n"),
                 "invalid type: datetime, expected a string at line 7 column 20"},
        TextCase{"after_leave", location("after = \"leave\"\n"), "ok"},
        TextCase{"after_move_word", location("after = \"move\"\n"),
                 "invalid type: unit variant, expected newtype variant at line 7 column 9"},
        TextCase{"after_move_table", location("after = { move = \"done/\" }\n"), "ok"},
        TextCase{"after_move_number", location("after = { move = 1 }\n"),
                 "invalid type: integer `1`, expected a string at line 7 column 18"},
        TextCase{"after_two_keys", location("after = { move = \"a\", leave = \"b\" }\n"),
                 "invalid length 2, expected a table with a single key at line 7 column 9"},
        TextCase{"after_empty_table", location("after = {}\n"),
                 "invalid length 0, expected a table with a single key at line 7 column 9"},
        TextCase{"after_unknown", location("after = \"archive\"\n"),
                 "unknown variant `archive`, expected one of `leave`, `delete`, `move` at line 7 "
                 "column 9"},
        TextCase{"stable_word", location("completeness = \"stable\"\n"),
                 "invalid type: unit variant, expected newtype variant at line 7 column 16"},
        TextCase{"stable_table", location("completeness = { stable = 30 }\n"), "ok"},
        TextCase{"marker_table", location("completeness = { marker = \".done\" }\n"), "ok"},
        TextCase{"stable_negative", location("completeness = { stable = -1 }\n"),
                 "invalid value: integer `-1`, expected u32 at line 7 column 27"},
        TextCase{"stable_float", location("completeness = { stable = 1.5 }\n"),
                 "invalid type: floating point `1.5`, expected u32 at line 7 column 27"},
        TextCase{"expect_empty", location("expect = {}\n"),
                 "missing field `frequency` at line 7 column 10"},
        TextCase{"expect_unknown",
                 location("[location.expect]\nfrequency = \"daily\"\nby = \"09:00\"\nzone = "
                          "\"UTC\"\nlate = 1\n"),
                 "unknown field `late`, expected one of `frequency`, `by`, `zone`, `count` at line "
                 "11 column 1"},
        TextCase{"expect_string", location("expect = \"daily\"\n"),
                 "invalid type: string \"daily\", expected struct Expect at line 7 column 10"},
        TextCase{"count_zero",
                 location("expect = { frequency = \"d\", by = \"b\", zone = \"z\", count = 0 }\n"),
                 "ok"},
        TextCase{
            "count_max",
            location(
                "expect = { frequency = \"d\", by = \"b\", zone = \"z\", count = 4294967295 }\n"),
            "ok"},
        TextCase{"count_negative",
                 location("expect = { frequency = \"d\", by = \"b\", zone = \"z\", count = -1 }\n"),
                 "invalid value: integer `-1`, expected u32 at line 7 column 59"},
        TextCase{
            "count_too_big",
            location(
                "expect = { frequency = \"d\", by = \"b\", zone = \"z\", count = 4294967296 }\n"),
            "invalid value: integer `4294967296`, expected u32 at line 7 column 59"}),
    pelcro::testing::CaseName{});

TEST(LocationsText, NotTomlIsRefusedWithItsPosition) {
  auto result = parse_locations("[[location]]\nname = \"a\"\nname = \"b\"\n");
  ASSERT_FALSE(result.has_value());
  const std::string text = outcome(result);
  EXPECT_NE(text.find("name"), std::string::npos) << text;
  EXPECT_NE(text.find(" at line 3 column "), std::string::npos) << text;
  EXPECT_TRUE(result.error().is_refusal());

  // The byte 0xFF cannot occur in UTF-8. This refusal carries no line or column, unlike those for
  // malformed TOML.
  EXPECT_EQ(outcome(parse_locations("name = \"\xff\"\n")), "stream did not contain valid UTF-8");
}

// A table header that starts with no key breaks an assertion of the parser, and a key followed
// by a character its tables leave out reached a point marked unreachable: each text is refused,
// and the process goes on.
TEST(LocationsText, AHeaderWithoutAKeyOrWithAForeignCharacterIsRefused) {
  // The six texts fail in different places: a header that opens with a brace, an equals sign or a
  // dot, then a character of three bytes and one of two bytes inside a header, and last a two-byte
  // character inside a bare key.
  for (const std::string text : {"[{\"kind\":\"restated\",", "[[ =]]\n", "[.a]\n",
                                 "[s\xef\xbb\xaf]\n", "[s\xc3\xa9]\n", "na\xc3\xafve = 1\n"}) {
    auto result = parse_locations(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_NE(outcome(result).find(" at line 1 column "), std::string::npos) << outcome(result);
  }
  // Well-formed text reaches the same tables: a line-ending backslash, then a foreign character.
  EXPECT_EQ(outcome(parse_locations(location("account = \"\"\"\\\n  \xc3\xa9\"\"\"\n"))), "ok");
}

TEST(LocationsText, ReadsEveryFieldInFileOrder) {
  // The [location.expect] table has to come last among the added lines, because keys after it
  // would belong to expect and not to the location. The second location() opens a new [[location]]
  // element, which ends that table.
  auto result = parse_locations(
      location(
          "provider = \"s3\"\nsign_in = \"key\"\naccount = \"svc\"\nhost_identity = \"ssh-ed25519 "
          "AAAA\"\ncompleteness = { checksum = \"{}.sha256\" }\nafter = { move = \"done/\" }\n"
          "[location.expect]\nfrequency = \"daily\"\nby = \"09:00\"\nzone = \"Europe/Paris\"\n") +
      location());
  ASSERT_TRUE(result.has_value()) << outcome(result);
  ASSERT_EQ(result->size(), 2u);
  const LocationSpec& first = result->at(0);
  EXPECT_EQ(first.name, "bank");
  EXPECT_EQ(first.type, LocationType::Sftp);
  EXPECT_EQ(first.provider, ObjectProvider::S3);
  EXPECT_EQ(first.sign_in, SignInKind::Key);
  EXPECT_EQ(first.account, "svc");
  // The braces in the checksum pattern come back as written; reading the settings fills nothing
  // in.
  EXPECT_EQ(first.completeness, Completeness{Completeness::Checksum{"{}.sha256"}});
  EXPECT_EQ(first.after, AfterCollect{AfterCollect::Move{"done/"}});
  // The text gives no count, so the 1 is the default of the reader.
  EXPECT_EQ(first.expect, (Expect{"daily", "09:00", "Europe/Paris", 1}));
  // A key that is left out reads as no value, not as an empty string, so the two can be told
  // apart.
  EXPECT_FALSE(first.bucket.has_value());
  EXPECT_FALSE(first.expand.has_value());
  // Two locations of one name are both kept; the second has no expectation.
  EXPECT_EQ(result->at(1).name, "bank");
  EXPECT_FALSE(result->at(1).expect.has_value());
}

TEST(LocationsText, OneBadEntryRefusesTheWholeFile) {
  // The first entry is valid, yet no partial list comes back. The comparison stops after 24
  // characters, the length of the expected start with its closing space, since the full list of
  // known keys is already checked in the Layout table.
  EXPECT_EQ(outcome(parse_locations(location() + location("adress = \"x\"\n"))).substr(0, 24),
            "unknown field `adress`, ");
}

class LocationsFile : public ::testing::Test {
 protected:
  // Opening the stream truncates an earlier file, so a test can call this again to replace the
  // settings. The stream closes when the function returns, so the text has reached the file before
  // the next read.
  void write(const std::string& text) {
    std::ofstream out(ws.folder() / "locations.toml", std::ios::binary);
    out << text;
  }
  pelcro::testing::WorkspaceBuilder ws;
};

TEST_F(LocationsFile, AbsentMeansNoLocations) {
  // A missing file is success with an empty list; a workspace needs no settings file.
  auto result = read_locations(ws.folder());
  ASSERT_TRUE(result.has_value()) << outcome(result);
  EXPECT_TRUE(result->empty());
}

TEST_F(LocationsFile, ReadAfreshEachCall) {
  write(location());
  auto first = read_locations(ws.folder());
  ASSERT_TRUE(first.has_value()) << outcome(first);
  EXPECT_EQ(first->size(), 1u);
  // An unclosed array is broken TOML. A result remembered from the first call would still succeed
  // here, so the failure proves that the file is opened again.
  write("location = [\n");
  EXPECT_FALSE(read_locations(ws.folder()).has_value());
}

TEST_F(LocationsFile, UnreadableGivesTheSystemsMessage) {
  // A link that points to itself exists but cannot be resolved, and the system reports a loop
  // rather than a missing file. This keeps the case apart from the absent file, which would give
  // an empty list.
  std::filesystem::create_symlink(ws.folder() / "locations.toml", ws.folder() / "locations.toml");
  auto result = read_locations(ws.folder());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(outcome(result).find("(os error "), std::string::npos) << outcome(result);
}

// Nothing but a regular file is opened: a named pipe, a device or a folder would block the
// close, feed it without end, or fail anyway.
TEST_F(LocationsFile, NoRegularFileIsRead) {
  const auto path = ws.folder() / "locations.toml";
  // The lambda reads again at each call, so it reports on whatever stands at the path at that
  // moment.
  auto refused = [&] { return outcome(read_locations(ws.folder())); };
  std::filesystem::create_directory(path);
  EXPECT_EQ(refused(), path.string() + " is not a regular file");
  // The path must be free before the next step, as mkfifo fails on an existing name; the same
  // holds for the link made further down.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(refused(), path.string() + " is not a regular file");
  std::filesystem::remove(path);
  // The check looks through the link at its target, here a device. A size check would not replace
  // it, because /dev/zero reports a size of zero and yet yields bytes without end.
  std::filesystem::create_symlink("/dev/zero", path);
  EXPECT_EQ(refused(), path.string() + " is not a regular file");
}

TEST_F(LocationsFile, AFileOverOneMebibyteIsNotRead) {
  // The filler is one long TOML comment, so the text would parse if it were read, and only its
  // size can cause the refusal. The limit is 1024 * 1024 = 1048576 bytes; the filler alone reaches
  // it and the location goes beyond.
  write(location() + "# " + std::string(1024 * 1024, 'x') + "\n");
  EXPECT_EQ(outcome(read_locations(ws.folder())),
            (ws.folder() / "locations.toml").string() +
                " holds more than 1048576 bytes; it was not read");
  // Growing the file this way writes no data, and on file systems with sparse files it takes
  // hardly any disk space. A reader that loaded the content before looking at the size would need
  // 40 GB of memory here.
  std::filesystem::resize_file(ws.folder() / "locations.toml", 40'000'000'000ULL);
  EXPECT_EQ(outcome(read_locations(ws.folder())),
            (ws.folder() / "locations.toml").string() +
                " holds more than 1048576 bytes; it was not read");
}

}  // namespace
}  // namespace pelcro::staging
