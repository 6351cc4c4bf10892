/*
 * Gives request lines to handle_message, and whole byte streams to serve, with a FakeToolService
 * behind them, and compares the replies mostly as exact text. The tests on single lines go from
 * the JSON-RPC envelope and faults in the JSON to initialize, tools/list and tools/call. The tests
 * of the loop add what needs a stream: blank and overlong lines, failed writes, exceptions thrown
 * by the service and answers written in pieces. Expected texts have their members in alphabetical
 * order, because nlohmann::json keeps object keys sorted.
 */
#include "mcp/protocol.hpp"

#include "byte_streams.hpp"
#include "common/compact_json.hpp"
#include "fake_service.hpp"
#include "mcp/catalogue.hpp"

#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace pelcro::mcp {
namespace {

using fakes::FakeToolService;
using fakes::PiecewiseSource;
using fakes::RecordingSink;
using nlohmann::json;

// Adds the newline that a line from the reader would carry. No reply becomes an empty string, so a
// notification can stand in the same table as a request.
std::string reply_to(FakeToolService& service, const std::string& line) {
  const auto reply = handle_message(service, line + "\n");
  return reply ? compact_json(*reply) : std::string();
}

struct Envelope {
  const char* name;
  std::string line;
  std::string reply;  // empty: no reply
};

void PrintTo(const Envelope& c, std::ostream* os) { *os << c.name; }

class Envelopes : public ::testing::TestWithParam<Envelope> {};

// The service must stay untouched in these rows, even by the notifications of initialize and
// tools/call, which are dropped without being carried out.
TEST_P(Envelopes, AreCheckedInOrder) {
  FakeToolService service;
  EXPECT_EQ(reply_to(service, GetParam().line), GetParam().reply);
  EXPECT_TRUE(service.client_names.empty());
  EXPECT_TRUE(service.calls.empty());
}

// The id is spliced in as JSON, so a text id has to bring its own quotes, as in "\"a\"".
std::string invalid(const char* id, const char* message) {
  return std::string(R"({"error":{"code":-32600,"message":")") + message + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

// Takes the id as JSON text rather than as a number, which lets the 64-bit extremes be compared
// digit by digit.
std::string pong(const std::string& id) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
}

// The checks run in the order object, version, method, id. An id of [1] without a version is
// therefore answered for the version and echoed as it came; once the id itself is refused, the
// reply carries null. Integers are accepted from -9223372036854775808 to 18446744073709551615, the
// least signed and the greatest unsigned 64-bit value. 1e2 is refused although its value is whole,
// because JSON text with an exponent is read as a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Envelopes,
    ::testing::Values(
        Envelope{"batch", R"([{"jsonrpc":"2.0","method":"ping","id":1}])",
                 invalid("null", "a message is a JSON object")},
        Envelope{"text", R"("ping")", invalid("null", "a message is a JSON object")},
        Envelope{"old version keeps id", R"({"jsonrpc":"1.0","method":"ping","id":7})",
                 invalid("7", "only JSON-RPC 2.0 is spoken")},
        Envelope{"old version without id", R"({"jsonrpc":"1.0","method":"ping"})",
                 invalid("null", "only JSON-RPC 2.0 is spoken")},
        Envelope{"version as number", R"({"jsonrpc":2.0,"method":"ping","id":1})",
                 invalid("1", "only JSON-RPC 2.0 is spoken")},
        Envelope{"bad id echoed before its check", R"({"id":[1],"method":"ping"})",
                 invalid("[1]", "only JSON-RPC 2.0 is spoken")},
        Envelope{"no method", R"({"jsonrpc":"2.0","id":"a"})",
                 invalid("\"a\"", "a request names a method")},
        Envelope{"method not text", R"({"jsonrpc":"2.0","method":5,"id":true})",
                 invalid("true", "a request names a method")},
        Envelope{"notification of unknown method", R"({"jsonrpc":"2.0","method":"nope"})", ""},
        Envelope{"notification of initialize",
                 R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"x"}}})",
                 ""},
        Envelope{"notification of tools/call",
                 R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_runs"}})", ""},
        Envelope{"null id", R"({"jsonrpc":"2.0","method":"ping","id":null})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"fraction id", R"({"jsonrpc":"2.0","method":"ping","id":1.5})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"exponent id", R"({"jsonrpc":"2.0","method":"ping","id":1e2})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"boolean id", R"({"jsonrpc":"2.0","method":"ping","id":true})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"object id", R"({"jsonrpc":"2.0","method":"ping","id":{}})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"below signed 64 bits",
                 R"({"jsonrpc":"2.0","method":"ping","id":-9223372036854775809})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"id past the double's range", R"({"jsonrpc":"2.0","method":"ping","id":1e400})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"negative id past the double's range",
                 R"({"jsonrpc":"2.0","method":"ping","id":-1e400})",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"id of 400 digits",
                 R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(400, '9') + "}",
                 invalid("null", "an id is a string or an integer")},
        Envelope{"a number past the range where no id is",
                 R"({"jsonrpc":"2.0","method":"ping","id":5,"params":[1e400]})", pong("5")},
        Envelope{"largest unsigned id",
                 R"({"jsonrpc":"2.0","method":"ping","id":18446744073709551615})",
                 pong("18446744073709551615")},
        Envelope{"smallest signed id",
                 R"({"jsonrpc":"2.0","method":"ping","id":-9223372036854775808})",
                 pong("-9223372036854775808")},
        Envelope{"negative id", R"({"jsonrpc":"2.0","method":"ping","id":-1})", pong("-1")},
        Envelope{"text id", R"({"id":"r-1","jsonrpc":"2.0","method":"ping","params":5})",
                 pong("\"r-1\"")},
        Envelope{"unknown members ignored",
                 R"({"jsonrpc":"2.0","method":"ping","id":2,"extra":[1]})", pong("2")},
        Envelope{"carriage return", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":3}\r",
                 pong("3")},
        Envelope{
            "unknown method", R"({"jsonrpc":"2.0","method":"Ping","id":4})",
            R"({"error":{"code":-32601,"message":"“Ping” is not a method of this server"},"id":4,"jsonrpc":"2.0"})"}),
    pelcro::testing::CaseName{});

