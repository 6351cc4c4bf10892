#pragma once
// The check every question passes before anything touches data: DuckDB's parser must read it
// as exactly one SELECT, and every relation it reads must be one of its session's, named
// plainly. It answers with the relations read (what the scan is estimated from) or with the
// refusal that says why the question is not run. It changes nothing.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_error.hpp"
#include "ask/asked_run.hpp"
#include "ask/query_parser.hpp"

namespace pelcro::ask {

class AskSession;

// The deepest a question's brackets may nest.
inline constexpr std::size_t kNestingLimit = 50;

// The names of the readable relations read, each as the session holds it, once, in ascending
// byte order; or the first refusal met. `readable` is in the session's order.
std::expected<std::vector<std::string>, CheckRefusal> check_question(
    std::string_view query, QueryParser& parser, std::span<const std::string> readable,
    std::span<const UnavailableRelation> unavailable);

// The same over a session's relations, with its own parser.
std::expected<std::vector<std::string>, CheckRefusal> check_question(std::string_view query,
                                                                     AskSession& session);

// The first unavailable relation of that name, ASCII letters compared without regard to case.
const UnavailableRelation* find_unavailable(std::span<const UnavailableRelation> unavailable,
                                            std::string_view name);

// Equal bytes, ASCII letters compared without regard to case: how DuckDB matches a name.
bool same_name(std::string_view a, std::string_view b);

}  // namespace pelcro::ask
