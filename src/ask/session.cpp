#include "ask/session.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "ask/check.hpp"
#include "ask/duckdb_failure.hpp"
#include "common/expected.hpp"
#include "common/local_file.hpp"
#include "common/open_watch.hpp"
#include "common/text.hpp"
#include "values/reason.hpp"

namespace pelcro::ask {

namespace {

constexpr std::uint64_t kDefaultMemory = 2'147'483'648;  // 2 GiB
constexpr std::uint64_t kMostMemory = 4'294'967'296;     // 4 GiB
constexpr std::uint64_t kMemoryPerThread = 33'554'432;   // 32 MiB

// A file's tables are read from its schema main only, where the application writes them: a
// table of the same name in another schema of the file adds nothing to a relation.
constexpr std::string_view kTableInCatalog =
    "SELECT count(*) FROM information_schema.tables WHERE table_catalog = ? AND table_schema = "
    "'main' AND table_name = ?";
constexpr std::string_view kTableColumns =
    "SELECT column_name FROM information_schema.columns WHERE table_catalog = ? AND "
    "table_schema = 'main' AND table_name = ? ORDER BY ordinal_position";

// Settings that keep a question from reaching anything outside its attachments: no extension
// is fetched or loaded for a file that is not DuckDB's, nothing spills into the working
// folder, no secret is read from or written to the home folder.
constexpr std::string_view kBeforeAttaching =
    "SET autoinstall_known_extensions = false; SET autoload_known_extensions = false; "
    "SET allow_persistent_secrets = false; SET secret_directory = ''; ";
// Once the last file is attached: no file can be opened any more (a DETACH and ATTACH again
// would otherwise reopen the results for writing), and no setting can be changed. External
// access stays on: switching it off makes DuckDB list every attached file's absolute path in
// allowed_paths, which current_setting shows and nothing can clear afterwards, while the
// disabled file system alone already refuses every file function, ATTACH and COPY.
constexpr std::string_view kAfterAttaching =
    "SET disabled_filesystems = 'LocalFileSystem'; SET lock_configuration = true;";

// A file that is not DuckDB's is attached as one all the same (TYPE duckdb), so it is refused
// instead of DuckDB looking for the extension that would read it under $HOME.
constexpr DuckDbOption kNoExtensions[] = {
    {"autoinstall_known_extensions", "false"},
    {"autoload_known_extensions", "false"},
};

// How long DuckDB may take to attach one file: a sound one takes well under a second.
constexpr std::chrono::milliseconds kAttachTime{10'000};

// The session's failures come as JSON, read back into DuckDB's sentence without the excerpt of
// the statement that failed.
CoreError duckdb_error(const DuckDbError& error) {
  return CoreError::duckdb(read_duckdb_failure(error.message).message);
}

// The text between `quote`s, each one inside doubled: a literal ('), or a name (").
std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

std::string quoted_literal(std::string_view text) { return quoted(text, '\''); }
std::string quoted_identifier(std::string_view name) { return quoted(name, '"'); }

// The path as written into SQL: never read as a URL ("md:", "s3://").
std::string path_text(const std::filesystem::path& path) {
  return text::sanitize_utf8(local_path_text(path));
}

std::string path_literal(const std::filesystem::path& path) {
  return quoted_literal(path_text(path));
}

// The parts of one relation, one per run (or per input file), and their counts.
struct RelationParts {
  std::string name;
  std::vector<std::string> parts;
  std::vector<std::string> counts;
};

RelationParts& group_named(std::vector<RelationParts>& groups, const std::string& name) {
  for (RelationParts& group : groups) {
    if (group.name == name) return group;
  }
  groups.push_back({name, {}, {}});
  return groups.back();
}

// The statements of a session, run on its connection while it is being built.
class Builder {
 public:
  Builder(DuckDbConnection& connection, CatalogChecks* checks)
      : connection_(connection), checks_(checks) {}

  std::expected<void, CoreError> execute(std::string_view sql) {
    if (auto done = connection_.execute(sql); !done)
      return std::unexpected(duckdb_error(done.error()));
    return {};
  }

  // The file attached read-only as `alias`, once it is looked at again here: the server looked
  // before the question came, and the file may have been replaced since. DuckDB is given the
  // file with its links resolved and opens it by that name, under a watch in case a named pipe
  // took its place meanwhile. A file holding a view or a macro is refused before anything of
  // it is read (kViewOrMacroSql): the files attached before it hold neither. A file checked
  // before in this process, found the same before and after it was attached (its change time
  // too), is not checked again.
  //
  // Gives the file as it was found when it was the same after the attach (what it can be
  // remembered by), else none.
  std::expected<std::optional<DuckDbFile>, CoreError> attach(const std::filesystem::path& path,
                                                             const std::string& alias) {
    auto found = check_duckdb_file(path);
    if (!found) return std::unexpected(CoreError::duckdb(std::move(found.error())));
    {
      OpenWatch watch(kAttachTime);
      auto done = connection_.execute(fmt::format("ATTACH {} AS {} (READ_ONLY, TYPE duckdb);",
                                                  path_literal(found->resolved), alias));
      if (watch.fired()) {
        return std::unexpected(CoreError::duckdb(
            fmt::format("{} changed while it was read; nothing was served", path.string())));
      }
      if (!done) return std::unexpected(duckdb_error(done.error()));
    }
    auto attached = check_duckdb_file(path);
    const bool unchanged = attached && attached->identity == found->identity &&
                           attached->changed_ns == found->changed_ns;
    std::optional<DuckDbFile> same;
    if (unchanged) same = *found;
    if (unchanged && checks_ != nullptr && checks_->holds(*found)) return same;
    auto objects = rows(kViewOrMacroSql, 2);
    if (!objects) return forward_error(objects);
    if (!objects->empty() && objects->front().size() == 2) {
      const auto& object = objects->front();
      return std::unexpected(
          CoreError::duckdb(view_or_macro_refusal(path.string(), object[0], object[1])));
    }
    if (unchanged && checks_ != nullptr) checks_->add(*found);
    return same;
  }

  CatalogChecks* checks() const { return checks_; }

  // Every row's first `columns` values, each a text (null as empty).
  std::expected<std::vector<std::vector<std::string>>, CoreError> rows(DuckDbPrepared& statement,
                                                                       std::uint64_t columns) {
    auto result = statement.execute();
    if (!result) return std::unexpected(duckdb_error(result.error()));
    std::vector<std::vector<std::string>> rows;
    while (true) {
      auto chunk = result->next_chunk();
      if (!chunk) return std::unexpected(duckdb_error(chunk.error()));
      if (!*chunk) break;
      const DuckDbChunk& data = **chunk;
      for (std::uint64_t row = 0; row < data.size(); ++row) {
        std::vector<std::string> values;
        for (std::uint64_t column = 0; column < columns && column < data.column_count(); ++column) {
          DuckDbColumn cells = data.column(column);
          if (cells.is_null(row)) {
            values.emplace_back();
          } else if (cells.type() == DUCKDB_TYPE_VARCHAR) {
            values.emplace_back(cells.text(row));
          } else {
            return std::unexpected(CoreError::duckdb("an unexpected column type was returned"));
          }
        }
        rows.push_back(std::move(values));
      }
    }
    return rows;
  }

  std::expected<std::vector<std::vector<std::string>>, CoreError> rows(std::string_view sql,
                                                                       std::uint64_t columns) {
    auto statement = connection_.prepare(sql);
    if (!statement) return std::unexpected(duckdb_error(statement.error()));
    return rows(*statement, columns);
  }

  std::expected<std::uint64_t, CoreError> count(std::string_view sql) {
    auto statement = connection_.prepare(sql);
    if (!statement) return std::unexpected(duckdb_error(statement.error()));
    return count(*statement);
  }

  // The single integer a count(*) gives.
  std::expected<std::uint64_t, CoreError> count(DuckDbPrepared& statement) {
    auto result = statement.execute();
    if (!result) return std::unexpected(duckdb_error(result.error()));
    auto chunk = result->next_chunk();
    if (!chunk) return std::unexpected(duckdb_error(chunk.error()));
    if (!*chunk || (*chunk)->size() == 0) return 0;
    DuckDbColumn column = (*chunk)->column(0);
    if (column.type() != DUCKDB_TYPE_BIGINT || column.is_null(0)) {
      return std::unexpected(CoreError::duckdb("a count was not returned as an integer"));
    }
    return static_cast<std::uint64_t>(column.stored<std::int64_t>(0));
  }

  std::expected<bool, CoreError> table_in_catalog(std::size_t run, std::string_view table) {
    if (!in_catalog_) {
      auto statement = connection_.prepare(kTableInCatalog);
      if (!statement) return std::unexpected(duckdb_error(statement.error()));
      in_catalog_ = std::move(*statement);
    }
    auto bound = bind(*in_catalog_, fmt::format("r{}", run), table);
    if (!bound) return forward_error(bound);
    auto found = count(*in_catalog_);
    if (!found) return forward_error(found);
    return *found > 0;
  }

  std::expected<std::vector<std::string>, CoreError> columns_of(std::size_t run,
                                                                std::string_view table) {
    if (!columns_) {
      auto statement = connection_.prepare(kTableColumns);
      if (!statement) return std::unexpected(duckdb_error(statement.error()));
      columns_ = std::move(*statement);
    }
    auto bound = bind(*columns_, fmt::format("r{}", run), table);
    if (!bound) return forward_error(bound);
    auto names = rows(*columns_, 1);
    if (!names) return forward_error(names);
    std::vector<std::string> columns;
    for (auto& row : *names) columns.push_back(std::move(row.front()));
    return columns;
  }

 private:
  static std::expected<void, CoreError> bind(DuckDbPrepared& statement, std::string_view catalog,
                                             std::string_view table) {
    statement.clear_bindings();
    if (auto bound = statement.bind_text(1, catalog); !bound)
      return std::unexpected(duckdb_error(bound.error()));
    if (auto bound = statement.bind_text(2, table); !bound)
      return std::unexpected(duckdb_error(bound.error()));
    return {};
  }

  DuckDbConnection& connection_;
  CatalogChecks* checks_;
  std::optional<DuckDbPrepared> in_catalog_;
  std::optional<DuckDbPrepared> columns_;
};

// How one run's match_group is read. A group the file stores twice is its last stored row, as
// every other tool reads it. Telling whether any id is stored twice costs a pass over the ids:
// the cheap one first, a streaming look at each id beside the one stored before it, which
// finds a file sound whose every id is larger than the one before; only a file it does not
// find so has its ids grouped. A file with no id stored twice keeps the plain table, its rows
// in stored order. Of one that stores ids twice, the rows a later row of their id replaces are
// kept aside in a table of the session, which no question can name; the relations leave them
// out, items in stored order. A file found sound is remembered as the catalog's check is, and
// not looked at again while it stays the same.
struct GroupSource {
  std::string items;   // the items part
  std::string groups;  // what the lines join for each member's reason
  std::string count;   // the rows of the items part
};

constexpr std::string_view kOutOfOrderIds =
    "SELECT count(*) FROM (SELECT group_id, lag(group_id) OVER () AS __plc_before FROM "
    "r{}.main.match_group) WHERE group_id IS NULL OR __plc_before >= group_id";
constexpr std::string_view kReplacedRows =
    "CREATE TEMP TABLE __plc_replaced_{0} AS SELECT h.rowid AS stored FROM r{0}.main.match_group h "
    "JOIN (SELECT group_id, max(rowid) AS last FROM r{0}.main.match_group GROUP BY group_id HAVING "
    "count(*) > 1) d ON h.group_id IS NOT DISTINCT FROM d.group_id WHERE h.rowid <> d.last;";
constexpr std::string_view kReplacedCount = "SELECT count(*) FROM __plc_replaced_{}";
constexpr std::string_view kLastRows =
    "SELECT {1} FROM r{0}.main.match_group WHERE rowid NOT IN (SELECT stored FROM "
    "__plc_replaced_{0})";

std::string items_columns(std::string_view run_literal) {
  return fmt::format(
      "{} AS run_id, group_id AS item, {} AS reason, kind, items_left AS left_lines, items_right "
      "AS right_lines",
      run_literal, reason_case_sql("primary_priority"));
}

GroupSource plain_groups(std::size_t run, std::string_view run_literal) {
  return GroupSource{
      fmt::format("SELECT {} FROM r{}.main.match_group", items_columns(run_literal), run),
      fmt::format("r{}.main.match_group", run),
      fmt::format("SELECT count(*) FROM r{}.main.match_group", run)};
}

// `file` is the results file as attached, when it can be remembered.
std::expected<GroupSource, CoreError> group_source(Builder& build, std::size_t run,
                                                   std::string_view run_literal,
                                                   const std::optional<DuckDbFile>& file) {
  CatalogChecks* checks = file ? build.checks() : nullptr;
  if (checks != nullptr && checks->holds_ids_once(*file)) return plain_groups(run, run_literal);
  auto out_of_order = build.count(fmt::format(kOutOfOrderIds, run));
  if (!out_of_order) return forward_error(out_of_order);
  std::uint64_t replaced = 0;
  if (*out_of_order != 0) {
    if (auto made = build.execute(fmt::format(kReplacedRows, run)); !made) {
      return forward_error(made);
    }
    auto rows = build.count(fmt::format(kReplacedCount, run));
    if (!rows) return forward_error(rows);
    replaced = *rows;
    if (replaced == 0) {
      if (auto dropped = build.execute(fmt::format("DROP TABLE __plc_replaced_{};", run));
          !dropped) {
        return forward_error(dropped);
      }
    }
  }
  if (replaced == 0) {
    if (checks != nullptr) checks->add_ids_once(*file);
    return plain_groups(run, run_literal);
  }
  // The part is a query of its own so that its order stays its own within a union: the join
  // that leaves the replaced rows out keeps no order.
  return GroupSource{
      fmt::format("SELECT * FROM ({} ORDER BY rowid)",
                  fmt::format(kLastRows, run, items_columns(run_literal))),
      fmt::format("({})", fmt::format(kLastRows, run, "group_id, primary_priority")),
      fmt::format("SELECT (SELECT count(*) FROM r{0}.main.match_group) - (SELECT count(*) FROM "
                  "__plc_replaced_{0})",
                  run)};
}

struct SidePart {
  int side;
  const char* table;
  const char* relation;
};
constexpr SidePart kSides[] = {{0, "prepared_left", "left_lines"},
                               {1, "prepared_right", "right_lines"}};

}  // namespace

AskSession::~AskSession() = default;

const Relation* AskSession::relation(std::string_view name) const {
  for (const Relation& relation : relations_) {
    if (same_name(relation.name, name)) return &relation;
  }
  return nullptr;
}

std::uint64_t session_threads(const AskSettings& settings) {
  std::uint64_t threads = 1;
  if (settings.threads) {
    threads = *settings.threads;
  } else if (const long processors = ::sysconf(_SC_NPROCESSORS_ONLN); processors > 0) {
    threads = static_cast<std::uint64_t>(processors);
  }
  threads = std::max<std::uint64_t>(threads, 1);
  const std::uint64_t cap = std::max<std::uint64_t>(settings.memory_limit / kMemoryPerThread, 1);
  return std::min(threads, cap);
}

std::uint64_t default_memory_limit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kDefaultMemory;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                             static_cast<std::uint64_t>(page_size), &total)) {
    return kMostMemory;
  }
  return std::min(total / 2, kMostMemory);
}

