/*
 * Builds results databases for tests by generating SQL text and running it through DuckDB. A run
 * description is turned into SELECTs over range(), so large runs need no row built in C++; literal
 * extra rows are added afterwards. The tables are created first, then the described rows are
 * gathered per table and inserted sorted, then the extras go in. The set of created tables, kept
 * in the context, lets later steps skip a table the options left out. A second, simpler writer
 * makes a small file of one-to-one groups from a fixed script.
 */
#include "support/results_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <stdexcept>

#include "support/duckdb_files.hpp"
#include "support/reason_codes.hpp"

namespace pelcro::testing {

namespace {

namespace fs = std::filesystem;

// The logical kind of a column, apart from its SQL type: type_of picks that by the widths a test
// asks for.
enum class Col { I64, U64, I32, U32, U16, U8, I128, Text, Bool };

struct ColumnDef {
  std::string name;
  Col kind;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
};

// The tables as a reader reads them, columns in its order (p2_contribution also has "ordinal").
const std::vector<TableDef>& fixed_tables() {
  // Rows for these tables are inserted by position, without a column list. A column added or moved
  // here needs the same change in describe_entry and in the matching lambda of write_extra.
  static const std::vector<TableDef> tables = {
      {"match_group",
       {{"group_id", Col::I64},
        {"kind", Col::Text},
        {"cardinality", Col::Text},
        {"items_left", Col::I32},
        {"items_right", Col::I32},
        {"primary_priority", Col::U8},
        {"also_bits", Col::U16},
        {"window_days", Col::I32},
        {"occurrences", Col::I32}}},
      {"match_member",
       {{"group_id", Col::I64},
        {"side", Col::U8},
        {"rid", Col::U64},
        {"row", Col::I64},
        {"role", Col::Text},
        {"bucket", Col::I32}}},
      {"column_result",
       {{"group_id", Col::I64},
        {"column", Col::Text},
        {"outcome", Col::U8},
        {"governed", Col::U8},
        {"delta", Col::I128},
        {"delta_scale", Col::U8},
        {"item_row", Col::I64}}},
      {"measure_balance",
       {{"group_id", Col::I64},
        {"column", Col::Text},
        {"unit", Col::Text},
        {"scale", Col::U8},
        {"left_total", Col::I128},
        {"left_scale", Col::U8},
        {"right_total", Col::I128},
        {"right_scale", Col::U8},
        {"nett", Col::I128},
        {"outcome", Col::U8},
        {"governed", Col::U8}}},
      {"group_carried",
       {{"group_id", Col::I64},
        {"side", Col::U8},
        {"column", Col::Text},
        {"state", Col::Text},
        {"value", Col::Text}}},
      {"supersession_item",
       {{"group_id", Col::I64}, {"kind", Col::Text}, {"reference", Col::Text}}},
      {"excluded_item", {{"group_id", Col::I64}, {"filter", Col::I32}}},
      {"superseded",
       {{"side", Col::U8},
        {"row", Col::I64},
        {"rid", Col::U64},
        {"by_row", Col::I64},
        {"kind", Col::Text}}},
  };
  return tables;
}

// Tables created on request only. Described groups put nothing in them; their rows come from the
// extra rows alone.
const std::vector<TableDef>& second_pass_tables() {
  static const std::vector<TableDef> tables = {
      {"p2_item",
       {{"group_id", Col::I64},
        {"side", Col::U8},
        {"rid", Col::U64},
        {"kind", Col::Text},
        {"candidates", Col::U32},
        {"capped", Col::Bool},
        {"best", Col::I64},
        {"second", Col::I64},
        {"outcome", Col::Text},
        {"why", Col::Text},
        {"best_score", Col::I32},
        {"rival", Col::I32},
        {"guard", Col::Bool},
        {"contested", Col::Bool},
        {"capped_pair", Col::Bool}}},
      {"p2_group", {{"group_id", Col::I64}, {"cand_id", Col::I64}}},
      {"p2_candidate",
       {{"cand_id", Col::I64},
        {"left_rid", Col::U64},
        {"right_rid", Col::U64},
        {"score", Col::I32},
        {"guard", Col::Bool},
        {"blocks", Col::U16}}},
      {"p2_contribution",
       {{"cand_id", Col::I64},
        {"ordinal", Col::I32},
        {"field", Col::Text},
        {"level", Col::U8},
        {"similarity", Col::U16},
        {"weight_span", Col::I64},
        {"contribution", Col::I32},
        {"outside_charset", Col::Bool},
        {"span_left", Col::Text},
        {"span_right", Col::Text},
        {"value_left", Col::Text},
        {"value_right", Col::Text}}},
  };
  return tables;
}

// The SQL type of a column. Text and booleans keep theirs whatever the widths; bigint and hugeint
// give all the numeric kinds one type, and typed gives each its own.
std::string type_of(Col kind, ResultsWidths widths) {
  if (kind == Col::Text) return "VARCHAR";
  if (kind == Col::Bool) return "BOOLEAN";
  switch (widths) {
    case ResultsWidths::bigint: return "BIGINT";
    case ResultsWidths::hugeint: return "HUGEINT";
    case ResultsWidths::narrow:
      // One size down for most kinds: I64 becomes INTEGER and I32 SMALLINT, while U8 stays
      // UTINYINT. The default is reached by I128, which becomes BIGINT. A value beyond the smaller
      // range makes its insert fail.
      switch (kind) {
        case Col::I64: return "INTEGER";
        case Col::U64: return "UINTEGER";
        case Col::I32: return "SMALLINT";
        case Col::U32:
        case Col::U16: return "USMALLINT";
        case Col::U8: return "UTINYINT";
        default: return "BIGINT";
      }
    case ResultsWidths::typed: break;
  }
  switch (kind) {
    case Col::I64: return "BIGINT";
    case Col::U64: return "UBIGINT";
    case Col::I32: return "INTEGER";
    case Col::U32: return "UINTEGER";
    case Col::U16: return "USMALLINT";
    case Col::U8: return "UTINYINT";
    default: return "HUGEINT";
  }
}

// Quotes a name as an SQL identifier, doubling a quote inside it: a"b becomes "a""b". Names such
// as column need the quoting, being keywords.
std::string ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Quotes a value as an SQL string, doubling an apostrophe inside it: it's becomes 'it''s'.
std::string literal(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + '\'';
}

// An absent value is written as the bare word NULL, an empty string as '', so the two stay
// distinct in the table.
std::string nullable(const std::optional<std::string>& value) {
  return value ? literal(*value) : "NULL";
}

// A number or boolean as SQL, NULL when absent. The overload below wraps a plain value and comes
// here; an optional argument picks this one directly, as the more specialized template.
template <class T>
std::string number(const std::optional<T>& value) {
  if (!value) return "NULL";
  if constexpr (std::is_same_v<T, bool>) return *value ? "true" : "false";
  else return fmt::format("{}", *value);
}
template <class T>
std::string number(const T& value) {
  return number(std::optional<T>(value));
}
// For numbers held as decimal text: written without quotes, so that SQL reads a numeric literal.
// The text goes into the statement unchecked and must be a valid number.
std::string digits(const std::optional<std::string>& value) { return value ? *value : "NULL"; }

// What the writing steps share. It holds references, so the run, the options and the writer must
// outlive it.
struct Context {
  const RunDescription& run;
  const ResultsOptions& options;
  DuckDbFile& writer;
  std::set<std::string> tables;  // created

