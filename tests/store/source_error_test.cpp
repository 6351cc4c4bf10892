/*
 * Pins the exact wording of credential and source failures. The table tests build an error value,
 * pass it to credential_error_text or source_error_text and compare the whole string, so changing
 * one word of a message needs the matching change here. Credential errors come from named factory
 * functions, while source errors are a kind plus whichever fields that kind's message uses. The
 * remaining tests cover a message matched in parts, the quoting of raw values, and the path
 * through CoreError, which must leave the source's text as it is.
 */
#include "store/source_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/core_error.hpp"

namespace pelcro {
namespace {

using CK = CredentialError::Kind;
using SK = SourceError::Kind;
using Outcome = CredentialError::SignInOutcome;

// Pairs an error with the full text it must produce, so a new case is one more entry in the table.
struct CredentialCase {
  CredentialError error;
  std::string text;
};

// A message says what happened first and what to do about it second. The sign-in outcomes put
// "Nothing was stored" between the two, so the reader knows that the failed attempt left no
// credential behind.
TEST(CredentialErrorText, MessageThenRemedy) {
  // The expiry case shows that Instant counts microseconds from the Unix epoch: 1772694249000000
  // is 1772694249 seconds, 25449 of them into its day, which prints as 07:04:09Z. HTTP 499 and 500
  // sit on either side of the point where the advice changes: 404 and 499 send the reader to the
  // source's message, 500 and 503 suggest trying again. The flag of no_credential gives
  // "interactive" when false and "unattended" when true.
  const std::vector<CredentialCase> cases = {
      {CredentialError::expired(Instant{1772694249000000}),
       "the credential expired at 2026-03-05T07:04:09Z. Sign in again, or paste a new token."},
      {CredentialError::revoked(),
       "the source no longer accepts this credential, and it has not expired: it was revoked or "
       "replaced. Sign in again; if that is refused, ask whoever manages access to the source."},
      {CredentialError::not_accepted("token"),
       "the source did not accept this token. Check it was copied whole, or generate a new one in "
       "the source's console, and paste it again."},
      {CredentialError::not_permitted("read the ledger"),
       "signed in, but not permitted to read the ledger. Ask whoever manages access to the source "
       "to grant it."},
      {CredentialError::proxy_refused("407"),
       "the proxy refused the connection (407); this is the proxy, not the sign-in. Ask your "
       "network team about the proxy's own sign-in; the source's credential is unaffected."},
      {CredentialError::unreachable("bank", "timed out"),
       "bank could not be reached (timed out); the credential was not tried. Check this machine is "
       "on a network the source can be reached from, then try again."},
      {CredentialError::untrusted("bank", "self-signed"),
       "bank's certificate is not trusted by this machine (self-signed). Ask your network team "
       "whether a proxy re-signs this traffic, and to have its certificate trusted on this "
       "machine."},
      {CredentialError::sign_in(Outcome::Cancelled),
       "the sign-in was cancelled. Nothing was stored. Sign in again when ready."},
      {CredentialError::sign_in(Outcome::Declined),
       "the sign-in was declined in the browser. Nothing was stored. Sign in again, and approve "
       "the request in the browser."},
      {CredentialError::sign_in(Outcome::TimedOut),
       "the sign-in was not finished in time. Nothing was stored. Sign in again, or use a code "
       "instead if the browser cannot come back here."},
      {CredentialError::sign_in(Outcome::Foreign),
       "the browser returned a sign-in this product did not start. Nothing was stored. Start the "
       "sign-in again from this product."},
      {CredentialError::sign_in(Outcome::Intruded),
       "something other than the sign-in reached the listener first. Nothing was stored. Sign in "
       "again, or use a code instead."},
      {CredentialError::listen_failed("address in use"),
       "could not listen on 127.0.0.1 (address in use). Use a code instead: it needs no listener."},
      {CredentialError::http(404, "not found"),
       "the source answered HTTP 404: not found. The source's message says what it objected to."},
      {CredentialError::http(499, "x"),
       "the source answered HTTP 499: x. The source's message says what it objected to."},
      {CredentialError::http(500, "oops"),
       "the source answered HTTP 500: oops. Try again; if it persists, the source's operators can "
       "say why."},
      {CredentialError::http(503, "busy"),
       "the source answered HTTP 503: busy. Try again; if it persists, the source's operators can "
       "say why."},
      {CredentialError::no_credential("bank", false),
       "bank has no credential for interactive use. Sign in to it, or add a credential for that "
       "use."},
      {CredentialError::no_credential("bank", true),
       "bank has no credential for unattended use. Sign in to it, or add a credential for that "
       "use."},
      {CredentialError::store_unusable("keychain", "locked"),
       "the keychain could not be used (locked), and pelcro keeps no secret anywhere else, so "
       "nothing else was tried. Make the keychain usable and try again, or supply the credential "
       "for this run from the environment."},
      {CredentialError::unreadable("bank", "corrupt"),
       "bank's stored credential cannot be read: corrupt. Sign in again to replace it."},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong message with
  // both strings.
  for (const auto& c : cases) EXPECT_EQ(credential_error_text(c.error), c.text);
}

// The redirect is checked only in part. The opening is matched up to the word "redirect", the host
// and the callback path are looked for anywhere, and the ending is matched. What stands between
// host and path is left open, so the test does not depend on it.
TEST(CredentialErrorText, UnknownClientNamesTheClientTwiceAndTheCallbackRedirect) {
  const auto text = credential_error_text(CredentialError::unknown_client("abc123"));
  EXPECT_TRUE(text.starts_with(
      "the identity provider does not know this application (client id abc123). Ask your "
      "identity provider's administrator to register client id abc123 with the redirect"))
      << text;
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(text.find("/callback"), std::string::npos);
  EXPECT_TRUE(text.ends_with(", or paste a token instead.")) << text;
}

// Sets the kind and leaves the other fields at their defaults, which is enough for Cancelled,
// whose text uses no detail.
SourceError source(SK kind) {
  SourceError e;
  e.kind = kind;
  return e;
}

struct SourceCase {
  SourceError error;
  std::string text;
};

TEST(SourceErrorText, EachKindHasItsWording) {
  // Starts from source(kind), lets the callback set just the fields the message needs, and returns
  // the finished error. The type of fill is deduced because each lambda in the table has a type of
  // its own.
  auto with = [](SK kind, auto fill) {
    auto e = source(kind);
    fill(e);
    return e;
  };
  // Fields change meaning with the kind: text may be a whole message, a reason, an excerpt of the
  // line or a name, and count may be bytes, fields, characters or a version. Each case records
  // which field feeds which part of its sentence.
  const std::vector<SourceCase> cases = {
      {with(SK::NoAdapter, [](auto& e) { e.text = "csv"; }),
       "no adapter is registered for source kind `csv`"},
      {with(SK::Columnar, [](auto& e) { e.text = "arrow says no"; }), "arrow says no"},
      {with(SK::Declaration, [](auto& e) { e.text = "no columns"; }),
       "the declaration is not valid: no columns"},
      {with(SK::NoFile, [](auto& e) { e.path = "/in/a.csv"; }), "no file at /in/a.csv"},
      {with(SK::File,
            [](auto& e) {
              e.path = "/in/a.csv";
              e.text = "denied";
            }),
       "/in/a.csv: denied"},
      {with(SK::Encoding, [](auto& e) { e.text = "not UTF-8"; }), "encoding: not UTF-8"},
      {with(SK::Delimiter, [](auto& e) { e.text = "none found"; }), "delimiter: none found"},
      {with(SK::Envelope, [](auto& e) { e.text = "bad"; }), "envelope: bad"},
      {with(SK::QuoteNeverClosed, [](auto& e) { e.line = 7; }),
       "quote: the quoted field opened on line 7 is never closed"},
      {with(SK::QuoteTooLong,
            [](auto& e) {
              e.line = 7;
              // The size is printed as a plain byte count, so 1024 * 1024 appears as 1048576 and
              // not as a rounded unit.
              e.count = 1048576;
            }),
       "quote: the quoted field opened on line 7 is still open after 1048576 bytes; a record that "
       "long is refused rather than held in memory"},
      {with(SK::AfterClosingQuote,
            [](auto& e) {
              e.line = 2;
              // The excerpt goes in raw: its quotes come out as they went in, unlike the value
              // field, which is quoted and escaped.
              e.text = "\"a\"b";
            }),
       "quote: line 2 has characters after a closing quote: \"a\"b"},
      {with(SK::FieldCount,
            [](auto& e) {
              e.line = 3;
              // count is what the line has and count2 what it should have, here 4 against the
              // header's 5. Swapped, the sentence would still read well but be wrong. LineLength
              // uses the same order.
              e.count = 4;
              e.count2 = 5;
              e.text = "a,b";
            }),
       "field count: line 3 has 4 fields where the header has 5: a,b"},
      {with(SK::LineLength,
            [](auto& e) {
              e.line = 3;
              e.count = 79;
              e.count2 = 80;
              e.text = "x";
            }),
       "line length: line 3 is 79 characters where its layout is 80: x"},
      {with(SK::RecordType,
            [](auto& e) {
              e.line = 4;
              e.value = "ZZ";
              e.text = "ZZ01";
            }),
       "record type: line 4 starts with \"ZZ\", which no declared record type has: ZZ01"},
      {with(SK::Sign,
            [](auto& e) {
              e.line = 5;
              e.column = "amount";
              e.value = "+-1";
              // For Sign the text follows a colon as a remark on the value. For Value, the next
              // case, it continues the sentence, so it has to start with a verb.
              e.text = "two signs";
            }),
       "sign: line 5, amount: \"+-1\": two signs"},
      {with(SK::Value,
            [](auto& e) {
              e.line = 5;
              e.column = "amount";
              // The raw value is five characters: a, quote, b, backslash, c. Escaping puts a
              // backslash before the quote and before the inner backslash, and the surrounding
              // quotes bring the result to nine.
              e.value = "a\"b\\c";
              e.text = "is not a number";
            }),
       "value: line 5, amount: \"a\\\"b\\\\c\" is not a number"},
      {with(SK::Scale,
            [](auto& e) {
              e.line = 6;
              e.column = "amount";
              e.value = "1.234";
              // places is what the value carries and scale is what the column declares; 3 exceeds
              // 2.
              e.places = 3;
              e.scale = 2;
            }),
       "scale: line 6, amount: \"1.234\" has 3 places, more than the declared scale of 2; it is "
       "not rounded"},
      {with(SK::ControlTotalDiffers,
            [](auto& e) {
              // Filled by position: name and amount of the stated total, name and amount of the
              // computed one, difference, tolerance. Here 100.00 less 99.00 is 1.00, above 0.00.
              // The amounts are strings, so their trailing zeros reach the message unchanged.
              e.total = {"the trailer", "100.00", "the sum of amount", "99.00", "1.00", "0.00"};
            }),
       "control total: the trailer states 100.00 but the sum of amount is 99.00, a difference of "
       "1.00, beyond the tolerance of 0.00"},
      {with(SK::ControlTotal, [](auto& e) { e.text = "no trailer"; }), "control total: no trailer"},
      {with(SK::Changed,
            [](auto& e) {
              // text holds the hash from when the file was resolved and text2 the one found now.
              e.text = "aa";
              e.text2 = "bb";
            }),
       "changed: the file's content hash was aa when resolved and is bb now"},
      {with(SK::Stopped, [](auto& e) { e.text = "earlier fault"; }),
       "stopped: this read already failed, and does not resume past it: earlier fault"},
      {source(SK::Cancelled), "cancelled"},
      {with(SK::VersionGone,
            [](auto& e) {
              e.text = "ledger";
              e.version = 3;
              // For this kind count is the earliest version that can still be read, not an amount.
              e.count = 9;
            }),
       "ledger: version 3 is no longer available (the earliest it can be read at is version 9); "
       "this read cannot be reproduced"},
      {with(SK::VersionGone,
            [](auto& e) {
              // version stays unset here, and the message then says "asked" where the case above
              // says 3.
              e.text = "ledger";
              e.count = 9;
            }),
       "ledger: version asked is no longer available (the earliest it can be read at is version "
       "9); this read cannot be reproduced"},
      {with(SK::NotDeltaTable,
            [](auto& e) {
              e.path = "s3://b/t";
              e.text = "no log";
            }),
       "s3://b/t: not a Delta table: no log"},
      {with(SK::Credential, [](auto& e) { e.credential = CredentialError::revoked(); }),
       credential_error_text(CredentialError::revoked())},
      {with(SK::ConnectionCredential,
            [](auto& e) {
              // The connection's name goes in front and the credential message follows in full.
              // The Credential case above adds nothing, so its expected text is taken from
              // credential_error_text, whose wording the first test pins.
              e.text = "warehouse";
              e.credential = CredentialError::sign_in(Outcome::Cancelled);
            }),
       "the credential of the connection warehouse: the sign-in was cancelled. Nothing was stored. "
       "Sign in again when ready."},
  };
  for (const auto& c : cases) EXPECT_EQ(source_error_text(c.error), c.text);
}

TEST(SourceErrorText, QuotedValuesEscapeControlCharacters) {
  // Tab and newline get their short escapes, while byte 1 is written as its hex code in braces,
  // without padding.
  EXPECT_EQ(quoted_value("a\tb\nc\x01"), "\"a\\tb\\nc\\u{1}\"");
  // Curly quotes pass through as they are: only the straight quote delimits the value, so only
  // that one could end it early.
  EXPECT_EQ(quoted_value("“ok”"), "\"“ok”\"");
}

// describe_error must add no prefix to a wrapped source error, or the same failure would read
// differently depending on its route.
TEST(SourceErrorText, CoreErrorShowsTheSourceTextUnchanged) {
  auto e = source(SK::NoFile);
  e.path = "/x";
  EXPECT_EQ(describe_error(CoreError::source(e)), "no file at /x");
}

}  // namespace
}  // namespace pelcro
