/*
 * Builds credential errors and turns credential, control-total and source errors into text for a
 * person to read. The factories set a kind and just the fields that kind's wording needs;
 * credential_said later picks the wording by that kind, so a factory and its case must agree on
 * what each field holds. Credential texts pair what happened with what to do next.
 * source_error_text is the outermost step: it words most kinds itself and hands credential and
 * control-total kinds to the functions above it, while quoted_value makes raw input values visible
 * inside a message.
 */
#include "store/source_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace pelcro {

namespace {

// Common start of the factories. The meaning of subject depends on the kind: what was offered, an
// action, a client id, a source or a store. Fields other than these three are set by the factory
// afterwards.
CredentialError credential(CredentialError::Kind kind, std::string subject = {},
                           std::string message = {}) {
  CredentialError e;
  e.kind = kind;
  e.subject = std::move(subject);
  e.message = std::move(message);
  return e;
}

// The message carries no final full stop, because credential_error_text adds it; the remedy is
// made of whole sentences with their own.
struct Said {
  std::string message;
  std::string remedy;
};

// Each outcome's remedy opens by saying nothing was stored, so the reader knows the attempt left
// no credential behind. There is no default label, so a compiler that checks enum switches can
// point out an outcome added without wording.
Said sign_in_said(CredentialError::SignInOutcome outcome) {
  using O = CredentialError::SignInOutcome;
  switch (outcome) {
    case O::Declined:
      return {"the sign-in was declined in the browser",
              "Nothing was stored. Sign in again, and approve the request in the browser."};
    case O::Cancelled:
      return {"the sign-in was cancelled", "Nothing was stored. Sign in again when ready."};
    case O::TimedOut:
      return {"the sign-in was not finished in time",
              "Nothing was stored. Sign in again, or use a code instead if the browser cannot "
              "come back here."};
    case O::Foreign:
      return {"the browser returned a sign-in this product did not start",
              "Nothing was stored. Start the sign-in again from this product."};
    case O::Intruded:
      return {"something other than the sign-in reached the listener first",
              "Nothing was stored. Sign in again, or use a code instead."};
  }
  return {};
}

// Fields are dropped into the middle of sentences, so they must fit the grammar around them, and
// message goes in as given. A new kind needs a case here as well as a factory, or it falls through
// to the empty pair at the end.
Said credential_said(const CredentialError& e) {
  using K = CredentialError::Kind;
  switch (e.kind) {
    case K::Expired:
      return {fmt::format("the credential expired at {}", format_instant(e.at)),
              "Sign in again, or paste a new token."};
    case K::Revoked:
      return {
          "the source no longer accepts this credential, and it has not expired: it was "
          "revoked or replaced",
          "Sign in again; if that is refused, ask whoever manages access to the source."};
    // subject follows "this", so it has to be a bare noun: "token" gives "the source did not
    // accept this token".
    case K::NotAccepted:
      return {fmt::format("the source did not accept this {}", e.subject),
              "Check it was copied whole, or generate a new one in the source's console, and "
              "paste it again."};
    // subject follows "not permitted to", so it has to be a verb phrase such as "read the table".
    case K::NotPermitted:
      return {fmt::format("signed in, but not permitted to {}", e.subject),
              "Ask whoever manages access to the source to grant it."};
    // The client id appears in both halves, so the remedy can be passed on to an administrator on
    // its own and still say which client to register.
    case K::UnknownClient:
      return {fmt::format("the identity provider does not know this application (client id {})",
                          e.subject),
              fmt::format("Ask your identity provider's administrator to register client id {} "
                          "with the redirect http://127.0.0.1 on any port at the path /callback, "
                          "or paste a token instead.",
                          e.subject)};
    case K::ProxyRefused:
      return {
          fmt::format("the proxy refused the connection ({}); this is the proxy, not the sign-in",
                      e.message),
          "Ask your network team about the proxy's own sign-in; the source's credential is "
          "unaffected."};
    // Says outright that the credential was not tried, so a network failure is not taken for a
    // rejected credential.
    case K::Unreachable:
      return {fmt::format("{} could not be reached ({}); the credential was not tried", e.subject,
                          e.message),
              "Check this machine is on a network the source can be reached from, then try "
              "again."};
    case K::Untrusted:
      return {
          fmt::format("{}'s certificate is not trusted by this machine ({})", e.subject, e.message),
          "Ask your network team whether a proxy re-signs this traffic, and to have its "
          "certificate trusted on this machine."};
    case K::SignIn: return sign_in_said(e.outcome);
    case K::ListenFailed:
      return {fmt::format("could not listen on 127.0.0.1 ({})", e.message),
              "Use a code instead: it needs no listener."};
    // The remedy splits at 500: a 404 points to the source's own message, while a 500 or 503
    // suggests trying again, since statuses from 500 up report a failure on the server's side.
    case K::Http:
      return {fmt::format("the source answered HTTP {}: {}", e.status, e.message),
              e.status < 500 ? "The source's message says what it objected to."
                             : "Try again; if it persists, the source's operators can say why."};
    case K::NoCredential:
      return {fmt::format("{} has no credential for {} use", e.subject,
                          e.unattended ? "unattended" : "interactive"),
              "Sign in to it, or add a credential for that use."};
    case K::StoreUnusable:
      return {fmt::format("the {} could not be used ({}), and pelcro keeps no secret anywhere "
                          "else, so nothing else was tried",
                          e.subject, e.message),
              fmt::format("Make the {} usable and try again, or supply the credential for this "
                          "run from the environment.",
                          e.subject)};
    case K::Unreadable:
      return {fmt::format("{}'s stored credential cannot be read: {}", e.subject, e.message),
              "Sign in again to replace it."};
  }
  return {};
}

}  // namespace