std::string reason_case_sql(std::string_view column) {
  std::string sql = fmt::format("CASE {}", column);
  for (std::uint8_t code = 1; code <= 15; ++code) {
    sql += fmt::format(" WHEN {} THEN '{}'", code, reason_name(reason_code_from_number(code)));
  }
  return sql + " END";
}

std::string prepared_columns_sql(std::span<const std::string> columns) {
  std::string sql;
  for (const std::string& column : columns) {
    if (column == "item" || column == "role" || column == "run_id" || column == "reason" ||
        column == "__plc_row") {
      continue;
    }
    sql += ", p." + quoted_identifier(column);
  }
  return sql;
}

AskSettings default_ask_settings() {
  return AskSettings{default_memory_limit(), std::nullopt, std::nullopt};
}

std::expected<AskSession, CoreError> open_ask_session(std::span<const AskedRun> runs) {
  return open_ask_session(runs, default_ask_settings());
}

std::expected<AskSession, CoreError> open_ask_session(std::span<const AskedRun> runs,
                                                      const AskSettings& settings,
                                                      CatalogChecks* checks) {
  std::vector<SessionRun> attached;
  std::vector<UnavailableRelation> unavailable;
  for (const AskedRun& run : runs) {
    attached.push_back({run.run, run.results, run.relations});
    for (const UnavailableRelation& relation : run.unavailable) {
      const bool known = std::any_of(unavailable.begin(), unavailable.end(),
                                     [&](const auto& u) { return u.name == relation.name; });
      if (!known) unavailable.push_back(relation);
    }
  }
  return attach_ask_database(attached, std::move(unavailable), settings, checks);
}