// Gives the message of a parse error, or "unexpected" when the reply is missing, has another code
// or has an id, so that a caller's comparison fails. Unlike reply_to it passes the line on as it
// is, and a caller that wants a newline adds it.
std::string parse_failure(const std::string& line) {
  FakeToolService service;
  const auto reply = handle_message(service, line);
  // The missing reply is tested first because the two conditions after it look inside the reply.
  if (!reply || reply->at("error").at("code") != kParseError || !reply->at("id").is_null())
    return "unexpected";
  return reply->at("error").at("message").get<std::string>();
}

TEST(NotJson, NamesTheFaultAndItsPosition) {
  // Columns count from 1: the object fills 17 of them, the space is the 18th and the stray x the
  // 19th.
  const std::string trailing = parse_failure(R"({"jsonrpc":"2.0"} x)"
                                             "\n");
  EXPECT_TRUE(trailing.starts_with("not JSON: ")) << trailing;
  EXPECT_NE(trailing.find("expected end of input"), std::string::npos) << trailing;
  EXPECT_TRUE(trailing.ends_with(" at line 1 column 19")) << trailing;

  // The position is that of the byte that broke the literal: "tru" ends in column 8 and the brace
  // stands in column 9.
  const std::string broken = parse_failure("{\"a\":tru}\n");
  EXPECT_TRUE(broken.starts_with("not JSON: ")) << broken;
  EXPECT_TRUE(broken.ends_with(" at line 1 column 9")) << broken;

  // A number past the double's range in a line that is not JSON anyway: the first fault.
  const std::string after_overflow = parse_failure("[1e999, tru]\n");
  EXPECT_TRUE(after_overflow.starts_with("not JSON: number overflow parsing '1e999'"))
      << after_overflow;
}

// A number past the double's range is JSON: the message is read, and the number is no value.
TEST(NotJson, ANumberPastTheDoublesRangeIsRead) {
  FakeToolService service;
  EXPECT_EQ(reply_to(service, "[1e999]"), invalid("null", "a message is a JSON object"));
  // The id of 5000 digits does not fit a double, so it counts as no value and is echoed as null,
  // while the fault reported is still the version.
  EXPECT_EQ(
      reply_to(service, R"({"jsonrpc":"1.0","method":"ping","id":)" + std::string(5000, '7') + "}"),
      invalid("null", "only JSON-RPC 2.0 is spoken"));
}

