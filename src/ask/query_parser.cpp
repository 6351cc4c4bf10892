/*
 * Turns SQL text into DuckDB's syntax tree, and a table reference of such a tree back into SQL, by
 * running two prepared statements on a borrowed connection. Both directions go through text_of,
 * which binds one text and reads one text cell back. On the way in, serialized parses that cell as
 * JSON and vouches for exactly one statement, which query_tree then takes out. On the way back,
 * render_table_ref sets the reference into a copy of a template tree. The statements and the
 * template are made at first use and kept, so later calls pay only for the execution.
 */
#include "ask/query_parser.hpp"

#include <utility>

#include "ask/duckdb_failure.hpp"
#include "common/expected.hpp"

namespace pelcro::ask {

namespace {

constexpr std::string_view kSerialize = "SELECT json_serialize_sql(?::VARCHAR)::VARCHAR";
constexpr std::string_view kDeserialize = "SELECT json_deserialize_sql(?::VARCHAR)::VARCHAR";
// A query whose FROM takes the reference to render; never a tree made by hand, which DuckDB's
// reader may take for a broken one.
constexpr std::string_view kTemplate = "SELECT * FROM x";
constexpr std::string_view kTemplatePrefix = "SELECT * FROM ";

ParseFailure parser_failure(std::string message) {
  return ParseFailure{ParseFailure::Kind::Parser, parser_message(message)};
}

// DuckDB writes a literal past a double's range (1e400) as the bare word Infinity, which JSON
// has no word for; NaN and -Infinity likewise. Outside the tree's strings each becomes null:
// the check judges no constant's value.
std::string without_bare_numbers(std::string_view json) {
  // The minus has to belong to the word: were only Infinity replaced, -Infinity would become
  // -null, which is still not JSON.
  constexpr std::string_view kWords[] = {"-Infinity", "Infinity", "NaN"};
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t at = 0; at < json.size();) {
    const char c = json[at];
    if (in_string) {
      out += c;
      // An escaped character is copied together with its backslash, so the quote in \" does not
      // end the string and a NaN after it stays text.
      if (c == '\\' && at + 1 < json.size()) {
        out += json[++at];
      } else if (c == '"') {
        in_string = false;
      }
      ++at;
      continue;
    }
    if (c == '"') in_string = true;
    bool replaced = false;
    for (const std::string_view word : kWords) {
      if (json.substr(at).starts_with(word)) {
        out += "null";
        at += word.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += json[at++];
  }
  return out;
}

}  // namespace

std::string parser_message(std::string_view text) {
  constexpr std::string_view kPrefix = "Parser Error: ";
  // Keeps the text alive: message below is only a view into it until question_message is called.
  const std::string read = read_duckdb_failure(text).message;
  std::string_view message = read;
  if (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
  // Searched from the end, so a message that itself holds such a line loses only the last one.
  if (const std::size_t excerpt = message.rfind("\n\nLINE "); excerpt != std::string_view::npos) {
    message = message.substr(0, excerpt);
  }
  return question_message(message);
}

std::expected<std::uint64_t, ParseFailure> QueryParser::count_statements(std::string_view text) {
  auto count = connection_.count_statements(text);
  if (!count) return std::unexpected(parser_failure(std::move(count.error().message)));
  return *count;
}

std::expected<std::string, ParseFailure> QueryParser::text_of(DuckDbPrepared& statement,
                                                              std::string_view argument) {
  statement.clear_bindings();
  if (auto bound = statement.bind_text(1, argument); !bound) {
    return std::unexpected(parser_failure(std::move(bound.error().message)));
  }
  auto result = statement.execute();
  if (!result) return std::unexpected(parser_failure(std::move(result.error().message)));
  auto chunk = result->next_chunk();
  if (!chunk) return std::unexpected(parser_failure(std::move(chunk.error().message)));
  // No chunk, an empty chunk, a null or another type all end as the same failure, so a caller gets
  // either a text or a reason.
  if (!*chunk || (*chunk)->size() == 0) return std::unexpected(parser_failure("no result"));
  DuckDbColumn column = (*chunk)->column(0);
  if (column.type() != DUCKDB_TYPE_VARCHAR || column.is_null(0)) {
    return std::unexpected(parser_failure("no result"));
  }
  return std::string(column.text(0));
}

std::expected<SyntaxTree, ParseFailure> QueryParser::serialized(std::string_view text) {
  if (!serialize_) {
    auto prepared = connection_.prepare(kSerialize);
    if (!prepared) return std::unexpected(parser_failure(std::move(prepared.error().message)));
    serialize_ = std::move(*prepared);
  }
  auto serialized = text_of(*serialize_, text);
  if (!serialized) return forward_error(serialized);
  // With exceptions off, unreadable JSON gives a discarded value instead of a throw. The text is
  // tried as it stands first, and only one that fails pays for the copy without bare numbers.
  SyntaxTree document = SyntaxTree::parse(*serialized, nullptr, false);
  if (document.is_discarded()) {
    document = SyntaxTree::parse(without_bare_numbers(*serialized), nullptr, false);
  }
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(parser_failure("the syntax tree could not be read"));
  }
  // The statement itself succeeded here: DuckDB reports a text it cannot serialize inside the
  // JSON. The opening words of its message tell a statement that is no SELECT from a parser
  // failure.
  if (document.value("error", false)) {
    std::string message = document.value("error_message", std::string());
    if (message.starts_with("Only SELECT statements")) {
      return std::unexpected(ParseFailure{ParseFailure::Kind::NotAQuery, std::move(message)});
    }
    return std::unexpected(parser_failure(std::move(message)));
  }
  // query_tree and render_table_ref index the first statement without looking, relying on this
  // test.
  auto statements = document.find("statements");
  if (statements == document.end() || !statements->is_array() || statements->size() != 1) {
    return std::unexpected(parser_failure("the query does not hold one statement"));
  }
  return document;
}

std::expected<SyntaxTree, ParseFailure> QueryParser::query_tree(std::string_view text) {
  auto document = serialized(text);
  if (!document) return forward_error(document);
  return std::move((*document)["statements"][0]);
}

std::expected<std::string, ParseFailure> QueryParser::render_table_ref(const SyntaxTree& ref) {
  if (!select_template_) {
    auto document = serialized(kTemplate);
    if (!document) return forward_error(document);
    select_template_ = std::move(*document);
  }
  if (!deserialize_) {
    auto prepared = connection_.prepare(kDeserialize);
    if (!prepared) return std::unexpected(parser_failure(std::move(prepared.error().message)));
    deserialize_ = std::move(*prepared);
  }
  // A copy, so that the kept template never holds the reference of an earlier call.
  SyntaxTree document = *select_template_;
  document["statements"][0]["node"]["from_table"] = ref;
  auto sql =
      text_of(*deserialize_, document.dump(-1, ' ', false, SyntaxTree::error_handler_t::replace));
  if (!sql) return forward_error(sql);
  std::string_view text = *sql;
  // For a table t the statement reads SELECT * FROM t, and t is returned. A text that does not
  // begin that way is returned whole.
  if (text.starts_with(kTemplatePrefix)) text.remove_prefix(kTemplatePrefix.size());
  return std::string(text);
}

}  // namespace pelcro::ask
