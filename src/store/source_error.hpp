#pragma once
// The error of reading a source (a file of records, a declared layout, a versioned table, a
// connection needing a credential). This build reads no source, but the error travels inside
// CoreError and keeps its texts, each naming what to do next.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "values/time.hpp"

namespace pelcro {

struct CredentialError {
  enum class Kind {
    Expired,        // at
    Revoked,        // -
    NotAccepted,    // subject (what was offered)
    NotPermitted,   // subject (the action)
    UnknownClient,  // subject (the client id)
    ProxyRefused,   // message
    Unreachable,    // subject (the source), message
    Untrusted,      // subject (the source), message
    SignIn,         // outcome
    ListenFailed,   // message
    Http,           // status, message
    NoCredential,   // subject (the source), unattended
    StoreUnusable,  // subject (the store), message
    Unreadable,     // subject (the source), message
  };
  enum class SignInOutcome { Declined, Cancelled, TimedOut, Foreign, Intruded };

  Kind kind = Kind::Revoked;
  Instant at{};
  std::string subject;
  std::string message;
  SignInOutcome outcome = SignInOutcome::Declined;
  std::uint16_t status = 0;
  bool unattended = false;  // NoCredential: unattended use, else interactive

  static CredentialError expired(Instant at);
  static CredentialError revoked();
  static CredentialError not_accepted(std::string offered);
  static CredentialError not_permitted(std::string action);
  static CredentialError unknown_client(std::string client_id);
  static CredentialError proxy_refused(std::string message);
  static CredentialError unreachable(std::string source, std::string message);
  static CredentialError untrusted(std::string source, std::string message);
  static CredentialError sign_in(SignInOutcome outcome);
  static CredentialError listen_failed(std::string message);
  static CredentialError http(std::uint16_t status, std::string message);
  static CredentialError no_credential(std::string source, bool unattended);
  static CredentialError store_unusable(std::string store, std::string message);
  static CredentialError unreadable(std::string source, std::string message);
};

// "{message}. {remedy}".
std::string credential_error_text(const CredentialError& error);

// The six parts of a control total that differs beyond its tolerance.
struct ControlTotalDiffers {
  std::string who;
  std::string stated;
  std::string measured_what;
  std::string measured;
  std::string difference;
  std::string tolerance;
};

// "{who} states {stated} but {measured_what} is {measured}, a difference of {difference},
// beyond the tolerance of {tolerance}".
std::string control_total_text(const ControlTotalDiffers& total);

struct SourceError {
  enum class Kind {
    NoAdapter,             // text (source kind)
    Columnar,              // text (the columnar layer's own)
    Declaration,           // text
    NoFile,                // path
    File,                  // path, text
    Encoding,              // text
    Delimiter,             // text
    Envelope,              // text
    QuoteNeverClosed,      // line
    QuoteTooLong,          // line, count (bytes)
    AfterClosingQuote,     // line, text
    FieldCount,            // line, count (found), count2 (header), text
    LineLength,            // line, count (length), count2 (layout), text
    RecordType,            // line, value (leading characters), text
    Sign,                  // line, column, value, text
    Value,                 // line, column, value, text
    Scale,                 // line, column, value, places, scale
    ControlTotalDiffers,   // total
    ControlTotal,          // text
    Changed,               // text (hash when resolved), text2 (hash now)
    Stopped,               // text
    Cancelled,             // -
    VersionGone,           // text (name), version, count (earliest)
    NotDeltaTable,         // path (location), text
    Credential,            // credential
    ConnectionCredential,  // text (connection name), credential
  };

  Kind kind = Kind::Cancelled;
  std::string text;
  std::string text2;
  std::string path;
  std::string column;
  std::string value;  // shown as a quoted value
  std::uint64_t line = 0;
  std::uint64_t count = 0;
  std::uint64_t count2 = 0;
  std::uint8_t places = 0;
  std::uint8_t scale = 0;
  std::optional<std::uint64_t> version;
  ControlTotalDiffers total;
  std::optional<CredentialError> credential;
};

// The text of a source error (no prefix beyond the kind's own).
std::string source_error_text(const SourceError& error);

// A value's text in double quotes, with a backslash before '"' and '\' and control characters
// escaped, as source errors show the values they quote.
std::string quoted_value(std::string_view value);

}  // namespace pelcro