// What an error shows of the host's text is at most 200 characters of it.
TEST(Echo, NoErrorShowsMoreThan200CharactersOfTheHostsText) {
  // The host's text reaches an error in three ways: as a method name, as a tool name and as the
  // token quoted by the JSON reader. The cut has to hold for each of them.
  FakeToolService service;
  const std::string long_name = std::string(300, 'm') + "é";
  const std::string shown = std::string(200, 'm');
  EXPECT_EQ(reply_to(service, R"({"jsonrpc":"2.0","method":")" + long_name + R"(","id":4})"),
            R"({"error":{"code":-32601,"message":"“)" + shown +
                R"(” is not a method of this server"},"id":4,"jsonrpc":"2.0"})");
  EXPECT_EQ(
      reply_to(service, R"({"jsonrpc":"2.0","method":"tools/call","id":5,"params":{"name":")" +
                            long_name + R"("}})"),
      R"({"error":{"code":-32602,"message":"“)" + shown +
          R"(” is not a tool of this server; tools/list names them"},"id":5,"jsonrpc":"2.0"})");
  // A string the reader stopped in: its words quote the token it read.
  const std::string unterminated = parse_failure("[\"" + std::string(5000, 'a') + "\n");
  // The opening quote of the token counts towards the 200 characters, which leaves 199 of the
  // letters.
  EXPECT_NE(unterminated.find("last read: '\"" + std::string(199, 'a') + "'"), std::string::npos)
      << unterminated.substr(0, 400);
  // The rest of the 400 is room for the fixed words and the position around the quoted token.
  EXPECT_LT(unterminated.size(), 400u) << unterminated.substr(0, 400);
  // An unfinished literal takes another way through the reader than an unfinished string, and its
  // token must be cut as well.
  const std::string literal = parse_failure("[" + std::string(5000, 't') + "]\n");
  EXPECT_LT(literal.size(), 400u) << literal.substr(0, 400);
}

struct LineCase {
  const char* name;
  std::string line;
  std::string reply;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// Unlike the envelope cases, these are about bytes outside the value, where the JSON itself may be
// perfectly good.
class OneValuePerLine : public ::testing::TestWithParam<LineCase> {};

// Only spaces, tabs, carriage returns and newlines may stand around the value: not a NUL byte
// (which the JSON library takes for the end of its input) nor a byte-order mark before it.
TEST_P(OneValuePerLine, NothingButWhiteSpaceStandsAroundTheValue) {
  FakeToolService service;
  EXPECT_EQ(reply_to(service, GetParam().line), GetParam().reply);
  EXPECT_TRUE(service.calls.empty());
}

// The words go into the reply as they stand, so they must need no JSON escaping. The line is given
// as 1 because a message is a single line.
std::string not_json(const std::string& words, int column) {
  return R"({"error":{"code":-32700,"message":"not JSON: )" + words + " at line 1 column " +
         std::to_string(column) + R"("},"id":null,"jsonrpc":"2.0"})";
}

// This text is 40 bytes long, so a byte placed straight after it is in column 41, and one after
// three more white space bytes is in column 44.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kNulAfter =
    "syntax error while parsing value - invalid character <U+0000> after the value; expected end "
    "of input";
// The same words and column 1 are expected whether or not the value after the mark is good, so the
// mark is the fault that gets reported.
const std::string kMarkBefore =
    "syntax error while parsing value - a byte-order mark stands before the value; expected '[', "
    "'{', or a literal";

// The strings holding a NUL are built with an explicit length, since a C string would end at that
// byte. "1\0" and "2" are separate literals because "\02" would be read as a single octal escape.
// The mark inside a text is ordinary content and comes back unchanged in the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneValuePerLine,
    ::testing::Values(LineCase{"nul then junk after the value", kPing + std::string("\0junk", 5),
                               not_json(kNulAfter, 41)},
                      LineCase{"nul alone after the value", kPing + std::string(1, '\0'),
                               not_json(kNulAfter, 41)},
                      LineCase{"nul after white space", kPing + std::string(" \t\r\0", 4),
                               not_json(kNulAfter, 44)},
                      LineCase{"nul after a bare number",
                               std::string("1\0"
                                           "2",
                                           3),
                               not_json(kNulAfter, 2)},
                      LineCase{"byte-order mark before the value", "\xEF\xBB\xBF" + kPing,
                               not_json(kMarkBefore, 1)},
                      LineCase{"byte-order mark before a broken value", "\xEF\xBB\xBF{\"a\":tru}",
                               not_json(kMarkBefore, 1)},
                      LineCase{"white space around the value", " \t" + kPing + " \t\r", pong("1")},
                      LineCase{"byte-order mark inside a text",
                               "{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBB\xBF\",\"method\":\"ping\"}",
                               pong("\"\xEF\xBB\xBF\"")}),
    testing::CaseName{});

