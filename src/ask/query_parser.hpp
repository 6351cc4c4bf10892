#pragma once
// DuckDB's own parser, reached through a connection: how many statements a text holds, the
// syntax tree of a query (json_serialize_sql), and a table reference of such a tree written
// back as SQL (json_deserialize_sql). The check reads a question exactly as DuckDB will.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/duckdb_connection.hpp"

namespace pelcro::ask {

// The tree keeps DuckDB's order of members, which is the order a query's parts are met in.
using SyntaxTree = nlohmann::ordered_json;

struct ParseFailure {
  enum class Kind {
    NotAQuery,  // a statement other than a SELECT
    Parser,     // the parser's (or the tree reader's) message
  };
  Kind kind = Kind::Parser;
  std::string message;  // without "Parser Error: " and the excerpt of the line
};

class QueryParser {
 public:
  // The connection must outlive the parser and stay free while the parser uses it.
  explicit QueryParser(DuckDbConnection& connection) : connection_(connection) {}

  // How many statements `text` holds (0 for only white space, comments or semicolons).
  std::expected<std::uint64_t, ParseFailure> count_statements(std::string_view text);
  // The tree of a text of one statement: {"node": …} of that statement.
  std::expected<SyntaxTree, ParseFailure> query_tree(std::string_view text);
  // A table reference of a tree, as DuckDB writes it back.
  std::expected<std::string, ParseFailure> render_table_ref(const SyntaxTree& ref);

 private:
  // DuckDB's whole answer for a text of one SELECT: {"error": false, "statements": [tree]}.
  std::expected<SyntaxTree, ParseFailure> serialized(std::string_view text);
  std::expected<std::string, ParseFailure> text_of(DuckDbPrepared& statement,
                                                   std::string_view argument);

  DuckDbConnection& connection_;
  std::optional<DuckDbPrepared> serialize_;
  std::optional<DuckDbPrepared> deserialize_;
  std::optional<SyntaxTree> select_template_;
};

// DuckDB's parser message without its "Parser Error: " prefix, the excerpt of the line
// ("\n\nLINE 1: …") it appends, and what a question's failure leaves out
// (ask/duckdb_failure.hpp).
std::string parser_message(std::string_view message);

}  // namespace pelcro::ask