  bool has(const std::string& table) const { return tables.contains(table); }
};

// Creates the table unless it is omitted. A type given under "table.column", such as
// "match_group.kind", wins over the one the widths would give.
void create_table(Context& cx, const TableDef& table) {
  if (cx.options.omit.contains(table.name)) return;
  std::string columns;
  for (const ColumnDef& c : table.columns) {
    if (!columns.empty()) columns += ", ";
    const auto custom = cx.options.column_types.find(table.name + "." + c.name);
    const std::string type = custom != cx.options.column_types.end()
                                 ? custom->second
                                 : type_of(c.kind, cx.options.widths);
    columns += ident(c.name) + " " + type;
  }
  cx.writer.run(fmt::format("CREATE TABLE {} ({})", table.name, columns));
  // Recorded after the statement has run, so has() answers for tables that exist in the file.
  cx.tables.insert(table.name);
}

bool is_excluded(const GroupsDescription& g) { return g.code == "excluded_by_filter"; }

std::uint32_t lines_of(const GroupsDescription& g, std::size_t side) {
  return side == 0 ? g.left : g.right;
}

// Names the shape from the line counts. With no lines on the right the answer is one_to_zero
// however many the left has, so 3 and 0 give it too; what remains, with none on the left, is
// zero_to_one.
std::string cardinality(std::uint32_t left, std::uint32_t right) {
  if (left == 1 && right == 1) return "one_to_one";
  if (left == 1 && right > 1) return "one_to_many";
  if (left > 1 && right == 1) return "many_to_one";
  if (left > 1 && right > 1) return "many_to_many";
  if (left > 0 && right == 0) return "one_to_zero";
  return "zero_to_one";
}

// The code's place in the table counted from 1: "excluded_by_filter" gives 1 and "matched" 15. An
// unknown code throws, so a misspelt description fails while the file is being written.
std::uint8_t code_number(const std::string& code) {
  for (std::size_t i = 0; i < kReasonCodes.size(); ++i) {
    if (code == kReasonCodes[i]) return static_cast<std::uint8_t>(i + 1);
  }
  throw std::runtime_error("no reason code " + code);
}

// How much the right side's compared value differs from the left under the group's code.
int right_offset(const GroupsDescription& g) {
  if (g.code == "value_differs") return 1;
  if (g.code == "counterpart_outside_tolerance") return 5;
  return 0;
}

// A prepared table's columns: __plc_row, the key parts', the compared columns' with their
// "__orig" companions, __plc_quarantined; each once. The value expressions are over g (group id).
struct PreparedColumn {
  std::string name;
  // Returns SQL text, not a value: an expression over the columns g and row of the lines subquery
  // in describe_entry, worked out by DuckDB for each line.
  std::string type;
  // The cell of a line of group `g` under entry `e`.
  std::function<std::string(const GroupsDescription&)> value;
};

// The order of the result matters: the table is created, selected into and sorted by it, and
// __plc_row must stay first because the prepared tables are ordered by column 1.
std::vector<PreparedColumn> prepared_columns(const RunDescription& run, std::size_t side) {
  std::vector<PreparedColumn> out;
  auto add = [&](std::string name, std::string type,
                 std::function<std::string(const GroupsDescription&)> value) {
    // The first definition of a name wins. A source column used by two keys, or by a key and a
    // comparison, is thus created once, with the expression that was added first.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const PreparedColumn& c) { return c.name == name; });
    if (!seen) out.push_back({std::move(name), std::move(type), std::move(value)});
  };
  add("__plc_row", side == 0 ? "BIGINT" : "BIGINT",
      [](const GroupsDescription&) { return std::string("row"); });
  for (const KeyDescription& k : run.keys) {
    const std::string prefix = literal(k.name + "-");
    // For a key named ref, group 7 gets 'ref-7' on both sides, so the two lines agree on it.
    // Groups coded missing_key get NULL in the key columns instead.
    add(side == 0 ? k.left : k.right, "VARCHAR", [prefix](const GroupsDescription& g) {
      return g.code == "missing_key" ? std::string("NULL") : prefix + " || g";
    });
  }
  for (const ColumnDescription& c : run.compared) {
    const std::string column = side == 0 ? c.left : c.right;
    std::function<std::string(const GroupsDescription&)> value;
    if (c.scale) {
      const unsigned scale = *c.scale;
      // The group id plus 100, shifted on the right by right_offset. For group 7 the left holds
      // 107; the right holds 107 too, or 108 under value_differs and 112 under
      // counterpart_outside_tolerance.
      value = [scale, side](const GroupsDescription& g) {
        return fmt::format("CAST(g + {} AS DECIMAL(18, {}))",
                           100 + (side == 1 ? right_offset(g) : 0), scale);
      };
      add(column, fmt::format("DECIMAL(18, {})", scale), value);
    } else {
      const std::string prefix = literal(c.name + "-");
      // Text has no distance, so either nonzero offset shows as a trailing x on the right:
      // 'memo-7' against 'memo-7x' for a column named memo.
      value = [prefix, side](const GroupsDescription& g) {
        return prefix + " || g" + (side == 1 && right_offset(g) != 0 ? " || 'x'" : "");
      };
      add(column, "VARCHAR", value);
    }
    // The companion casts the same expression to text, so it follows the value: 107 at scale 2
    // becomes '107.00'.
    add(column + "__orig", "VARCHAR",
        [value](const GroupsDescription& g) { return "CAST(" + value(g) + " AS VARCHAR)"; });
  }
  add("__plc_quarantined", "BOOLEAN",
      [](const GroupsDescription&) { return std::string("false"); });
  return out;
}

// The SELECTs of each table's described rows, one per entry (and side), over range(): group g of
// an entry in repetition r has the id r * period + first + i; its k-th line on a side the row
// r * (the side's lines per repetition) + the lines before it in the repetition + i * lines + k.
struct DescribedRows {
  // SELECT texts by table name, in the order they were added; write_described joins those of one
  // table into a single insert.
  std::map<std::string, std::vector<std::string>> selects;