// The NUL is appended as a char, because text taken from a plain literal would stop there.
TEST(NotJson, NulAndMarkFaultsThatTheReaderFindsKeepItsWords) {
  // A NUL inside a text, or before any value, is the reader's own fault.
  const std::string in_text = parse_failure(std::string(R"({"a":"x)") + '\0' +
                                            R"(y"})"
                                            "\n");
  EXPECT_NE(in_text.find("control character U+0000 (NUL) must be escaped"), std::string::npos)
      << in_text;
  // Seven characters come before the NUL, the last of them the x, which puts it in column 8.
  EXPECT_TRUE(in_text.ends_with(" at line 1 column 8")) << in_text;
  EXPECT_TRUE(parse_failure(std::string(1, '\0') + kPing + "\n").ends_with(" at line 1 column 1"));
  // A mark after the value is trailing text like any other.
  const std::string after = parse_failure(kPing + " \xEF\xBB\xBF\n");
  EXPECT_NE(after.find("expected end of input"), std::string::npos) << after;
}

TEST(NotJson, RefusesNestingDeeperThan128) {
  // The fault is placed at the bracket that opens level 129, and in a row of single brackets that
  // is column 129.
  EXPECT_EQ(parse_failure(std::string(129, '[') + std::string(129, ']')),
            "not JSON: nesting deeper than 128 at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  // A level takes the five characters {"a": here, so the 129th brace is at 128 * 5 + 1 = 641.
  EXPECT_EQ(parse_failure(objects), "not JSON: nesting deeper than 128 at line 1 column 641");
  // Brackets inside texts do not nest.
  FakeToolService service;
  // Exactly 128 levels are accepted: the reply is about the message not being an object, which is
  // decided only after the JSON was read.
  EXPECT_EQ(reply_to(service, std::string(128, '[') + "\"[[[[\"" + std::string(128, ']')),
            invalid("null", "a message is a JSON object"));
}

TEST(NotJson, AWholeMessageOfBracketsIsRefusedWithoutHarm) {
  // The same answer as for 129 brackets: reading stops at the bound, so the length of the line
  // does not decide how deep the reader goes. Nesting without a bound could exhaust the stack.
  EXPECT_EQ(parse_failure(std::string(kMaxMessageBytes, '[')),
            "not JSON: nesting deeper than 128 at line 1 column 129");
  // A second brace where a key belongs is a fault at once, so the long run must give the same
  // message as two braces.
  EXPECT_EQ(parse_failure(std::string(kMaxMessageBytes / 5, '{')), parse_failure("{{"));
}

// Reading a message never builds more than its bound of values, whatever its shape: a 4 MiB line of
// tiny members would otherwise take some forty times its size.
TEST(NotJson, RefusesMoreValuesThanTheBound) {
  // Builds a ping whose params array holds the given number of copies of one value, so the count
  // can be set just at the bound or beyond it.
  auto ping_with = [](std::size_t values, const std::string& each) {
    std::string line = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[)";
    for (std::size_t i = 0; i < values; ++i) line += (i ? "," : "") + each;
    return line + "]}";
  };
  // The envelope holds ten values and keys before the array: 4 keys, 3 values, "params"'s array.
  FakeToolService service;
  // The outer object counts as well: with 4 keys, 3 values and the params array that makes 9 of
  // the 65536. So 65527 zeros fit exactly, and one more is refused.
  EXPECT_EQ(reply_to(service, ping_with(kMaxMessageTokens - 9, "0")), pong("1"));
  const std::string over = ping_with(kMaxMessageTokens - 8, "0");
  // The text ends in 0]}, so the last zero is the third byte from the end, and its column, counted
  // from 1, is the size less 2.
  EXPECT_EQ(parse_failure(over), "not JSON: more than 65536 values and keys at line 1 column " +
                                     std::to_string(over.size() - 2));  // the last "0"
  // Literals have to count like numbers do, or a line of them would get past the bound.
  const std::string words = ping_with(kMaxMessageTokens, "true");
  EXPECT_TRUE(parse_failure(words).starts_with(
      "not JSON: more than 65536 values and keys at line 1 column "));
  // A member costs two, its key and its value, so this object reaches the bound about halfway
  // through its members.
  std::string members = R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{)";
  for (std::size_t i = 0; i < kMaxMessageTokens; ++i)
    members += (i ? ",\"" : "\"") + std::to_string(i) + "\":-1.5e3";
  EXPECT_TRUE(
      parse_failure(members + "}}").starts_with("not JSON: more than 65536 values and keys"));
}

TEST(NotJson, AnEarlierFaultIsReportedBeforeDepth) {
  // The second comma in column 4 is the first fault, and the reader stops there. The 200 brackets
  // after it are never counted, so depth must not be measured ahead of the reading.
  const std::string message = parse_failure("[1,," + std::string(200, '['));
  EXPECT_EQ(message.find("nesting"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(" at line 1 column 4")) << message;
}

// The workspace and connection named here are those of the fake service's default description, so
// a change to that description has to be made here too.
const char* kInstructions =
    "pelcro: the workspace “Acme books” (id ws-1), through the connection “Desk agent” (c-7). "
    "Reading is free and "
    "changes nothing. Every change is a proposal: it is recorded, and a person accepts or rejects "
    "it in pelcro; "
    "nothing sent here is applied. Breaks and runs are served in portions with the bound stated. "
    "Only this one "
    "workspace is reachable.";

// The complete reply to initialize. The id is JSON text, and the protocol version is the only
// other part that varies between the cases.
std::string initialized(const std::string& id, const std::string& version) {
  return R"({"id":)" + id +
         R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)" +
         R"("instructions":")" + kInstructions + R"(","protocolVersion":")" + version +
         R"(","serverInfo":{"name":"pelcro","version":"0.1.0"}}})";
}

