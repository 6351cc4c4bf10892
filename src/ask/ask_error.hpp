#pragma once
// Why a question was refused or failed: the ten refusals of the check, and the two failures
// of running it. Each is shown as one sentence in lower case without a final period.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pelcro::ask {

struct QueryEmpty {};
struct ManyStatements {
  std::uint64_t count = 0;
};
struct NotReadOnly {
  std::string statement_kind;
};
struct Unreadable {
  std::string detail;
};
struct OutOfScope {
  std::string name;
  std::vector<std::string> allowed;
};
struct OtherSchema {
  std::string name;
};
struct TableFunction {
  std::string name;
};
// `text` is already quoted.
struct UnsupportedRelation {
  std::string text;
};
struct RelationUnavailable {
  std::string name;
  std::string reason;
};
// A function that reaches past the run's relations; `reach` says how ("plans SQL text").
struct RefusedFunction {
  std::string name;
  std::string reach;
};

// What the check refuses, in the order of its kinds (0 to 9).
using CheckRefusal =
    std::variant<QueryEmpty, ManyStatements, NotReadOnly, Unreadable, OutOfScope, OtherSchema,
                 TableFunction, UnsupportedRelation, RelationUnavailable, RefusedFunction>;

struct QueryCancelled {};
struct QueryFailed {
  std::string message;
  // Where in the question's text it failed, as DuckDB shows a line ("LINE 1: …" and a caret
  // below it); empty where DuckDB does not say, or the place is not in the question's text.
  std::string excerpt{};
};

// A refusal of the check (kinds 0 to 9), or a failure of running the query.
using AskError = std::variant<CheckRefusal, QueryCancelled, QueryFailed>;

std::string refusal_text(const CheckRefusal& refusal);
std::string ask_error_text(const AskError& error);

}  // namespace pelcro::ask
