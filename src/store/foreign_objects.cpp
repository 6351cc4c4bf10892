#include "store/foreign_objects.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "common/text.hpp"

namespace pelcro {

namespace {

// The tables the server writes: an action onto one of them would act on the application's rows
// when a ledger row goes.
constexpr std::array<std::string_view, 5> kLedgerTables = {
    "agent_investigation", "agent_investigation_end", "agent_served", "agent_proposal",
    "audit_event"};

// SQLite's identifier characters: a word of the schema's text is a longest run of them, so a
// keyword stands between two characters that are not.
bool identifier_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '$' || u >= 0x80;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// SQLite compares keywords and names in ASCII case only.
bool same_word(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && std::equal(a.begin(), a.end(), lower.begin(),
                                                [](char x, char y) { return ascii_lower(x) == y; });
}

// The words of a table's text that could declare what is refused, wherever they stand (a
// comment and a quoted name included): a superset of where they stand as keywords or names.
struct TableWords {
  bool as = false;
  bool references = false;
  bool delete_or_update = false;
  bool ledger_table = false;
};

TableWords table_words(std::string_view text) {
  TableWords found;
  for (std::size_t at = 0; at < text.size();) {
    if (!identifier_char(text[at])) {
      ++at;
      continue;
    }
    const std::size_t from = at;
    while (at < text.size() && identifier_char(text[at])) ++at;
    const std::string_view word = text.substr(from, at - from);
    found.as = found.as || same_word(word, "as");
    found.references = found.references || same_word(word, "references");
    found.delete_or_update =
        found.delete_or_update || same_word(word, "delete") || same_word(word, "update");
    found.ledger_table =
        found.ledger_table ||
        std::any_of(kLedgerTables.begin(), kLedgerTables.end(),
                    [&](std::string_view ledger) { return same_word(word, ledger); });
  }
  return found;
}

// The tokens of an index's text as far as telling a plain list of columns goes: anything else
// SQLite reads there (a number, a string, an operator) is Other.
enum class Kind { Word, Name, Quoted, Punct, Other, End };
struct Token {
  Kind kind = Kind::End;
  std::string_view text;
};

class IndexText {
 public:
  explicit IndexText(std::string_view sql) : sql_(sql) {}

  Token next() {
    skip_space_and_comments();
    if (at_ >= sql_.size()) return {Kind::End, {}};
    const std::size_t from = at_;
    const char c = sql_[at_];
    if (identifier_char(c) && !(c >= '0' && c <= '9') && c != '$') {
      while (at_ < sql_.size() && identifier_char(sql_[at_])) ++at_;
      return {Kind::Word, sql_.substr(from, at_ - from)};
    }
    if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (++at_; at_ < sql_.size(); ++at_) {
        if (sql_[at_] != close) continue;
        // A doubled quote stands for itself; brackets have no escape.
        if (close != ']' && at_ + 1 < sql_.size() && sql_[at_ + 1] == close) {
          ++at_;
          continue;
        }
        ++at_;
        // SQLite reads a double-quoted word that names no column as a string.
        return {c == '"' ? Kind::Quoted : Kind::Name, sql_.substr(from, at_ - from)};
      }
      return {Kind::Other, sql_.substr(from)};
    }
    ++at_;
    if (c == '(' || c == ')' || c == ',' || c == '.') return {Kind::Punct, sql_.substr(from, 1)};
    return {Kind::Other, sql_.substr(from, 1)};
  }