// Empty params mean that the member is left out of the request altogether, which is a different
// case from an empty object.
struct VersionCase {
  const char* name;
  std::string params;
  std::string chosen;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class InitializeVersions : public ::testing::TestWithParam<VersionCase> {};

// A version the server knows is repeated back. Anything else gets 2025-11-25, be it an unknown
// version, a value of the wrong type or nothing at all. 2025-03-26 lies between two known versions
// and still gets the newest, not the nearest.
TEST_P(InitializeVersions, ChoosesAKnownVersionOrTheNewest) {
  FakeToolService service;
  const std::string params = GetParam().params.empty() ? "" : R"(,"params":)" + GetParam().params;
  EXPECT_EQ(reply_to(service, R"({"jsonrpc":"2.0","method":"initialize","id":1)" + params + "}"),
            initialized("1", GetParam().chosen));
  // None of these requests carries a clientInfo, so no name may be made up for the client.
  EXPECT_TRUE(service.client_names.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, InitializeVersions,
    ::testing::Values(
        VersionCase{"known_2025_06_18", R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        VersionCase{"known_2024_11_05", R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        VersionCase{"known_2025_11_25", R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        VersionCase{"unknown_gets_the_newest", R"({"protocolVersion":"2025-03-26"})", "2025-11-25"},
        VersionCase{"version_a_number", R"({"protocolVersion":20250618})", "2025-11-25"},
        VersionCase{"no_version", R"({})", "2025-11-25"},
        VersionCase{"no_params", "", "2025-11-25"},
        VersionCase{"params_not_an_object", "[1]", "2025-11-25"}),
    pelcro::testing::CaseName{});

// The name has to be passed on before the description is asked for; in the other order a refused
// connection would leave no trace of who tried it. The refusal itself becomes a protocol error
// with the service's own words.
TEST(Initialize, RecordsTheClientNameFirstEvenWhenDescribingFails) {
  FakeToolService service;
  service.description =
      std::unexpected(std::string("connection c-7 (Desk agent) was disabled by ann at x"));
  EXPECT_EQ(
      reply_to(
          service,
          R"({"jsonrpc":"2.0","method":"initialize","id":"i","params":{"clientInfo":{"name":"Claude\u0001"}}})"),
      R"({"error":{"code":-32000,"message":"connection c-7 (Desk agent) was disabled by ann at x"},"id":"i","jsonrpc":"2.0"})");
  EXPECT_EQ(service.client_names, std::vector<std::string>{"Claude\x01"});
}

// One request has a name that is a number, the other a clientInfo that is not an object. Both must
// be passed over without an exception, since handle_message is called here directly.
TEST(Initialize, IgnoresAClientNameThatIsNotText) {
  FakeToolService service;
  reply_to(service,
           R"({"jsonrpc":"2.0","method":"initialize","id":1,"params":{"clientInfo":{"name":7}}})");
  reply_to(service,
           R"({"jsonrpc":"2.0","method":"initialize","id":1,"params":{"clientInfo":"x"}})");
  EXPECT_TRUE(service.client_names.empty());
}

TEST(ToolsList, ListsTheCatalogueWhateverTheParams) {
  FakeToolService service;
  json expected = json::array();
  // The expected list comes from the same catalogue and entry function, so this test pins the
  // order and the wrapping, not the content of an entry.
  for (const auto& tool : tool_catalogue()) expected.push_back(tool_list_entry(tool));
  const std::string plain = reply_to(service, R"({"jsonrpc":"2.0","method":"tools/list","id":1})");
  EXPECT_EQ(plain, compact_json(result_response(1, {{"tools", expected}})));
  // The number is written out on purpose: adding or removing a tool has to be matched here.
  EXPECT_EQ(json::parse(plain).at("result").at("tools").size(), 18u);
  // The cursor is ignored and the whole list comes again, as it is not served in pages.
  EXPECT_EQ(reply_to(service,
                     R"({"jsonrpc":"2.0","method":"tools/list","id":1,"params":{"cursor":"x"}})"),
            plain);
}

// The answer is sent twice, as text with its quotes escaped and as structuredContent. The service
// hands over JSON text, and both forms have to be made from it.
TEST(ToolsCall, WrapsAnAnswer) {
  FakeToolService service;
  const std::string reply = reply_to(
      service,
      R"({"jsonrpc":"2.0","method":"tools/call","id":5,"params":{"name":"list_runs","arguments":{"reconciliation":"bank"}}})");
  EXPECT_EQ(
      reply,
      R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"total\":3,\"workspace\":{\"id\":\"ws-1\",)"
      R"(\"name\":\"Acme books\"}}","type":"text"}],"isError":false,"structuredContent":{"total":3,)"
      R"("workspace":{"id":"ws-1","name":"Acme books"}}}})");
  // Reading the text form back must give the same value as the structured form, so a client may
  // use either.
  const json result = json::parse(reply).at("result");
  EXPECT_EQ(json::parse(result.at("content").at(0).at("text").get<std::string>()),
            result.at("structuredContent"));
  // One request makes exactly one call, with the arguments as the host sent them.
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].first, "list_runs");
  EXPECT_EQ(service.calls[0].second, json::parse(R"({"reconciliation":"bank"})"));
}

// A refusal by the service is a result with isError true, not a JSON-RPC error, so its words reach
// the client as tool output. The request also shows that arguments may be left out for a tool that
// requires none.
TEST(ToolsCall, ARefusalIsAToolResultWithoutStructuredContent) {
  FakeToolService service;
  service.outcome = std::unexpected(
      std::string("connection c-7 (Desk agent) was disabled; nothing is served through it"));
  EXPECT_EQ(
      reply_to(
          service,
          R"({"jsonrpc":"2.0","method":"tools/call","id":"c","params":{"name":"describe_workspace"}})"),
      R"({"id":"c","jsonrpc":"2.0","result":{"content":[{"text":"connection c-7 (Desk agent) was disabled; )"
      R"(nothing is served through it","type":"text"}],"isError":true}})");
}

