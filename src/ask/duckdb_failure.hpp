#pragma once
// DuckDB's failures as a question shows them. The session's connection gives them as JSON
// (errors_as_json), so that where a failure lies is a byte offset into the statement run, not
// an excerpt of it: a question runs inside a statement of ours, and the excerpt and caret
// DuckDB draws would show our SQL. What is shown is DuckDB's sentence without its candidates
// for a name (drawn from the whole catalog, the attached files' tables among them), without
// advice to run a statement that a question may not hold (a SET, a PRAGMA), naming the
// session's relations without the catalog that holds them, ending without a period; and, where
// DuckDB gives a place in the question's own text, that line of it with a caret.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelcro::ask {

struct DuckDbFailure {
  std::string message;  // "Binder Error: Referenced column …"
  // The byte of the statement run where it failed, when DuckDB says.
  std::optional<std::size_t> position;
};

// A failure's text as DuckDB gave it: the JSON form ("{…}", or "Parser Error: {…}" from the
// splitting of statements), or a text of another form, taken as it stands.
DuckDbFailure read_duckdb_failure(std::string_view text);

// The message without candidates, advice, the session's catalog or a final period, line break
// or space.
std::string question_message(std::string_view message);

// The question's line that holds byte `at` of `text`, as DuckDB shows one ("LINE 2: SELECT
// nope FROM items", cut to a window around the byte with "..." where it is cut), and below it
// a caret under that character.
std::string question_excerpt(std::string_view text, std::size_t at);

}  // namespace pelcro::ask