 private:
  void skip_space_and_comments() {
    while (at_ < sql_.size()) {
      const char c = sql_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        ++at_;
      } else if (sql_.substr(at_, 2) == "--") {
        const auto end = sql_.find('\n', at_);
        at_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (sql_.substr(at_, 2) == "/*") {
        const auto end = sql_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::string_view sql_;
  std::size_t at_ = 0;
};

bool is_word(const Token& t, std::string_view lower) {
  return t.kind == Kind::Word && same_word(t.text, lower);
}
bool is_punct(const Token& t, char c) { return t.kind == Kind::Punct && t.text[0] == c; }
bool is_name(const Token& t) {
  return t.kind == Kind::Word || t.kind == Kind::Name || t.kind == Kind::Quoted;
}
// A column as an index lists it: a word SQLite can only read as a column's name.
bool is_column(const Token& t) {
  return t.kind == Kind::Name ||
         (t.kind == Kind::Word &&
          sqlite3_keyword_check(t.text.data(), static_cast<int>(t.text.size())) == 0);
}

// "CREATE [UNIQUE] INDEX [IF NOT EXISTS] [schema.]name ON table (column [COLLATE name]
// [ASC|DESC], …)" and nothing more: neither an expression nor a WHERE clause.
bool is_plain_index(std::string_view sql) {
  IndexText tokens(sql);
  Token t = tokens.next();
  if (!is_word(t, "create")) return false;
  t = tokens.next();
  if (is_word(t, "unique")) t = tokens.next();
  if (!is_word(t, "index")) return false;
  t = tokens.next();
  if (is_word(t, "if")) {
    if (!is_word(tokens.next(), "not") || !is_word(tokens.next(), "exists")) return false;
    t = tokens.next();
  }
  if (!is_name(t)) return false;
  t = tokens.next();
  if (is_punct(t, '.')) {
    if (!is_name(tokens.next())) return false;
    t = tokens.next();
  }
  if (!is_word(t, "on") || !is_name(tokens.next()) || !is_punct(tokens.next(), '(')) return false;
  for (;;) {
    if (!is_column(tokens.next())) return false;
    t = tokens.next();
    if (is_word(t, "collate")) {
      if (!is_name(tokens.next())) return false;
      t = tokens.next();
    }
    if (is_word(t, "asc") || is_word(t, "desc")) t = tokens.next();
    if (is_punct(t, ')')) break;
    if (!is_punct(t, ',')) return false;
  }
  return tokens.next().kind == Kind::End;
}

// One refused object as the sentence names it.
struct Refused {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> parent;
};

// What one row of sqlite_schema asks for: nothing, a refusal, or SQLite's own look at an object
// its text leaves in doubt.
struct SchemaRow {
  std::optional<Refused> refused;
  std::string name;
  std::string table;
  bool index_in_doubt = false;
  bool columns_in_doubt = false;
  bool keys_in_doubt = false;
};

SchemaRow judge(Row& row) {
  SchemaRow judged;
  // SQLite loads a row whose type is its statement's kind in any ASCII case (and refuses the
  // whole schema otherwise), whatever the row's values are stored as.
  const std::string_view type = row.opt_text_view(0).value_or("");
  for (const std::string_view refused : {"trigger", "view"}) {
    if (same_word(type, refused)) {
      judged.refused = Refused{std::string(refused), row.text(1), row.text(2), std::nullopt};
      return judged;
    }
  }
  // An index SQLite made for a UNIQUE or PRIMARY KEY constraint has no text: it is plain.
  const std::optional<std::string_view> sql = row.opt_text_view(3);
  if (!sql) return judged;
  if (same_word(type, "index")) {
    judged.index_in_doubt = !is_plain_index(*sql);
  } else if (same_word(type, "table")) {
    // A generated column is declared by AS; an action by ON DELETE or ON UPDATE, onto a table
    // named after REFERENCES.
    const TableWords words = table_words(*sql);
    judged.columns_in_doubt = words.as;
    judged.keys_in_doubt = words.references && words.delete_or_update && words.ledger_table;
  }
  if (judged.index_in_doubt || judged.columns_in_doubt || judged.keys_in_doubt) {
    judged.name = row.text(1);
    judged.table = row.text(2);
  }
  return judged;
}

// Each value as the text SQLite reads it as when it loads the schema: a value stored as a BLOB
// is loaded too.
constexpr std::string_view kSchemaRows =
    "SELECT CAST(type AS TEXT), coalesce(CAST(name AS TEXT), ''), "
    "coalesce(CAST(tbl_name AS TEXT), ''), CAST(sql AS TEXT) FROM sqlite_schema";

constexpr std::string_view kIndexKind =
    "SELECT i.partial, EXISTS (SELECT 1 FROM pragma_index_xinfo(i.name) x WHERE x.cid = -2) "
    "FROM pragma_index_list(?1) i WHERE i.name = ?2";

constexpr std::string_view kGeneratedColumns =
    "SELECT name FROM pragma_table_xinfo(?1) WHERE hidden IN (2, 3)";

constexpr std::string_view kActingForeignKeys =
    "SELECT id, \"table\", \"from\" FROM pragma_foreign_key_list(?1) "
    "WHERE lower(\"table\") IN ('agent_investigation', 'agent_investigation_end', "
    "'agent_served', 'agent_proposal', 'audit_event') "
    "AND (upper(on_delete) NOT IN ('NO ACTION', 'RESTRICT') "
    "OR upper(on_update) NOT IN ('NO ACTION', 'RESTRICT')) ORDER BY id, seq";

// SQLite's verdict on the objects of a row in doubt, added to `refused`.
std::expected<void, WorkspaceError> look_closer(ControlStore& store, const SchemaRow& row,
                                                std::vector<Refused>& refused) {
  if (row.index_in_doubt) {
    auto kind = store.query_optional_row(kIndexKind, {row.table, row.name}, [](Row& r) {
      return std::pair{r.flag(0), r.flag(1)};
    });
    if (!kind) return forward_error(kind);
    if (*kind && ((*kind)->first || (*kind)->second)) {
      refused.push_back(
          {(*kind)->second ? "expression index" : "partial index", row.name, row.table, {}});
    }
  }
  if (row.columns_in_doubt) {
    auto columns =
        store.query_list(kGeneratedColumns, {row.name}, [](Row& r) { return r.text(0); });
    if (!columns) return forward_error(columns);
    for (std::string& column : *columns) {
      refused.push_back({"generated column", std::move(column), row.name, {}});
    }
  }
  if (row.keys_in_doubt) {
    auto keys = store.query_list(kActingForeignKeys, {row.name}, [](Row& r) {
      return std::tuple{r.i64(0), r.text(1), r.text(2)};
    });
    if (!keys) return forward_error(keys);
    for (std::size_t i = 0; i < keys->size();) {
      const auto& [id, parent, first] = (*keys)[i];
      std::string columns = first;
      std::size_t j = i + 1;
      for (; j < keys->size() && std::get<0>((*keys)[j]) == id; ++j) {
        columns += ", " + std::get<2>((*keys)[j]);
      }
      refused.push_back({"foreign key", std::move(columns), row.name, parent});
      i = j;
    }
  }
  return {};
}

// A name as the sentence shows it: every character seen, and past 200 characters its first
// 200 and a mark that it goes on.
std::string shown(std::string_view name) {
  const std::string_view kept = text::cut_code_points(name, kObjectNameCharacters);
  return text::visible_text(kept) + (kept.size() < name.size() ? "\u2026" : "");
}

std::string named(const Refused& object) {
  std::string text = fmt::format("{} “{}”", object.type, shown(object.name));
  // A view stands for itself; everything else belongs to its table.
  if (object.type != "view") text += fmt::format(" on {}", shown(object.table));
  if (object.parent) text += fmt::format(" onto {}", shown(*object.parent));
  return text;
}

}  // namespace

std::expected<void, WorkspaceError> refuse_foreign_objects_since(ControlStore& store,
                                                                 std::string_view file) {
  // Read before the schema is: a change made while it is judged moves the version again.
  auto version = store.query_row("PRAGMA schema_version", {}, [](Row& row) { return row.i64(0); });
  if (!version) return std::unexpected(named_if_damaged(std::move(version.error()), file));
  if (store.passed_schema_version() == *version) return {};
  store.set_passed_schema_version(std::nullopt);
  if (auto judged = refuse_foreign_objects(store); !judged) {
    return std::unexpected(named_if_damaged(std::move(judged.error()), file));
  }
  store.set_passed_schema_version(*version);
  return {};
}

std::expected<void, WorkspaceError> refuse_foreign_objects(ControlStore& store) {
  auto rows = store.query_list(kSchemaRows, {}, judge);
  if (!rows) return forward_error(rows);
  std::vector<Refused> refused;
  for (SchemaRow& row : *rows) {
    if (row.refused) refused.push_back(std::move(*row.refused));
    if (auto looked = look_closer(store, row, refused); !looked) return looked;
  }
  if (refused.empty()) return {};
  const auto by_type_then_name = [](const Refused& a, const Refused& b) {
    return std::tie(a.type, a.name, a.table) < std::tie(b.type, b.name, b.table);
  };
  const std::size_t shown_count = std::min(refused.size(), kObjectsNamed);
  std::partial_sort(refused.begin(), refused.begin() + static_cast<std::ptrdiff_t>(shown_count),
                    refused.end(), by_type_then_name);
  std::string objects;
  for (std::size_t i = 0; i < shown_count; ++i) {
    objects += (i == 0 ? "" : ", ") + named(refused[i]);
  }
  if (refused.size() > shown_count) {
    objects += fmt::format(" and {} more", refused.size() - shown_count);
  }
  return std::unexpected(WorkspaceError::message(
      fmt::format("the control store holds what schema version {} does not define ({}), so "
                  "nothing is served from it",
                  kControlSchemaVersion, objects)));
}

}  // namespace pelcro