// at is read only by the Expired wording, which prints it through format_instant.
CredentialError CredentialError::expired(Instant at) {
  auto e = credential(Kind::Expired);
  e.at = at;
  return e;
}
CredentialError CredentialError::revoked() { return credential(Kind::Revoked); }
CredentialError CredentialError::not_accepted(std::string offered) {
  return credential(Kind::NotAccepted, std::move(offered));
}
CredentialError CredentialError::not_permitted(std::string action) {
  return credential(Kind::NotPermitted, std::move(action));
}
CredentialError CredentialError::unknown_client(std::string client_id) {
  return credential(Kind::UnknownClient, std::move(client_id));
}
CredentialError CredentialError::proxy_refused(std::string message) {
  return credential(Kind::ProxyRefused, {}, std::move(message));
}
CredentialError CredentialError::unreachable(std::string source, std::string message) {
  return credential(Kind::Unreachable, std::move(source), std::move(message));
}
CredentialError CredentialError::untrusted(std::string source, std::string message) {
  return credential(Kind::Untrusted, std::move(source), std::move(message));
}
// Carries no subject or message; the outcome alone selects the text in sign_in_said.
CredentialError CredentialError::sign_in(SignInOutcome outcome) {
  auto e = credential(Kind::SignIn);
  e.outcome = outcome;
  return e;
}
CredentialError CredentialError::listen_failed(std::string message) {
  return credential(Kind::ListenFailed, {}, std::move(message));
}
CredentialError CredentialError::http(std::uint16_t status, std::string message) {
  auto e = credential(Kind::Http, {}, std::move(message));
  e.status = status;
  return e;
}
// unattended selects the word "unattended" or "interactive" in the message, so the reader learns
// which use lacks a credential.
CredentialError CredentialError::no_credential(std::string source, bool unattended) {
  auto e = credential(Kind::NoCredential, std::move(source));
  e.unattended = unattended;
  return e;
}
CredentialError CredentialError::store_unusable(std::string store, std::string message) {
  return credential(Kind::StoreUnusable, std::move(store), std::move(message));
}
CredentialError CredentialError::unreadable(std::string source, std::string message) {
  return credential(Kind::Unreadable, std::move(source), std::move(message));
}

// Joins the halves with a full stop. A cancelled sign-in reads "the sign-in was cancelled. Nothing
// was stored. Sign in again when ready."
std::string credential_error_text(const CredentialError& error) {
  auto said = credential_said(error);
  return said.message + ". " + said.remedy;
}

// Prints the figures it is given: it neither works out the difference nor compares it with the
// tolerance, so the caller must have done both. Stated 100, measured 90 and tolerance 5 should
// arrive with a difference of 10.
std::string control_total_text(const ControlTotalDiffers& t) {
  return fmt::format("{} states {} but {} is {}, a difference of {}, beyond the tolerance of {}",
                     t.who, t.stated, t.measured_what, t.measured, t.difference, t.tolerance);
}