std::string AskSession::without_paths(std::string text) const {
  for (const auto& [path, name] : hidden_paths_) {
    for (std::size_t at = text.find(path); at != std::string::npos;
         at = text.find(path, at + name.size())) {
      text.replace(at, path.size(), name);
    }
  }
  return text;
}

void AskSession::hide_path(const std::filesystem::path& path, const std::string& name) {
  std::error_code error;
  // DuckDB names a file as it was written, or made absolute with its links resolved.
  std::vector<std::string> forms = {
      path_text(path), path.string(),
      std::filesystem::absolute(path, error).lexically_normal().string()};
  if (auto resolved = std::filesystem::weakly_canonical(path, error); !error) {
    forms.push_back(resolved.string());
  }
  for (std::string& form : forms) {
    const bool known = std::any_of(hidden_paths_.begin(), hidden_paths_.end(),
                                   [&](const auto& hidden) { return hidden.first == form; });
    if (!form.empty() && !known) hidden_paths_.emplace_back(std::move(form), name);
  }
  // A longer form is replaced before a shorter one that begins it.
  std::stable_sort(hidden_paths_.begin(), hidden_paths_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::expected<AskSession, CoreError> attach_ask_database(
    std::span<const SessionRun> runs, std::vector<UnavailableRelation> unavailable,
    const AskSettings& settings, CatalogChecks* checks) {
  AskSession session;
  // Every failure here is DuckDB's text, shown without the paths of the files attached.
  if (auto filled = session.fill(runs, settings, checks); !filled) {
    return std::unexpected(CoreError::duckdb(session.without_paths(filled.error().sentence())));
  }
  session.unavailable_ = std::move(unavailable);
  return session;
}

std::expected<void, CoreError> AskSession::fill(std::span<const SessionRun> runs,
                                                const AskSettings& settings,
                                                CatalogChecks* checks) {
  // No extension is looked for from the start, before any statement could ask for one; DuckDB,
  // which starts its threads as the database opens, starts no more than the session runs,
  // each stack counting against the process's memory; and its failures come as JSON, placed
  // by a byte of the statement that failed rather than by an excerpt of it, which would show
  // the statement around a question (ask/duckdb_failure.hpp).
  const std::string memory_limit = fmt::format("{}B", settings.memory_limit);
  const std::string threads = fmt::format("{}", session_threads(settings));
  const DuckDbOption options[] = {kNoExtensions[0],
                                  kNoExtensions[1],
                                  {"threads", threads},
                                  {"memory_limit", memory_limit},
                                  {"errors_as_json", "true"}};
  auto database = DuckDbDatabase::open(":memory:", options);
  if (!database) return std::unexpected(duckdb_error(database.error()));
  database_ = std::make_unique<DuckDbDatabase>(std::move(*database));
  auto connection = DuckDbConnection::connect(*database_);
  if (!connection) return std::unexpected(duckdb_error(connection.error()));
  connection_ = std::make_unique<DuckDbConnection>(std::move(*connection));
  parser_ = std::make_unique<QueryParser>(*connection_);
  Builder build(*connection_, checks);

  std::string script = fmt::format(
      "SET memory_limit = '{}'; SET preserve_insertion_order = false; SET threads = {};",
      memory_limit, threads);
  script += fmt::format(" SET temp_directory = {};",
                        settings.temporary_directory ? path_literal(*settings.temporary_directory)
                                                     : std::string("''"));
  if (auto done = build.execute(script); !done) return forward_error(done);
  if (auto done = build.execute("SET preserve_insertion_order = true;"); !done) {
    return forward_error(done);
  }
  if (auto done = build.execute(kBeforeAttaching); !done) return forward_error(done);

  RelationParts items{"items", {}, {}};
  RelationParts lines[2] = {{"left_lines", {}, {}}, {"right_lines", {}, {}}};
  std::vector<RelationParts> inputs;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const SessionRun& run = runs[n];
    const std::string run_literal = quoted_literal(run.run);
    if (run.results) {
      hide_path(*run.results, fmt::format("<results of run {}>", text::visible_text(run.run)));
      auto attached = build.attach(*run.results, fmt::format("r{}", n));
      if (!attached) return forward_error(attached);
      auto has_groups = build.table_in_catalog(n, "match_group");
      if (!has_groups) return forward_error(has_groups);
      // Results without their groups give the run nothing to read, its inputs included.
      if (!*has_groups) continue;
      auto group_columns = build.columns_of(n, "match_group");
      if (!group_columns) return forward_error(group_columns);
      if (std::any_of(group_columns->begin(), group_columns->end(),
                      [](const std::string& name) { return same_name(name, "rowid"); })) {
        return std::unexpected(
            CoreError::duckdb(rowid_column_refusal(run.results->string(), "match_group")));
      }
      auto source = group_source(build, n, run_literal, *attached);
      if (!source) return forward_error(source);
      items.parts.push_back(std::move(source->items));
      items.counts.push_back(std::move(source->count));
      for (const SidePart& side : kSides) {
        std::string columns;
        std::string join;
        auto has_table = build.table_in_catalog(n, side.table);
        if (!has_table) return forward_error(has_table);
        if (*has_table) {
          auto names = build.columns_of(n, side.table);
          if (!names) return forward_error(names);
          columns = prepared_columns_sql(*names);
          join = fmt::format(
              " LEFT JOIN r{}.main.{} p ON p.__plc_row = (CASE WHEN m.role <> 'excluded' THEN "
              "m.\"row\" END)",
              n, side.table);
        }
        RelationParts& relation = lines[side.side];
        relation.parts.push_back(fmt::format(
            "SELECT {0} AS run_id, m.group_id AS item, {1} AS reason, m.role{2} FROM "
            "r{3}.main.match_member m JOIN {6} g USING (group_id){4} WHERE m.side = {5}",
            run_literal, reason_case_sql("g.primary_priority"), columns, n, join, side.side,
            source->groups));
        relation.counts.push_back(fmt::format(
            "SELECT count(*) FROM r{}.main.match_member WHERE side = {}", n, side.side));
      }
    }
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
      const InputFile& input = run.inputs[k];
      hide_path(input.path, fmt::format("<{} of run {}>", text::visible_text(input.name),
                                        text::visible_text(run.run)));
      if (auto done = build.attach(input.path, fmt::format("i{}_{}", n, k)); !done) {
        return forward_error(done);
      }
      RelationParts& group = group_named(inputs, input.name);
      group.parts.push_back(
          fmt::format("SELECT {} AS run_id, * FROM i{}_{}.main.data", run_literal, n, k));
      group.counts.push_back(fmt::format("SELECT count(*) FROM i{}_{}.main.data", n, k));
    }
  }
  if (auto done = build.execute(kAfterAttaching); !done) return forward_error(done);

  std::vector<const RelationParts*> views;
  if (!items.parts.empty()) {
    views = {&items, &lines[0], &lines[1]};
  }
  for (const RelationParts& input : inputs) views.push_back(&input);
  for (const RelationParts* view : views) {
    std::string body;
    for (const std::string& part : view->parts) {
      if (!body.empty()) body += " UNION ALL BY NAME ";
      body += part;
    }
    // The results' three relations are named by this program; an input's name comes from
    // the control database, so it is quoted.
    const bool ours = view == &items || view == &lines[0] || view == &lines[1];
    if (auto done = build.execute(fmt::format(
            "CREATE TEMP VIEW {} AS {};", ours ? view->name : quoted_identifier(view->name), body));
        !done) {
      return forward_error(done);
    }
  }
  for (const RelationParts* view : views) {
    Relation relation{view->name, {}, 0};
    for (const std::string& count : view->counts) {
      auto rows = build.count(count);
      if (!rows) return forward_error(rows);
      relation.rows += *rows;
    }
    auto described = build.rows(fmt::format("DESCRIBE {}", quoted_identifier(view->name)), 2);
    if (!described) return forward_error(described);
    for (auto& row : *described) {
      if (row.size() == 2) relation.columns.emplace_back(std::move(row[0]), std::move(row[1]));
    }
    names_.push_back(relation.name);
    relations_.push_back(std::move(relation));
  }
  return {};
}

}  // namespace pelcro::ask