struct CallRefusal {
  const char* name;
  std::string params;  // empty: absent
  std::string message;
};

void PrintTo(const CallRefusal& c, std::ostream* os) { *os << c.name; }

class ToolsCallRefusals : public ::testing::TestWithParam<CallRefusal> {};

// These requests are turned down by the protocol itself, so the service must not see a call.
TEST_P(ToolsCallRefusals, AreProtocolErrors) {
  FakeToolService service;
  const std::string params = GetParam().params.empty() ? "" : R"(,"params":)" + GetParam().params;
  // The message is placed in the reply as raw JSON, which is why the row that quotes a type writes
  // \" in its raw string.
  EXPECT_EQ(reply_to(service, R"({"jsonrpc":"2.0","method":"tools/call","id":8)" + params + "}"),
            R"({"error":{"code":-32602,"message":")" + GetParam().message +
                R"("},"id":8,"jsonrpc":"2.0"})");
  EXPECT_TRUE(service.calls.empty());
}

// Tool names are case-sensitive, so "List_runs" is unknown. Absent arguments count as an empty
// object and fail for the missing reconciliation, while an explicit null fails earlier, for its
// type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolsCallRefusals,
    ::testing::Values(CallRefusal{"no_params", "", "tools/call names a tool"},
                      CallRefusal{"params_a_list", "[]", "tools/call names a tool"},
                      CallRefusal{"no_name", R"({"arguments":{}})", "tools/call names a tool"},
                      CallRefusal{"name_a_number", R"({"name":5})", "tools/call names a tool"},
                      CallRefusal{
                          "unknown_tool", R"({"name":"List_runs"})",
                          "“List_runs” is not a tool of this server; tools/list names them"},
                      CallRefusal{"arguments_checked", R"({"name":"list_runs"})",
                                  "list_runs: reconciliation is required"},
                      CallRefusal{"arguments_null", R"({"name":"list_runs","arguments":null})",
                                  R"(list_runs: the arguments must be of type \"object\")"}),
    pelcro::testing::CaseName{});

