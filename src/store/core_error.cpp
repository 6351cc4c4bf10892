/*
 * Reads back what a CoreError carries and turns it into the text a failed call reports. The
 * accessors go by the payload's type while describe_error goes by the kind, so the two must agree.
 */
#include "store/core_error.hpp"

namespace pelcro {

CoreError CoreError::ambiguous(std::string sentence, std::vector<std::string> candidates) {
  return {Kind::Ambiguous, Ambiguity{std::move(sentence), std::move(candidates)}};
}

const std::string& CoreError::sentence() const {
  // Callers get a reference, so the empty fallback is static and outlives the call.
  static const std::string none;
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  if (const auto* a = std::get_if<Ambiguity>(&payload_)) return a->sentence;
  return none;
}

const std::vector<std::string>& CoreError::candidates() const {
  static const std::vector<std::string> none;
  if (const auto* a = std::get_if<Ambiguity>(&payload_)) return a->candidates;
  return none;
}

std::string describe_error(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Refusal:
    case CoreError::Kind::Invalid:
    case CoreError::Kind::Conflict:
    case CoreError::Kind::Unavailable:
    case CoreError::Kind::Ambiguous:
    case CoreError::Kind::DuckDb: return error.sentence();
    case CoreError::Kind::Cancelled: return "cancelled";
    case CoreError::Kind::StagingCancelled: return "cancelled; nothing was staged";
    case CoreError::Kind::Source:
    // Dereferenced without a null check: only source() and staging_source() make these kinds, and
    // both store a SourceError.
    case CoreError::Kind::StagingSource: return source_error_text(*error.source_error());
    case CoreError::Kind::Workspace: return error.workspace()->text();
    case CoreError::Kind::Io: return error.io()->text();
    case CoreError::Kind::Json: return error.json()->text();
  }
  // Reached only by a value outside the enumerators, since each listed kind returns above.
  return {};
}

}  // namespace pelcro