  void add(const std::string& table, std::string select) {
    selects[table].push_back(std::move(select));
  }
};

struct Layout {
  std::int64_t period = 0;              // groups per repetition
  std::array<std::int64_t, 2> lines{};  // lines per repetition, per side
};

// Sums the entries of one repetition. An entry of 3 one-to-one groups and one of 2 left-only
// groups give a period of 5, with 5 lines on the left and 3 on the right.
Layout layout_of(const RunDescription& run) {
  Layout layout;
  for (const GroupsDescription& g : run.groups) {
    layout.period += static_cast<std::int64_t>(g.count);
    for (std::size_t side = 0; side < 2; ++side)
      layout.lines[side] += static_cast<std::int64_t>(g.count * lines_of(g, side));
  }
  return layout;
}

// Adds the SELECTs for one entry. `base` holds the lines that earlier entries take in a
// repetition, per side, and is moved on here, so the entries must be passed in the order they are
// to stand in, each once.
void describe_entry(const RunDescription& run, const Layout& layout, const GroupsDescription& g,
                    std::int64_t first, std::array<std::int64_t, 2>& base,
                    const std::array<std::vector<PreparedColumn>, 2>& prepared,
                    DescribedRows& out) {
  // One row per group over all repetitions. With a period of 5 and `first` 3, the second group (i
  // = 1) of the second repetition (r = 1) gets the id 1 * 5 + 3 + 1 = 9.
  const std::string groups = fmt::format(
      "(SELECT r.range * {} + {} + i.range AS g, r.range AS r, i.range AS i FROM range({}) r, "
      "range({}) i)",
      layout.period, first, run.repeat, g.count);
  const bool excluded = is_excluded(g);
  // An excluded group counts 0 items on both sides, though its cardinality, and its members below,
  // still come from the lines described.
  out.add("match_group",
          fmt::format("SELECT g, {}, {}, {}, {}, {}, {}, {}, {} FROM {}", literal(g.kind),
                      literal(cardinality(g.left, g.right)), excluded ? 0 : g.left,
                      excluded ? 0 : g.right, code_number(g.code), g.also, number(g.window_days),
                      g.occurrences, groups));
  // A bucket given in the description is kept; an unmappable group without one gets 0, and other
  // groups stay NULL.
  std::optional<std::int32_t> bucket = g.bucket;
  if (!bucket && g.code == "unmappable") bucket = 0;
  for (std::size_t side = 0; side < 2; ++side) {
    const std::uint32_t n = lines_of(g, side);
    if (n == 0) continue;
    // Expands each group into its n lines. With 10 lines per repetition, a base of 4 and n = 3,
    // the line r = 1, i = 1, k = 2 is row 1 * 10 + 4 + 1 * 3 + 2 = 19. Rows count from 0 and do
    // not overlap between entries.
    const std::string lines =
        fmt::format("(SELECT g, r * {} + {} + i * {} + k.range AS row FROM {} gs, range({}) k)",
                    layout.lines[side], base[side], n, groups, n);
    // The rid is the row plus 1, so rids count from 1 on each side, and the same pair can be
    // worked out by a test.
    out.add("match_member",
            fmt::format("SELECT g, {}, row + 1, row, {}, {} FROM {}", side,
                        literal(excluded ? "excluded" : "member"), number(bucket), lines));
    // The expressions follow the order of `prepared`, the same order in which write_described
    // lists the column names.
    std::string values;
    for (const PreparedColumn& c : prepared[side])
      values += (values.empty() ? "" : ", ") + c.value(g);
    out.add(side == 0 ? "prepared_left" : "prepared_right",
            fmt::format("SELECT {} FROM {}", values, lines));
    // Moves past this entry's lines in a repetition; without it the next entry would reuse their
    // row numbers.
    base[side] += static_cast<std::int64_t>(g.count) * n;
  }
  // Compared columns get results where exactly one line stands on each side. Other shapes get none
  // from the description; a test adds them as extra rows.
  if (!excluded && g.left == 1 && g.right == 1) {
    for (const ColumnDescription& c : run.compared) {
      const int offset = right_offset(g);
      std::optional<std::string> delta;
      std::optional<unsigned> delta_scale;
      // The delta is left minus right in units of the last decimal place: an offset of 5 at scale
      // 2 gives "-500" with scale 2, meaning -5.00. It stays NULL for text columns and for other
      // codes, value_differs included.
      if (g.code == "counterpart_outside_tolerance" && c.scale) {
        std::string units = "-" + std::to_string(offset);
        units.append(*c.scale, '0');
        delta = units;
        delta_scale = *c.scale;
      }
      // The casts give a NULL the same type as a number, so the SELECTs that are later joined by
      // UNION ALL agree on their columns. Outcome is 2 for every compared column of a group whose
      // code has an offset, else 0.
      out.add("column_result",
              fmt::format(
                  "SELECT g, {}, {}, {}, CAST({} AS HUGEINT), CAST({} AS INTEGER), NULL FROM {}",
                  literal(c.name), offset != 0 ? 2 : 0, c.rule ? 1 : 0, digits(delta),
                  number(delta_scale), groups));
    }
  }
  if (excluded && g.filter)
    out.add("excluded_item", fmt::format("SELECT g, {} FROM {}", *g.filter, groups));
  // A supersession_conflict group gets an item even when the description gives no kind, with
  // "contested" in its place. The reference is made from the group id, such as 'INV-7'.
  std::optional<std::string> supersession = g.supersession;
  if (!supersession && g.code == "supersession_conflict") supersession = "contested";
  if (supersession) {
    out.add("supersession_item",
            fmt::format("SELECT g, {}, 'INV-' || g FROM {}", literal(*supersession), groups));
  }
}

// Each table's described rows in one statement, sorted, so that every table is stored in group
// order (and the prepared tables in row order), as a run writes them.
void write_described(Context& cx, const DescribedRows& rows,
                     const std::array<std::vector<PreparedColumn>, 2>& prepared) {
  // Sort keys by column position; match_member sorts by group, side and row. A table newly given
  // described rows needs an entry here, or at() throws.
  static const std::map<std::string, std::string> kOrder = {
      {"match_group", "1"},   {"match_member", "1, 2, 4"}, {"column_result", "1, 2"},
      {"excluded_item", "1"}, {"supersession_item", "1"},  {"prepared_left", "1"},
      {"prepared_right", "1"}};
  for (const auto& [table, selects] : rows.selects) {
    if (!cx.has(table)) continue;
    std::string all;
    // Joined before sorting because repetitions interleave the entries: the ids of the first
    // entry's second repetition come after those of the last entry's first. Inserting entry by
    // entry would break the order.
    for (const std::string& select : selects) all += (all.empty() ? "" : " UNION ALL ") + select;
    std::string columns;
    if (table == "prepared_left" || table == "prepared_right") {
      for (const PreparedColumn& c : prepared[table == "prepared_left" ? 0 : 1]) {
        columns += (columns.empty() ? " (" : ", ") + ident(c.name);
      }
      columns += ")";
    }
    cx.writer.run(fmt::format("INSERT INTO {}{} SELECT * FROM ({}) ORDER BY {}", table, columns,
                              all, kOrder.at(table)));
  }
}

// Writes the rows in one INSERT. `cells` returns a row's values, comma-separated, in the order of
// the table's columns. Nothing is written for an empty list, which would leave VALUES without a
// row, or for a table that was not created.
template <class Row, class Cells>
void insert_rows(Context& cx, const std::string& table, const std::vector<Row>& rows, Cells cells) {
  if (rows.empty() || !cx.has(table)) return;
  std::string values;
  for (const Row& row : rows) values += (values.empty() ? "(" : ", (") + cells(row) + ")";
  cx.writer.run(fmt::format("INSERT INTO {} VALUES {}", table, values));
}

// Inserts row by row, as each may name different columns. Columns a row does not name are left
// NULL. `columns` is a copy that starts with the names the table already has and grows as new ones
// are added.
void insert_prepared(Context& cx, const std::string& table, const std::vector<PreparedRow>& rows,
                     std::set<std::string> columns) {
  if (rows.empty() || !cx.has(table)) return;
  for (const PreparedRow& row : rows) {
    std::string names = ident("__plc_row"), values = number(row.row);
    for (const auto& [column, cell] : row.cells) {
      // A name the table lacks becomes a new VARCHAR column, and the rows already stored read NULL
      // in it. Adding it to the set keeps a later row from adding it again.
      if (!columns.contains(column)) {
        cx.writer.run(fmt::format("ALTER TABLE {} ADD COLUMN {} VARCHAR", table, ident(column)));
        columns.insert(column);
      }
      names += ", " + ident(column);
      // Cells are written as text whatever the column's type; DuckDB converts them on insert, so
      // text that does not fit, such as a word for a DECIMAL column, fails.
      values += ", " + nullable(cell);
    }
    cx.writer.run(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, values));
  }
}

// Appends the literal rows after the described ones. They are not sorted or checked against them,
// so a test chooses ids and rows that do not clash, unless a clash is what it wants. The lambdas
// list values in the column order of the table definitions.
void write_extra(Context& cx, const ResultsRows& x,
                 const std::array<std::vector<PreparedColumn>, 2>& prepared) {
  insert_rows(cx, "match_group", x.match_group, [](const MatchGroupRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}", r.group_id, literal(r.kind),
                       literal(r.cardinality), r.items_left, r.items_right, r.primary_priority,
                       r.also_bits, number(r.window_days), r.occurrences);
  });
  insert_rows(cx, "match_member", x.match_member, [](const MatchMemberRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}", r.group_id, r.side, r.rid, r.row, nullable(r.role),
                       number(r.bucket));
  });
  insert_rows(cx, "column_result", x.column_result, [](const ColumnResultRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}", r.group_id, literal(r.column), r.outcome,
                       r.governed, digits(r.delta), number(r.delta_scale), number(r.item_row));
  });
  insert_rows(cx, "measure_balance", x.measure_balance, [](const MeasureBalanceRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}", r.group_id, literal(r.column),
                       nullable(r.unit), r.scale, r.left_total, r.left_scale, r.right_total,
                       r.right_scale, digits(r.nett), r.outcome, r.governed);
  });
  insert_rows(cx, "group_carried", x.group_carried, [](const GroupCarriedRow& r) {
    return fmt::format("{}, {}, {}, {}, {}", r.group_id, r.side, literal(r.column),
                       literal(r.state), nullable(r.value));
  });
  insert_rows(cx, "supersession_item", x.supersession_item, [](const SupersessionItemRow& r) {
    return fmt::format("{}, {}, {}", r.group_id, literal(r.kind), nullable(r.reference));
  });
  insert_rows(cx, "excluded_item", x.excluded_item,
              [](const ExcludedItemRow& r) { return fmt::format("{}, {}", r.group_id, r.filter); });
  insert_rows(cx, "superseded", x.superseded, [](const SupersededRow& r) {
    return fmt::format("{}, {}, {}, {}, {}", r.side, r.row, r.rid, r.by_row, literal(r.kind));
  });
  insert_rows(cx, "p2_item", x.p2_item, [](const SecondPassItemRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}", r.group_id,
                       r.side, r.rid, literal(r.kind), r.candidates, number(r.capped),
                       number(r.best), number(r.second), nullable(r.outcome), nullable(r.why),
                       number(r.best_score), number(r.rival), number(r.guard), number(r.contested),
                       number(r.capped_pair));
  });
  insert_rows(cx, "p2_group", x.p2_group, [](const SecondPassGroupRow& r) {
    return fmt::format("{}, {}", r.group_id, r.cand_id);
  });
  insert_rows(cx, "p2_candidate", x.p2_candidate, [](const CandidateRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}", r.cand_id, r.left_rid, r.right_rid, r.score,
                       number(r.guard), r.blocks);
  });
  insert_rows(cx, "p2_contribution", x.p2_contribution, [](const ContributionRow& r) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}", r.cand_id, r.ordinal,
                       literal(r.field), r.level, r.similarity, r.weight_span, r.contribution,
                       number(r.outside_charset), nullable(r.span_left), nullable(r.span_right),
                       nullable(r.value_left), nullable(r.value_right));
  });
  for (std::size_t side = 0; side < 2; ++side) {
    std::set<std::string> columns;
    for (const PreparedColumn& c : prepared[side]) columns.insert(c.name);
    insert_prepared(cx, side == 0 ? "prepared_left" : "prepared_right",
                    side == 0 ? x.prepared_left : x.prepared_right, std::move(columns));
  }
}

}  // namespace

