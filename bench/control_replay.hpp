#pragma once
// The control store's statements of one call, recorded from the session's connections (each
// statement's text and the values bound to it, in the order they ran) and replayed through
// SQLite itself: each text prepared once, as the store's cache of statements keeps it, every
// column of every row read. The floor of a call's control reads and ledger write.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pelcro::bench {

using Literal = std::variant<std::monostate, std::int64_t, std::string>;

struct Executed {
  std::string sql;
  std::vector<Literal> params;
  bool writes = false;  // run on the read-write connection
};

// Where a trace puts the statements of each connection: one list, in the order they ran.
struct Trace {
  std::vector<Executed>* into;
  bool writes;
};

// The literal that stands at text[at] of an expanded statement, and where it ends.
inline Literal literal_at(const std::string& text, std::size_t& at) {
  if (text.compare(at, 4, "NULL") == 0) {
    at += 4;
    return std::monostate{};
  }
  if (text[at] == '\'') {
    std::string value;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\'') {
        if (at + 1 < text.size() && text[at + 1] == '\'') {
          value += '\'';
          ++at;
          continue;
        }
        ++at;
        break;
      }
      value += text[at];
    }
    return value;
  }
  std::size_t end = at;
  while (end < text.size() &&
         (text[end] == '-' || std::isdigit(static_cast<unsigned char>(text[end]))))
    ++end;
  const std::int64_t value = std::stoll(text.substr(at, end - at));
  at = end;
  return value;
}

// The bound values of one run of a statement, from its text with and without them.
inline std::vector<Literal> bound_values(const std::string& sql, const std::string& expanded) {
  std::vector<Literal> values;
  std::size_t e = 0;
  for (std::size_t s = 0; s < sql.size();) {
    if (sql[s] == '?') {
      std::size_t end = s + 1;
      while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
      const std::size_t number = std::stoul(sql.substr(s + 1, end - s - 1));
      Literal value = literal_at(expanded, e);
      if (values.size() < number) values.resize(number);
      values[number - 1] = std::move(value);
      s = end;
    } else {
      ++s;
      ++e;
    }
  }
  return values;
}

inline int on_statement(unsigned, void* context, void* p, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  const auto* trace = static_cast<const Trace*>(context);
  char* expanded = sqlite3_expanded_sql(stmt);
  const std::string sql = sqlite3_sql(stmt);
  trace->into->push_back(
      {sql, bound_values(sql, expanded == nullptr ? sql : expanded), trace->writes});
  sqlite3_free(expanded);
  return 0;
}

// The statements `call` runs on the two connections (the read-only one, then the read-write
// one, either may be null), in the order they ran.
template <class Call>
std::vector<Executed> recorded_statements(sqlite3* reads, sqlite3* writes, Call&& call) {
  std::vector<Executed> executed;
  Trace read_trace{&executed, false};
  Trace write_trace{&executed, true};
  if (reads != nullptr) sqlite3_trace_v2(reads, SQLITE_TRACE_STMT, on_statement, &read_trace);
  if (writes != nullptr) sqlite3_trace_v2(writes, SQLITE_TRACE_STMT, on_statement, &write_trace);
  call();
  if (reads != nullptr) sqlite3_trace_v2(reads, 0, nullptr, nullptr);
  if (writes != nullptr) sqlite3_trace_v2(writes, 0, nullptr, nullptr);
  return executed;
}

class Replay {
 public:
  // The statements replayed on connections of their own to the control database at `path`.
  Replay(const std::filesystem::path& path, std::vector<Executed> executed)
      : executed_(std::move(executed)) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(path.c_str(), &write_db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("the baseline connections do not open");
    }
  }
  ~Replay() {
    for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
    sqlite3_close(write_db_);
  }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // Runs every statement once, prepared once per text, reading every column of every row.
  std::size_t run() {
    std::size_t read = 0;
    for (const Executed& e : executed_) {
      sqlite3_stmt*& stmt = cache_[{e.writes, e.sql}];
      if (stmt == nullptr)
        sqlite3_prepare_v3(e.writes ? write_db_ : db_, e.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr);
      for (std::size_t i = 0; i < e.params.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<std::int64_t>(&e.params[i])) {
          sqlite3_bind_int64(stmt, at, *n);
        } else if (const auto* t = std::get_if<std::string>(&e.params[i])) {
          sqlite3_bind_text(stmt, at, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_null(stmt, at);
        }
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
          if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
            read += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
          } else {
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            read += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
          }
        }
      }
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
    return read;
  }

  std::size_t statements() const { return executed_.size(); }

 private:
  std::vector<Executed> executed_;
  sqlite3* db_ = nullptr;
  sqlite3* write_db_ = nullptr;
  std::map<std::pair<bool, std::string>, sqlite3_stmt*> cache_;
};

}  // namespace pelcro::bench
