#pragma once
// The one error that travels from the stores, the document readers and the tool handlers up
// to the server. Its text is what a failed call reports; only a Refusal is told apart, since
// the served-call ledger records refusals and nothing else.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.hpp"
#include "store/source_error.hpp"
#include "store/workspace_error.hpp"

namespace pelcro {

class CoreError {
 public:
  enum class Kind {
    Refusal,           // a finished sentence
    Invalid,           // a sentence
    Conflict,          // a sentence
    Unavailable,       // a sentence
    Ambiguous,         // a sentence and a list of texts (not shown)
    Cancelled,         // "cancelled"
    StagingCancelled,  // "cancelled; nothing was staged"
    Source,            // a SourceError
    StagingSource,     // a SourceError
    DuckDb,            // DuckDB's own text
    Workspace,         // a WorkspaceError
    Io,                // an IoError
    Json,              // a JsonError
  };

  // Store, I/O and JSON failures convert implicitly, so `return std::unexpected(e);` passes
  // them on from a function whose error is a CoreError.
  CoreError(WorkspaceError error) : kind_(Kind::Workspace), payload_(std::move(error)) {}
  CoreError(SqliteError error) : CoreError(WorkspaceError(std::move(error))) {}
  CoreError(IoError error) : kind_(Kind::Io), payload_(std::move(error)) {}
  CoreError(JsonError error) : kind_(Kind::Json), payload_(std::move(error)) {}

  static CoreError refusal(std::string sentence) { return {Kind::Refusal, std::move(sentence)}; }
  static CoreError invalid(std::string sentence) { return {Kind::Invalid, std::move(sentence)}; }
  static CoreError conflict(std::string sentence) { return {Kind::Conflict, std::move(sentence)}; }
  static CoreError unavailable(std::string sentence) {
    return {Kind::Unavailable, std::move(sentence)};
  }
  static CoreError ambiguous(std::string sentence, std::vector<std::string> candidates);
  static CoreError cancelled() { return {Kind::Cancelled, std::monostate{}}; }
  static CoreError staging_cancelled() { return {Kind::StagingCancelled, std::monostate{}}; }
  static CoreError source(SourceError error) { return {Kind::Source, std::move(error)}; }
  static CoreError staging_source(SourceError error) {
    return {Kind::StagingSource, std::move(error)};
  }
  static CoreError duckdb(std::string text) { return {Kind::DuckDb, std::move(text)}; }

  Kind kind() const { return kind_; }
  bool is_refusal() const { return kind_ == Kind::Refusal; }

  // The sentence of Refusal, Invalid, Conflict, Unavailable, Ambiguous, or DuckDB's text;
  // empty for the other kinds.
  const std::string& sentence() const;
  // The texts an Ambiguous error carries; empty for the other kinds.
  const std::vector<std::string>& candidates() const;

  const WorkspaceError* workspace() const { return std::get_if<WorkspaceError>(&payload_); }
  const SourceError* source_error() const { return std::get_if<SourceError>(&payload_); }
  const IoError* io() const { return std::get_if<IoError>(&payload_); }
  const JsonError* json() const { return std::get_if<JsonError>(&payload_); }

 private:
  struct Ambiguity {
    std::string sentence;
    std::vector<std::string> candidates;
  };
  using Payload = std::variant<std::monostate, std::string, Ambiguity, SourceError, WorkspaceError,
                               IoError, JsonError>;

  CoreError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// The error's text: the kind's own text, never a prefix added to what it carries.
std::string describe_error(const CoreError& error);

inline bool is_refusal(const CoreError& error) { return error.is_refusal(); }

}  // namespace pelcro
