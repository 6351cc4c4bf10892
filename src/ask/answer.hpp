#pragma once
// The body of query_run: one read-only question put to a done run, optionally beside other
// runs of its reconciliation. It opens the runs and their session, checks the question and
// estimates its scan; over the threshold it answers with an estimate and runs nothing, else it
// runs the question and answers with its first rows, the count of all rows, the scan and how
// the runs differ. A refused or cancelled question is an answer too, not an error.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/compare_runs.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::ask {

class QuestionProcess;
struct QuestionBounds;

struct SavedQuestion {
  std::int64_t id = 0;
  std::string name;
};

// Who asked, and how.
struct Provenance {
  std::vector<std::pair<std::string, std::string>> alternatives;  // (query, reading)
  std::optional<std::string> reading;
  std::optional<SavedQuestion> saved;
  std::optional<nlohmann::json> model;
  bool agent = false;
};

// What an agent's question carries: the agent as its author, nothing else.
Provenance agent_provenance();

// "answer", "estimate", "refused" or "note", and the answer's members (without "kind").
struct QuestionAnswer {
  std::string kind;
  nlohmann::json object;
};

// Fails only when a store or DuckDB fails (the asked run, the reconciliation's runs, a compared
// run other than its refusal, the asked run's row, the session). The question's session is
// built and run in the process of `questions` within the bounds, never in this one: past the
// deadline the answer is the cancelled note; a process out of memory (or ended otherwise
// without its answer) is refused as a failure of the query. The same as prepare_question and
// then answer_prepared.
std::expected<QuestionAnswer, CoreError> answer_question(
    const WorkspaceContext& workspace, std::string_view run, std::span<const std::string> with,
    std::string_view query, const Provenance& provenance, std::uint64_t threshold,
    QuestionProcess& questions, const QuestionBounds& bounds);

// What a question reads of the control database, all of it before its DuckDB part, so that a
// caller can read it in one snapshot and end that before the question runs: the runs taken,
// the asked run first, and the asked run's superseded_by as its row holds it.
struct PreparedQuestion {
  std::vector<AskedRun> runs{};
  std::optional<std::string> superseded_by{};
};

// The runs taken, or the refused answer of a run that cannot be taken; fails as answer_question
// does when the control database does.
std::expected<std::variant<PreparedQuestion, QuestionAnswer>, CoreError> prepare_question(
    const WorkspaceContext& workspace, std::string_view run, std::span<const std::string> with,
    std::string_view query);

// The question over the prepared runs, as answer_question answers it; it reads no control
// database.
std::expected<QuestionAnswer, CoreError> answer_prepared(
    const PreparedQuestion& prepared, std::span<const std::string> with, std::string_view query,
    const Provenance& provenance, std::uint64_t threshold, QuestionProcess& questions,
    const QuestionBounds& bounds);

// "{name} ({rows} rows)" for each relation joined by " and ", then ": {total} rows"; with no
// relation "no relation: nothing is scanned".
std::string scan_words(std::span<const std::pair<std::string, std::uint64_t>> relations,
                       std::uint64_t total);
// "/result/{run}?q={question percent-encoded}".
std::string result_link(std::string_view run, std::string_view question);
// The text between single quotes, each ' inside written '\''.
std::string shell_quote(std::string_view text);
// True when a column is named item, ASCII letters in any case.
bool has_item_column(std::span<const std::string> columns);
// True when a relation read is an input relation.
bool has_input_relation(std::span<const std::string> relations);
// False when a qualification is of kind configuration.
bool is_comparable(std::span<const Qualification> qualifications);

}  // namespace pelcro::ask