// The loop, end to end over bytes.
std::string served(const std::string& input, FakeToolService& service,
                   std::size_t piece = 1 << 20) {
  // The piece size is a parameter so that a test can cut the input at awkward places; the default
  // is large enough to take short inputs whole.
  PiecewiseSource source(input, piece);
  RecordingSink sink;
  serve(service, source, sink);
  // Each reply line is flushed once it is written whole.
  EXPECT_EQ(static_cast<std::size_t>(std::count(sink.written.begin(), sink.written.end(), '\n')),
            sink.flushes);
  return sink.written;
}

// Pieces of 5 cut through requests and through multi-byte characters. The blank lines and the
// notification get no reply. The byte FF can't occur in UTF-8, so its line is answered with an
// error under a null id, and the request after it is still served. That leaves three replies.
TEST(Serve, AnswersEachLineOnALineOfItsOwn) {
  FakeToolService service;
  const std::string input =
      "\n   \t\r\n\xC2\x85\xE3\x80\x80\n"  // blank lines, Unicode white space among them
      R"({"jsonrpc":"2.0","method":"ping","id":1})"
      "\n"
      R"({"jsonrpc":"2.0","method":"ping"})"
      "\n"
      "{\"a\":\"\xFF\"}\n"
      R"({"jsonrpc":"2.0","method":"ping","id":2})";  // a last line without newline
  EXPECT_EQ(
      served(input, service, 5),
      pong("1") + "\n" +
          R"({"error":{"code":-32700,"message":"a message is UTF-8 text"},"id":null,"jsonrpc":"2.0"})" +
          "\n" + pong("2") + "\n");
}

TEST(Serve, MeasuresALineByItsContent) {
  FakeToolService service;
  std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":1)";
  // The padding sits inside the object, before its closing brace, so it is part of the content.
  // Text, padding and brace come to exactly the limit, and the newline added later does not count.
  const std::string at_limit = ping + std::string(kMaxMessageBytes - ping.size() - 1, ' ') + "}";
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  // One space more than above, which makes the content a single byte too long.
  const std::string over = ping + std::string(kMaxMessageBytes - ping.size(), ' ') + "}";
  EXPECT_EQ(
      served(at_limit + "\n" + over + "\n" +
                 R"({"jsonrpc":"2.0","method":"ping","id":2})"
                 "\n",
             service),
      pong("1") + "\n" +
          R"({"error":{"code":-32700,"message":"a message is at most 4 MiB"},"id":null,"jsonrpc":"2.0"})" +
          "\n" + pong("2") + "\n");
}

// The long line is cut off by the end of input before its newline, so there is no complete message
// to complain about and the session just ends.
TEST(Serve, EndsWithoutReplyInsideALongLine) {
  FakeToolService service;
  EXPECT_EQ(served(R"({"jsonrpc":"2.0","method":"ping","id":1})"
                   "\n" +
                       std::string(kMaxMessageBytes + 10, ' '),
                   service),
            pong("1") + "\n");
}

TEST(Serve, StopsAtTheFirstFailedWrite) {
  FakeToolService service;
  PiecewiseSource source(
      std::string(R"({"jsonrpc":"2.0","method":"ping","id":1})") + "\n" +
          R"({"jsonrpc":"2.0","method":"tools/call","id":2,"params":{"name":"describe_workspace"}})" +
          "\n",
      1);
  RecordingSink sink;
  // Makes the very first write fail, which is the reply to the ping.
  sink.fail_from = 1;
  serve(service, source, sink);
  EXPECT_EQ(sink.writes, 1u);
  // The second request must not be run, since its answer could no longer reach the host.
  EXPECT_TRUE(service.calls.empty());
}