// Lines per side over all repetitions, those of excluded groups included. Extra rows are not
// counted. Three groups of 1 left and 2 right lines, repeated 10 times, give 30 and 60.
std::array<std::uint64_t, 2> described_lines(const RunDescription& run) {
  std::array<std::uint64_t, 2> lines{0, 0};
  for (const GroupsDescription& g : run.groups) {
    lines[0] += g.count * g.left * run.repeat;
    lines[1] += g.count * g.right * run.repeat;
  }
  return lines;
}

// Replaces the file at `path` with a new one. The order of steps is fixed: later ones ask the
// context which tables exist, and described rows go in before the extras, which may widen the
// prepared tables.
void write_results_file(const fs::path& path, const RunDescription& run, const ResultsRows& extra,
                        const ResultsOptions& options) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  // DuckDB replays a log found beside a database when it opens it, so one left by an earlier file
  // must go too.
  fs::remove(fs::path(path.string() + ".wal"));
  DuckDbFile writer(path);
  Context cx{run, options, writer, {}};
  for (const TableDef& table : fixed_tables()) create_table(cx, table);
  // The option, when set, decides either way; otherwise the run's own flag does.
  if (options.second_pass_tables.value_or(run.second_pass)) {
    for (const TableDef& table : second_pass_tables()) create_table(cx, table);
  }
  std::array<std::vector<PreparedColumn>, 2> prepared{prepared_columns(run, 0),
                                                      prepared_columns(run, 1)};
  for (std::size_t side = 0; side < 2; ++side) {
    const std::string table = side == 0 ? "prepared_left" : "prepared_right";
    // The prepared tables take their types from prepared_columns; the widths and custom column
    // types in the options do not reach them.
    if (options.omit.contains(table)) continue;
    std::string columns;
    for (const PreparedColumn& c : prepared[side])
      columns += (columns.empty() ? "" : ", ") + ident(c.name) + " " + c.type;
    writer.run(fmt::format("CREATE TABLE {} ({})", table, columns));
    cx.tables.insert(table);
  }
  const Layout layout = layout_of(run);
  DescribedRows described;
  std::array<std::int64_t, 2> base{0, 0};
  // Carries `base` from entry to entry, so the row numbers continue across this loop.
  for (const auto& [first, g] : group_ranges(run))
    describe_entry(run, layout, *g, first, base, prepared, described);
  write_described(cx, described, prepared);
  write_extra(cx, extra, prepared);
}