// Wraps the value in double quotes and escapes quotes, backslashes and ASCII control characters,
// so that a stray tab or NUL in the input can be seen and a line break cannot split the message.
// An empty value comes out as a pair of quotes.
std::string quoted_value(std::string_view value) {
  std::string out = "\"";
  for (const char ch : value) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
    // and be escaped. As unsigned they are appended unchanged, which keeps UTF-8 text whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

std::string source_error_text(const SourceError& e) {
  using K = SourceError::Kind;
  // The kind decides what the shared fields mean. count is a number of bytes for QuoteTooLong, of
  // fields for FieldCount, of characters for LineLength, and a version number for VersionGone;
  // whoever fills a SourceError must follow the case that prints it.
  switch (e.kind) {
    case K::NoAdapter: return fmt::format("no adapter is registered for source kind `{}`", e.text);
    // Passed through with no prefix, so the text must make sense on its own.
    case K::Columnar: return e.text;
    case K::Declaration: return fmt::format("the declaration is not valid: {}", e.text);
    case K::NoFile: return fmt::format("no file at {}", e.path);
    case K::File: return fmt::format("{}: {}", e.path, e.text);
    case K::Encoding: return fmt::format("encoding: {}", e.text);
    case K::Delimiter: return fmt::format("delimiter: {}", e.text);
    case K::Envelope: return fmt::format("envelope: {}", e.text);
    // line is where the quoted field opened, not where reading stopped, because the opening quote
    // is the place to look.
    case K::QuoteNeverClosed:
      return fmt::format("quote: the quoted field opened on line {} is never closed", e.line);
    case K::QuoteTooLong:
      return fmt::format(
          "quote: the quoted field opened on line {} is still open after {} bytes; a record that "
          "long is refused rather than held in memory",
          e.line, e.count);
    case K::AfterClosingQuote:
      return fmt::format("quote: line {} has characters after a closing quote: {}", e.line, e.text);
    // count is what the line has and count2 what the header has; swapping them would reverse the
    // statement. LineLength uses the same order, found first and expected second.
    case K::FieldCount:
      return fmt::format("field count: line {} has {} fields where the header has {}: {}", e.line,
                         e.count, e.count2, e.text);
    case K::LineLength:
      return fmt::format("line length: line {} is {} characters where its layout is {}: {}", e.line,
                         e.count, e.count2, e.text);
    case K::RecordType:
      return fmt::format(
          "record type: line {} starts with {}, which no declared record type has: {}", e.line,
          quoted_value(e.value), e.text);
    case K::Sign:
      return fmt::format("sign: line {}, {}: {}: {}", e.line, e.column, quoted_value(e.value),
                         e.text);
    case K::Value:
      return fmt::format("value: line {}, {}: {} {}", e.line, e.column, quoted_value(e.value),
                         e.text);
    // A value 1.234 under a declared scale of 2 arrives with places 3 and reads: "1.234" has 3
    // places, more than the declared scale of 2.
    case K::Scale:
      return fmt::format(
          "scale: line {}, {}: {} has {} places, more than the declared scale of {}; it is not "
          "rounded",
          e.line, e.column, quoted_value(e.value), e.places, e.scale);
    case K::ControlTotalDiffers: return "control total: " + control_total_text(e.total);
    case K::ControlTotal: return fmt::format("control total: {}", e.text);
    case K::Changed:
      return fmt::format("changed: the file's content hash was {} when resolved and is {} now",
                         e.text, e.text2);
    // text holds the earlier failure, repeated so that a later read attempt still shows the
    // original cause.
    case K::Stopped:
      return fmt::format("stopped: this read already failed, and does not resume past it: {}",
                         e.text);
    case K::Cancelled: return "cancelled";
    // count is the earliest version that can still be read. version is optional, and the word
    // "asked" takes its place when it is not set.
    case K::VersionGone:
      return fmt::format(
          "{}: version {} is no longer available (the earliest it can be read at is version {}); "
          "this read cannot be reproduced",
          e.text, e.version ? fmt::format("{}", *e.version) : std::string("asked"), e.count);
    case K::NotDeltaTable: return fmt::format("{}: not a Delta table: {}", e.path, e.text);
    // The credential detail may be absent, so it is checked before being dereferenced; without it
    // the text is empty here, and ends after the connection's name and colon in the next case.
    case K::Credential: return e.credential ? credential_error_text(*e.credential) : std::string();
    case K::ConnectionCredential:
      return fmt::format("the credential of the connection {}: {}", e.text,
                         e.credential ? credential_error_text(*e.credential) : std::string());
  }
  return {};
}

}  // namespace pelcro