// Whatever a handler throws is answered as an internal error with the request's id, and the
// next request is served as if nothing had happened.
struct Thrown {
  const char* name;
  std::function<void()> throws;
};

void PrintTo(const Thrown& c, std::ostream* os) { *os << c.name; }

class AHandlerThat : public ::testing::TestWithParam<Thrown> {};

// The throwing function is installed in both places, so tools/call fails inside the call and
// initialize fails while describing. The ping uses neither and shows that the loop went on.
TEST_P(AHandlerThat, ThrowsIsAnsweredWithAnInternalErrorAndTheSessionGoesOn) {
  FakeToolService service;
  service.during_call = GetParam().throws;
  service.during_describe = GetParam().throws;
  const std::string internal_error =
      R"("error":{"code":-32603,"message":"an internal fault ended this request; the session goes on"})";
  EXPECT_EQ(
      served(
          std::string(
              R"({"jsonrpc":"2.0","method":"tools/call","id":2,"params":{"name":"describe_workspace"}})") +
              "\n" + R"({"jsonrpc":"2.0","method":"initialize","id":"i","params":{}})" + "\n" +
              R"({"jsonrpc":"2.0","method":"ping","id":3})" + "\n",
          service),
      "{" + internal_error + R"(,"id":2,"jsonrpc":"2.0"})" + "\n{" + internal_error +
          R"(,"id":"i","jsonrpc":"2.0"})" + "\n" + pong("3") + "\n");
  // The fake records a call before it throws, so the count shows that the failed call was not
  // tried again.
  EXPECT_EQ(service.calls.size(), 1u);
}

// The thrown 42 is not derived from std::exception, so a handler for that class alone would let it
// through. The JSON error comes from parsing an unfinished object.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, AHandlerThat,
    ::testing::Values(Thrown{"a_runtime_error", [] { throw std::runtime_error("broken"); }},
                      Thrown{"bad_alloc", [] { throw std::bad_alloc(); }},
                      Thrown{"a_json_error", [] { (void)json::parse("{").dump(); }},
                      Thrown{"something_not_an_exception", [] { throw 42; }}),
    pelcro::testing::CaseName{});

// An answer of megabytes is written into its reply line in pieces, the line never made whole,
// and the line is the reply written from the answer's tree.
TEST(Serve, WritesALargeAnswerInPiecesAsTheReplyItIs) {
  FakeToolService service;
  // The rows hold quotes, a two-byte character, a control character and a newline, so that the
  // boundary of a piece may fall inside an escape or a character.
  json rows = json::array();
  for (int i = 0; i < 40'000; ++i)
    rows.push_back({{"k", "row \"" + std::to_string(i) + "\" é\x01\n"}, {"n", i}});
  service.outcome = json{{"rows", rows}};
  const std::string answer = compact_json(*service.outcome);
  // Guards the test itself: with a small answer the bound on the largest write would say little.
  ASSERT_GT(answer.size(), 1'000'000u);
  PiecewiseSource source(
      R"({"jsonrpc":"2.0","method":"tools/call","id":"big","params":{"name":"describe_workspace"}})"
      "\n");
  RecordingSink sink;
  serve(service, source, sink);
  // The same reply built as one tree and written in one go; the pieces put together must match it
  // byte for byte.
  const json reply =
      result_response("big", {{"content", json::array({{{"text", answer}, {"type", "text"}}})},
                              {"isError", false},
                              {"structuredContent", *service.outcome}});
  EXPECT_EQ(sink.written, compact_json(reply) + "\n");
  // However many writes the line takes, it is flushed once, at its end.
  EXPECT_EQ(sink.flushes, 1u);
  // No write holds more than the answer: the line, the answer twice over, is never made whole.
  EXPECT_LE(sink.largest, answer.size());
}

TEST(Serve, ReplacesInvalidUtf8InAnswers) {
  FakeToolService service;
  // The byte E9 opens a three-byte sequence in UTF-8, and here nothing follows it. nlohmann::json
  // throws on such text unless told to replace it.
  service.outcome = json{{"name", "caf\xE9"}};
  const std::string out = served(
      R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"describe_workspace"}})"
      "\n",
      service);
  // The broken byte comes out as U+FFFD, whose UTF-8 form is EF BF BD, and the rest of the name is
  // kept.
  EXPECT_NE(out.find("caf\xEF\xBF\xBD"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\n"));
}

}  // namespace
}  // namespace pelcro::mcp