// Writes a small file with fewer tables and columns than write_results_file. Ids run from 0 to
// groups - 1, and priorities cycle through 1 to 15: group 0 has 1, group 14 has 15, group 15 has 1
// again. Each group has one line a side, whose row equals the group id, with equal amounts but
// different refs (L0 and R0).
fs::path write_results(const WorkspaceBuilder& ws, std::string_view run, std::int64_t groups) {
  auto path = ws.run_folder(run) / "results.duckdb";
  write_duckdb(
      path,
      fmt::format(
          "CREATE TABLE match_group AS SELECT range AS group_id, "
          "(range % 15 + 1)::INTEGER AS primary_priority, 'exact' AS kind, 1 AS items_left, "
          "1 AS items_right FROM range({0});"
          "CREATE TABLE match_member AS SELECT g.range AS group_id, s.side, 'member' AS role, "
          "g.range AS \"row\" FROM range({0}) g, (VALUES (0), (1)) s(side);"
          "CREATE TABLE prepared_left AS SELECT range AS __plc_row, 'L' || range AS ref, "
          "(range + 0.5)::DECIMAL(12, 2) AS amount FROM range({0});"
          "CREATE TABLE prepared_right AS SELECT range AS __plc_row, 'R' || range AS ref, "
          "(range + 0.5)::DECIMAL(12, 2) AS amount FROM range({0});",
          groups));
  return path;
}

// Writes the described run where a workspace keeps it, under runs and the run's id, replacing a
// results file already there, and returns the path.
fs::path write_run_results(const fs::path& workspace, const RunDescription& run,
                           const ResultsRows& extra, const ResultsOptions& options) {
  const fs::path path = workspace / "runs" / run.run / "results.duckdb";
  write_results_file(path, run, extra, options);
  return path;
}

}  // namespace pelcro::testing
