#include "ask/check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "ask/session.hpp"
#include "ask/sql_tokens.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro::ask {

namespace {

// How many characters of an unsupported relation's SQL its refusal shows.
constexpr std::size_t kShownCharacters = 40;

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// An unsupported relation's SQL as its refusal shows it: quoted, cut, every character seen.
UnsupportedRelation unsupported_sql(std::string_view sql) {
  return UnsupportedRelation{
      fmt::format("“{}”", text::visible_text(text::cut_code_points(sql, kShownCharacters)))};
}

Unreadable parser_error(std::string_view message) {
  return Unreadable{fmt::format("sql parser error: {}", message)};
}

// The functions a question may not call, named in any case and under any schema. A question's
// session has exactly DuckDB 1.5.6's own functions (no extension loads, no macro can be made,
// and a file holding one is not attached), and each of those (duckdb_functions()) that reads
// the catalog, a setting, a file or SQL text was judged; these reach past the run's relations.
// Every table function and table macro (the catalog's, the files', query, query_table,
// json_execute_serialized_sql, sql_auto_complete …) can be called only in FROM, where it is
// refused as a table function, and a pragma only as a statement.
//
// Judged and left callable: current_setting and getvariable (the session's own settings,
// locked, none showing a path; no variable can be set), current_database, current_catalog,
// current_schema, current_schemas and in_search_path (the session's own "memory" and "main"),
// version, list_aggr and its aliases (they name only aggregates, none of which reads anything),
// icu_sort_key (a collation), and the constants of the pg_catalog macros. The functions that
// look types up by names written in a JSON structure are judged by that structure
// (kStructureFunctions).
struct Reaching {
  std::string_view name;
  std::string_view reach;
};
constexpr Reaching kRefusedFunctions[] = {
    // Binds and optimizes the text it is given, which this check never sees: its plan shows
    // which values the files' statistics rule out, and which columns a table has.
    {"json_serialize_plan", "plans SQL text"},
    // Parse, or write back, SQL text this check never sees.
    {"json_serialize_sql", "works on SQL text"},
    {"json_deserialize_sql", "works on SQL text"},
    // Built-in macros whose bodies read a catalog table function: duckdb_views() (the
    // session's own views, with its aliases of the files), duckdb_constraints(),
    // duckdb_types(), pragma_database_size().
    {"pg_get_viewdef", "reads the catalog"},
    {"pg_get_constraintdef", "reads the catalog"},
    {"format_type", "reads the catalog"},
    {"get_block_size", "reads the catalog"},
    // Look up an entry of the catalog by a name given as text: a type (an attached file's, by
    // a qualified name), a sequence (which nextval also advances).
    {"make_type", "reads the catalog"},
    {"currval", "reads the catalog"},
    {"nextval", "reads the catalog"},
    // A column's statistics as its file keeps them, not the rows read.
    {"stats", "reads the database files' statistics"},
    // The text of the statement running, which is the server's around the question.
    {"current_query", "shows the statement the server runs around the question"},
};

// The functions whose second argument is a JSON structure: each text in it that is not a key
// names a type, which DuckDB looks up as it looks up a cast's (an attached file's, under a
// qualified name). Only a structure written as a literal can be judged, since DuckDB folds any
// constant expression into one.
constexpr std::string_view kStructureFunctions[] = {"from_json", "from_json_strict",
                                                    "json_transform", "json_transform_strict"};
constexpr std::string_view kUnjudgedStructure =
    "looks types up by names given as text, here in a structure this check cannot read";

const Reaching* refused_function(std::string_view name) {
  for (const Reaching& function : kRefusedFunctions) {
    if (same_name(function.name, name)) return &function;
  }
  return nullptr;
}

std::optional<std::string_view> structure_function(std::string_view name) {
  for (const std::string_view function : kStructureFunctions) {
    if (same_name(function, name)) return function;
  }
  return std::nullopt;
}

// The texts of a JSON structure that name types (every string but the keys), in order; none
// when the text is not JSON as this reader reads it or nests deeper than a question may.
// DuckDB's reader accepts more (trailing commas among them): what this one cannot read is not
// judged.
class StructureTypes final : public nlohmann::json_sax<nlohmann::json> {
 public:
  static std::optional<std::vector<std::string>> of(std::string_view text) {
    StructureTypes reader;
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.names_);
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    names_.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kNestingLimit; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= kNestingLimit; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t depth_ = 0;
  std::vector<std::string> names_;
};

// The text of a string literal, as the tree holds it; none for any other expression.
std::optional<std::string> literal_text(const SyntaxTree& node) {
  if (!node.is_object() || node.value("class", std::string()) != "CONSTANT") return std::nullopt;
  auto value = node.find("value");
  if (value == node.end() || !value->is_object() || value->value("is_null", true)) {
    return std::nullopt;
  }
  auto type = value->find("type");
  auto text = value->find("value");
  if (type == value->end() || !type->is_object() || type->value("id", std::string()) != "VARCHAR" ||
      text == value->end() || !text->is_string()) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

// The names of common table expressions visible at a point of the tree: DuckDB scopes them,
// so each query's WITH is seen by its own parts and its subqueries only, and a WITH list's
// entry by the entries after it.
struct CteScope {
  std::shared_ptr<const CteScope> outer;
  std::vector<std::string> names;  // ASCII-lowered, as DuckDB folds them

  static bool holds(const std::shared_ptr<const CteScope>& scope, const std::string& name) {
    for (const CteScope* at = scope.get(); at != nullptr; at = at->outer.get()) {
      if (std::find(at->names.begin(), at->names.end(), name) != at->names.end()) return true;
    }
    return false;
  }
  static std::shared_ptr<const CteScope> with(std::shared_ptr<const CteScope> outer,
                                              std::vector<std::string> names) {
    if (names.empty()) return outer;
    return std::make_shared<const CteScope>(CteScope{std::move(outer), std::move(names)});
  }
};
using ScopePtr = std::shared_ptr<const CteScope>;

bool is_query_node(std::string_view type) {
  return type == "SELECT_NODE" || type == "SET_OPERATION_NODE" || type == "RECURSIVE_CTE_NODE" ||
         type == "CTE_NODE";
}

bool is_table_ref(std::string_view type) {
  static constexpr std::array<std::string_view, 13> kTypes = {
      "BASE_TABLE", "SUBQUERY", "JOIN",        "TABLE_FUNCTION", "EXPRESSION_LIST", "EMPTY",  "CTE",
      "PIVOT",      "SHOW_REF", "COLUMN_DATA", "DELIM_GET",      "BOUND_TABLE_REF", "INVALID"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

std::string member_text(const SyntaxTree& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The parts of a dotted name that are present, joined by ".".
std::string dotted(std::initializer_list<std::string> parts, std::size_t& count) {
  std::vector<std::string> present;
  for (const std::string& part : parts) {
    if (!part.empty()) present.push_back(part);
  }
  count = present.size();
  return fmt::format("{}", fmt::join(present, "."));
}

// The walk of one query's tree: depth first, in the tree's own order, with an explicit stack
// so that no question can exhaust the program's own stack.
class Walk {
 public:
  Walk(std::string_view query, QueryParser& parser, std::span<const std::string> readable)
      : query_(query), parser_(parser), readable_(readable) {}

  // The plain relation names met outside the scope of a CTE of that name, in order.
  std::expected<std::vector<std::string>, CheckRefusal> run(const SyntaxTree& statement) {
    stack_.push_back({&statement, nullptr});
    while (!stack_.empty()) {
      Item item = stack_.back();
      stack_.pop_back();
      if (auto judged = visit(*item.node, item.scope); !judged) {
        return forward_error(judged);
      }
    }
    return std::move(names_);
  }

 private:
  struct Item {
    const SyntaxTree* node;
    ScopePtr scope;
  };

  // Children are pushed last first, so that they are met in their order.
  void push_children(const SyntaxTree& node, const ScopePtr& scope) {
    if (node.is_object()) {
      std::vector<const SyntaxTree*> children;
      for (const auto& [key, value] : node.items()) {
        if (key != "type") children.push_back(&value);
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack_.push_back({*it, scope});
    } else if (node.is_array()) {
      for (auto it = node.rbegin(); it != node.rend(); ++it) stack_.push_back({&*it, scope});
    }
  }

  std::expected<void, CheckRefusal> visit(const SyntaxTree& node, const ScopePtr& scope) {
    if (node.is_object() && node.contains("class")) {
      // A function, an aggregate or a window function, by its name alone: the schema or
      // catalog it is named under reaches the same built-in function.
      const std::string name = member_text(node, "function_name");
      if (const Reaching* refused = refused_function(name)) {
        return std::unexpected(
            RefusedFunction{std::string(refused->name), std::string(refused->reach)});
      }
      if (const auto function = structure_function(name)) {
        if (auto judged = structure(node, *function); !judged) return judged;
      }
    } else if (node.is_object()) {
      const std::string type = member_text(node, "type");
      if (is_query_node(type)) {
        query_node(node, type, scope);
        return {};
      }
      if (is_table_ref(type)) return table_ref(node, type, scope);
      if (type == "UNBOUND_TYPE_INFO" || type == "USER_TYPE_INFO") {
        if (auto judged = named_type(node); !judged) return judged;
      }
      // A query node of a kind this check does not know may hold a statement of its own.
      if (type.ends_with("_NODE")) return std::unexpected(NotReadOnly{statement_kind(query_)});
    }
    push_children(node, scope);
    return {};
  }

  bool names_readable(const std::string& name) const {
    return std::any_of(readable_.begin(), readable_.end(),
                       [&](const std::string& own) { return same_name(own, name); });
  }

  void query_node(const SyntaxTree& node, std::string_view type, const ScopePtr& scope) {
    const SyntaxTree* entries = nullptr;
    if (auto map = node.find("cte_map"); map != node.end() && map->is_object()) {
      if (auto list = map->find("map"); list != map->end() && list->is_array()) entries = &*list;
    }
    std::vector<std::string> names;
    if (entries != nullptr) {
      for (const SyntaxTree& entry : *entries)
        names.push_back(ascii_lower(member_text(entry, "key")));
    }
    const ScopePtr inner = CteScope::with(scope, names);
    // A recursive CTE's own name is the CTE itself only in its recursive part (its anchor
    // reads the relation of that name), and is taken so only when no readable relation has
    // that name: counting a scan too many is safe, one too few is not.
    const std::string self = ascii_lower(member_text(node, "cte_name"));
    const char* recursive_part = type == "RECURSIVE_CTE_NODE" ? "right"
                                 : type == "CTE_NODE"         ? "child"
                                                              : nullptr;
    const ScopePtr with_self =
        !self.empty() && !names_readable(self) ? CteScope::with(inner, {self}) : inner;

    std::vector<Item> parts;
    for (const auto& [key, value] : node.items()) {
      if (key == "type") continue;
      if (key == "cte_map") {
        // Each entry sees the entries before it, never itself or the ones after it.
        for (std::size_t i = 0; entries != nullptr && i < entries->size(); ++i) {
          parts.push_back(
              {&(*entries)[i],
               CteScope::with(scope,
                              {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i)})});
        }
        continue;
      }
      const bool recursive = recursive_part != nullptr && key == recursive_part;
      parts.push_back({&value, recursive ? with_self : inner});
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack_.push_back(*it);
  }

  std::expected<void, CheckRefusal> table_ref(const SyntaxTree& ref, std::string_view type,
                                              const ScopePtr& scope) {
    if (type == "BASE_TABLE") {
      std::size_t parts = 0;
      const std::string name =
          dotted({member_text(ref, "catalog_name"), member_text(ref, "schema_name"),
                  member_text(ref, "table_name")},
                 parts);
      if (parts > 1) return std::unexpected(OtherSchema{name});
      std::string folded = ascii_lower(name);
      if (!CteScope::holds(scope, folded)) names_.push_back(std::move(folded));
      // Its time travel clause and sample may hold subqueries of their own.
      push_children(ref, scope);
      return {};
    }
    if (type == "TABLE_FUNCTION") {
      static const SyntaxTree kNone = SyntaxTree::object();
      auto function = ref.find("function");
      const SyntaxTree& call = function != ref.end() ? *function : kNone;
      std::size_t parts = 0;
      const std::string name = dotted({member_text(call, "catalog"), member_text(call, "schema"),
                                       member_text(call, "function_name")},
                                      parts);
      // FROM UNNEST(…) reads no relation, but neither is it a function a question may name.
      if (parts == 1 && same_name(name, "unnest")) return std::unexpected(unsupported(ref, type));
      return std::unexpected(TableFunction{name});
    }
    if (type == "SUBQUERY" || type == "JOIN" || type == "EXPRESSION_LIST" || type == "EMPTY") {
      push_children(ref, scope);
      return {};
    }
    return std::unexpected(unsupported(ref, type));
  }

  // A type named by the question (a cast's, a list's or a struct's member's): one named under
  // a catalog or schema is looked up there, and the attached files declare types of their own
  // (an ENUM lists its values), so it is refused as a relation of another schema is. A plain
  // name is looked up in the session's own catalog only.
  static std::expected<void, CheckRefusal> named_type(const SyntaxTree& info) {
    std::string name = member_text(info, "name");
    if (name.empty()) name = member_text(info, "user_type_name");
    std::size_t parts = 0;
    const std::string dotted_name =
        dotted({member_text(info, "catalog"), member_text(info, "schema"), name}, parts);
    if (parts > 1) return std::unexpected(OtherSchema{dotted_name});
    return {};
  }

  // A JSON structure's type names, each judged as a cast's type is, read as DuckDB reads one
  // there: the structure's own text must be a literal, and each name one type alone.
  std::expected<void, CheckRefusal> structure(const SyntaxTree& call, std::string_view function) {
    const auto unjudged = [&] {
      return std::unexpected(
          RefusedFunction{std::string(function), std::string(kUnjudgedStructure)});
    };
    auto children = call.find("children");
    // With fewer arguments DuckDB has no such function to call.
    if (children == call.end() || !children->is_array() || children->size() < 2) return {};
    const std::optional<std::string> text = literal_text((*children)[1]);
    if (!text) return unjudged();
    const std::optional<std::vector<std::string>> names = StructureTypes::of(*text);
    if (!names) return unjudged();
    for (const std::string& name : *names) {
      // Only a name holding a "." can be qualified: any other is the session's own.
      if (name.find('.') == std::string::npos) continue;
      if (name.find('\0') != std::string::npos || nests_deeper_than(name, kNestingLimit)) {
        return unjudged();
      }
      const std::string cast = "SELECT NULL::" + name;
      auto tree = parser_.query_tree(cast);
      if (!tree || !is_one_cast(*tree)) return unjudged();
      auto read = Walk(cast, parser_, {}).run(*tree);
      if (!read) return forward_error(read);
      if (!read->empty()) return unjudged();
    }
    return {};
  }

  // The tree of "SELECT NULL::<type>" read as that: one cast, from nothing.
  static bool is_one_cast(const SyntaxTree& statement) {
    auto node = statement.find("node");
    if (node == statement.end() || !node->is_object()) return false;
    auto list = node->find("select_list");
    auto from = node->find("from_table");
    return list != node->end() && list->is_array() && list->size() == 1 &&
           member_text((*list)[0], "class") == "CAST" && member_text((*list)[0], "alias").empty() &&
           from != node->end() && member_text(*from, "type") == "EMPTY";
  }

  UnsupportedRelation unsupported(const SyntaxTree& ref, std::string_view type) {
    auto rendered = parser_.render_table_ref(ref);
    return unsupported_sql(rendered ? *rendered : std::string(type));
  }

  std::string_view query_;
  QueryParser& parser_;
  std::span<const std::string> readable_;
  std::vector<Item> stack_;
  std::vector<std::string> names_;
};

bool is_show_statement(std::string_view kind) {
  return kind == "DESCRIBE" || kind == "DESC" || kind == "SHOW" || kind == "SUMMARIZE";
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const UnavailableRelation* find_unavailable(std::span<const UnavailableRelation> unavailable,
                                            std::string_view name) {
  for (const UnavailableRelation& relation : unavailable) {
    if (same_name(relation.name, name)) return &relation;
  }
  return nullptr;
}

std::expected<std::vector<std::string>, CheckRefusal> check_question(
    std::string_view query, QueryParser& parser, std::span<const std::string> readable,
    std::span<const UnavailableRelation> unavailable) {
  // DuckDB's interface reads a text up to its first NUL: the rest would go unchecked.
  if (query.find('\0') != std::string_view::npos) {
    return std::unexpected(parser_error("the text holds a NUL character"));
  }
  if (nests_deeper_than(query, kNestingLimit)) {
    return std::unexpected(parser_error("recursion limit exceeded"));
  }
  auto count = parser.count_statements(query);
  if (!count) return std::unexpected(parser_error(count.error().message));
  if (*count == 0) return std::unexpected(QueryEmpty{});
  if (*count > 1) {
    // DuckDB reads a PIVOT without an IN list as statements of its own before the query (each
    // lists a pivoted column's values), so the text's own statements are counted instead.
    if (const auto pivot = written_pivot(query)) {
      if (pivot->statements > 1) return std::unexpected(ManyStatements{pivot->statements});
      return std::unexpected(unsupported_sql(pivot->text));
    }
    return std::unexpected(ManyStatements{*count});
  }

  auto tree = parser.query_tree(query);
  if (!tree) {
    if (tree.error().kind == ParseFailure::Kind::NotAQuery) {
      return std::unexpected(NotReadOnly{statement_kind(query)});
    }
    return std::unexpected(parser_error(tree.error().message));
  }
  // DESCRIBE, SHOW and SUMMARIZE are parsed as a SELECT over a SHOW reference.
  if (const std::string kind = statement_kind(query); is_show_statement(kind)) {
    return std::unexpected(NotReadOnly{kind});
  }

  auto names = Walk(query, parser, readable).run(*tree);
  if (!names) return forward_error(names);

  std::set<std::string> read;
  for (const std::string& name : *names) {
    auto own = std::find_if(readable.begin(), readable.end(),
                            [&](const std::string& relation) { return same_name(relation, name); });
    if (own != readable.end()) {
      read.insert(*own);
    } else if (const UnavailableRelation* missing = find_unavailable(unavailable, name)) {
      return std::unexpected(RelationUnavailable{missing->name, missing->reason});
    } else {
      return std::unexpected(
          OutOfScope{name, std::vector<std::string>(readable.begin(), readable.end())});
    }
  }
  return std::vector<std::string>(read.begin(), read.end());
}

std::expected<std::vector<std::string>, CheckRefusal> check_question(std::string_view query,
                                                                     AskSession& session) {
  return check_question(query, session.parser(), session.relation_names(), session.unavailable());
}

}  // namespace pelcro::ask
