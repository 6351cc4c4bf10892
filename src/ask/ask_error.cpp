#include "ask/ask_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.hpp"

namespace pelcro::ask {

namespace {

// The article before a statement's kind, which is written in capitals: "an" before a vowel
// sound (an ATTACH, an UPDATE), "a" otherwise (a SET, a USE).
std::string_view article_of(std::string_view kind) {
  if (kind.starts_with("USE")) return "a";
  const bool vowel =
      !kind.empty() && std::string_view("AEIOU").find(kind.front()) != std::string_view::npos;
  return vowel ? "an" : "a";
}

struct RefusalText {
  std::string operator()(const QueryEmpty&) const { return "the query is empty"; }
  std::string operator()(const ManyStatements& r) const {
    return fmt::format("the query holds {} statements; a question is one query that only reads",
                       r.count);
  }
  std::string operator()(const NotReadOnly& r) const {
    return fmt::format(
        "the query is not read-only: the statement is {} {}, and a question can only read. "
        "Nothing was run",
        article_of(r.statement_kind), r.statement_kind);
  }
  std::string operator()(const Unreadable& r) const {
    return fmt::format(
        "the query could not be read as a single statement, so it was not run: {}. A query "
        "this check cannot read is refused rather than guessed at",
        r.detail);
  }
  std::string operator()(const OutOfScope& r) const {
    if (r.allowed.empty()) {
      return fmt::format(
          "“{}” is outside this question's scope: there is no relation this question can read",
          text::visible_text(r.name));
    }
    return fmt::format("“{}” is outside this question's scope: a question reads only {}",
                       text::visible_text(r.name), fmt::join(r.allowed, ", "));
  }
  std::string operator()(const OtherSchema& r) const {
    return fmt::format(
        "“{}” names another database or schema; a question reads only its run's relations",
        text::visible_text(r.name));
  }
  std::string operator()(const TableFunction& r) const {
    return fmt::format(
        "“{}” is a table function; a question reads only its run's relations, by name",
        text::visible_text(r.name));
  }
  std::string operator()(const UnsupportedRelation& r) const {
    return fmt::format("{} is not supported in a question", r.text);
  }
  std::string operator()(const RelationUnavailable& r) const {
    return fmt::format("{} is unavailable: {}. The live source is never queried in its place",
                       r.name, r.reason);
  }
  std::string operator()(const RefusedFunction& r) const {
    return fmt::format("“{}” is a function that {}; a question reads only its run's relations",
                       r.name, r.reach);
  }
};

struct ErrorText {
  std::string operator()(const CheckRefusal& r) const { return refusal_text(r); }
  std::string operator()(const QueryCancelled&) const {
    return "the query was cancelled while it ran; nothing was answered";
  }
  std::string operator()(const QueryFailed& r) const {
    return fmt::format("the query could not be run: {}", r.message);
  }
};

}  // namespace

std::string refusal_text(const CheckRefusal& refusal) { return std::visit(RefusalText{}, refusal); }

std::string ask_error_text(const AskError& error) { return std::visit(ErrorText{}, error); }

}  // namespace pelcro::ask
