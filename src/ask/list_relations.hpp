#pragma once
// What a question about one done run may read, exactly as a query would see it: each relation
// of the run's session with its rows and columns, and each relation that cannot be read with
// the reason. Nothing of the data itself is read beyond the schema and the row counts.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ask/asked_run.hpp"
#include "ask/session.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"

namespace pelcro::ask {

class QuestionProcess;
struct QuestionBounds;

// {"text": the introducing sentence, "lines": one line per relation, readable ones first}, the
// session built in the process of `questions` within the bounds.
std::expected<nlohmann::json, CoreError> serve_list_relations(const WorkspaceContext& workspace,
                                                              std::string_view run,
                                                              QuestionProcess& questions,
                                                              const QuestionBounds& bounds);

// The same for a run already opened (open_run_result), which reads no control database.
std::expected<nlohmann::json, CoreError> list_asked_relations(const AskedRun& asked,
                                                              QuestionProcess& questions,
                                                              const QuestionBounds& bounds);

// The lines of a session's relations, readable ones first.
std::vector<std::string> relation_lines(const AskSession& session);

}  // namespace pelcro::ask
