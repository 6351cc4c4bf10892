/*
 * Opens a DuckDB results file through the C API and copies one page of match groups, with their
 * members, column results and prepared rows, into vectors of plain structs. raw_page builds the
 * SQL text and passes it to raw_rows, which prepares and streams a statement and hands the result
 * to raw_chunks; that wraps the vectors of a chunk as RawColumn views for a callback to copy from.
 * The statements depend on each other: no groups ends the page early, and the members and column
 * results read first decide which prepared rows are fetched last. Errors from opening or preparing
 * are thrown as std::runtime_error.
 */
#pragma once
// The raw C API baseline of the results benchmarks: the results reader's statements of one page
// of groups, run on a READ_ONLY open with one thread, every cell read into plain structs. The
// caller chooses the open: a fresh one per statement (as the reader opens) or one connection.
#include <duckdb.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/duckdb_database.hpp"
#include "results/group_page.hpp"
#include "results/results_access.hpp"

namespace pelcro::bench {

// Owns both the database and its connection and closes them in the destructor, so copying is
// deleted: two copies would close the same handles twice.
class RawDatabase {
 public:
  // Read-only with one thread, or with every option the reader sets on its opens.
  explicit RawDatabase(const std::filesystem::path& path, bool locked = false) {
    duckdb_config config;
    duckdb_create_config(&config);
    duckdb_set_config(config, "access_mode", "READ_ONLY");
    duckdb_set_config(config, "threads", "1");
    for (const DuckDbOption& option : kLockedReadOnly) {
      if (!locked) break;
      // The temporary strings supply the null-terminated text the C API expects and live until the
      // call returns.
      duckdb_set_config(config, std::string(option.name).c_str(),
                        std::string(option.value).c_str());
    }
    char* error = nullptr;
    const bool opened = duckdb_open_ext(path.c_str(), &db_, config, &error) == DuckDBSuccess;
    duckdb_destroy_config(&config);
    if (!opened) {
      // The message is copied before duckdb_free releases it. The config was already destroyed
      // above, so the throw leaves neither behind.
      std::string text = error != nullptr ? error : "open";
      duckdb_free(error);
      throw std::runtime_error(text);
    }
    duckdb_connect(db_, &connection_);
  }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  ~RawDatabase() {
    // The connection goes before the database it was made from.
    duckdb_disconnect(&connection_);
    duckdb_close(&db_);
  }
  // The handle is lent, not given: it is valid while this object lives, and the caller must not
  // disconnect it.
  duckdb_connection connection() const { return connection_; }

 private:
  duckdb_database db_ = nullptr;
  duckdb_connection connection_ = nullptr;
};

// A column of a chunk read at its stored type.
struct RawColumn {
  // Both pointers lead into the chunk's own memory, so a RawColumn must not be used after its
  // chunk is destroyed.
  const void* data;
  // One bit per row; a null pointer means that no row in the vector is null, which is why null()
  // tests it first.
  const std::uint64_t* validity;
  bool null(idx_t row) const {
    return validity != nullptr &&
           !duckdb_validity_row_is_valid(const_cast<std::uint64_t*>(validity), row);
  }
  template <class T>
  T at(idx_t row) const {
    // No type check is made: T must have the width and layout of the column's stored type. Row 3
    // of a BIGINT column read as std::int64_t is bytes 24 to 31; a narrower T would read from the
    // wrong place.
    return static_cast<const T*>(data)[row];
  }
  template <class T>
  std::optional<T> opt(idx_t row) const {
    // Validity is tested before the read because the data slot of a null row holds no meaningful
    // value.
    return null(row) ? std::nullopt : std::optional<T>(at<T>(row));
  }
  std::string text(idx_t row) const {
    // DuckDB keeps strings of up to 12 bytes inside duckdb_string_t and longer ones behind a
    // pointer; the accessors handle both. The std::string returned is a copy, so it outlives the
    // chunk.
    auto* s = const_cast<duckdb_string_t*>(&static_cast<const duckdb_string_t*>(data)[row]);
    return std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s));
  }
  std::optional<std::string> opt_text(idx_t row) const {
    return null(row) ? std::nullopt : std::optional(text(row));
  }
};

// Hands each chunk's columns and size to `each`, then destroys the result.
template <class Each>
void raw_chunks(duckdb_result& result, Each each) {
  // A null chunk ends the loop.
  while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
    const idx_t columns = duckdb_data_chunk_get_column_count(chunk);
    std::vector<RawColumn> cols;
    for (idx_t c = 0; c < columns; ++c) {
      duckdb_vector v = duckdb_data_chunk_get_vector(chunk, c);
      cols.push_back({duckdb_vector_get_data(v), duckdb_vector_get_validity(v)});
    }
    // The callback must copy what it keeps, as the chunk behind these columns is destroyed
    // straight after it returns.
    each(cols, duckdb_data_chunk_get_size(chunk));
    duckdb_destroy_data_chunk(&chunk);
  }
  duckdb_destroy_result(&result);
}

// Streams one statement, handing each chunk's columns and size to `each`.
template <class Each>
void raw_rows(duckdb_connection connection, const std::string& sql, Each each) {
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare(connection, sql.c_str(), &prepared) != DuckDBSuccess) {
    // The error text belongs to the prepared statement, so it is copied before the destroy, which
    // is needed even when preparing failed.
    std::string error = duckdb_prepare_error(prepared);
    duckdb_destroy_prepare(&prepared);
    throw std::runtime_error(error);
  }
  duckdb_pending_result pending = nullptr;
  // Streaming lets rows be fetched chunk by chunk instead of being materialised in full before the
  // first is read.
  duckdb_pending_prepared_streaming(prepared, &pending);
  duckdb_result result;
  duckdb_execute_pending(pending, &result);
  duckdb_destroy_pending(&pending);
  raw_chunks(result, each);
  // The statement is kept until raw_chunks has drained and destroyed the streamed result.
  duckdb_destroy_prepare(&prepared);
}

// Filled by position from the select list in raw_page, so a change to the order of fields or of
// selected columns must be made in both places.
struct RawGroup {
  std::int64_t group_id;
  std::string kind, cardinality;
  std::int32_t items_left, items_right;
  std::uint8_t priority;
  std::uint16_t also;
  std::optional<std::int32_t> window_days;
  std::int32_t occurrences;
};
struct RawMember {
  std::int64_t group_id;
  std::uint8_t side;
  std::uint64_t rid;
  std::int64_t row;
  std::string role;
  std::optional<std::int32_t> bucket;
};
struct RawResult {
  std::int64_t group_id;
  std::string column;
  std::uint8_t outcome, governed;
  // The stored 128-bit integer as it stands; delta_scale is read beside it and not applied.
  std::optional<duckdb_hugeint> delta;
  std::optional<std::uint8_t> delta_scale;
  std::optional<std::int64_t> item_row;
};
struct RawItem {
  std::int64_t group_id;
  std::uint64_t rid;
  std::int64_t row;
  // One cell per requested column of the item's side, in the order of columns[side]; a null cell
  // is an empty optional.
  std::vector<std::optional<std::string>> cells;
};
struct RawPage {
  std::vector<RawGroup> groups;
  std::vector<RawMember> members;
  std::vector<RawResult> results;
  std::vector<RawItem> items;
};

// How a page reads its members: every one, or counted as list_breaks' pages read them, with the
// record's number of buckets a side.
struct RawMembers {
  bool counted = false;
  // Indexed by side and used only when counted is true.
  std::array<std::size_t, 2> buckets{};
};

// The reader's statements for the fixture's plan (no balances, carried values, supersession or
// second pass hold rows; the statements still run), each on `open()`'s connection. The rows
// read are left in `page`.
template <class Open>
std::size_t raw_page(const std::string& condition, const std::string& member_condition,
                     const pelcro::results::PageColumns& columns, Open open, RawMembers members,
                     RawPage& page) {
  {
    // The inner block closes this open before the next statement makes its own.
    auto db = open();
    // The limit is the largest 64-bit integer, so the statement keeps its LIMIT and OFFSET without
    // cutting the page.
    raw_rows(
        db->connection(),
        fmt::format("SELECT group_id, kind, cardinality, items_left, items_right, "
                    "primary_priority, also_bits,\n"
                    "       window_days, occurrences\n"
                    "       FROM match_group WHERE {} ORDER BY group_id, rowid LIMIT {} OFFSET 0",
                    condition, std::numeric_limits<std::int64_t>::max()),
        [&](const std::vector<RawColumn>& c, idx_t n) {
          for (idx_t r = 0; r < n; ++r) {
            page.groups.push_back({c[0].at<std::int64_t>(r), c[1].text(r), c[2].text(r),
                                   c[3].at<std::int32_t>(r), c[4].at<std::int32_t>(r),
                                   c[5].at<std::uint8_t>(r), c[6].at<std::uint16_t>(r),
                                   c[7].opt<std::int32_t>(r), c[8].at<std::int32_t>(r)});
          }
        });
  }
  if (page.groups.empty()) return 0;
  // The object from open() lives for one call, and raw_rows reads all rows before it is released.
  // Any type whose result offers ->connection() will do.
  const auto statement = [&](const std::string& sql, auto each) {
    auto db = open();
    raw_rows(db->connection(), sql, each);
  };
  const std::string members_sql =
      members.counted
          ? fmt::format(
                "WITH f AS (SELECT group_id, side, count(*) AS members,\n"
                "       count(*) FILTER (WHERE CAST(role AS VARCHAR) IS DISTINCT FROM 'excluded') "
                "AS lines, "
                "min(rid) AS first,\n"
                "       min(rid) FILTER (WHERE CAST(role AS VARCHAR) IS DISTINCT FROM 'excluded') "
                "AS line,\n"
                "       min(rid) FILTER (WHERE TRY_CAST(bucket AS BIGINT) >= 0 AND TRY_CAST(bucket "
                "AS BIGINT) < CASE WHEN TRY_CAST(side AS BIGINT) = 0 THEN "
                "{} ELSE {} END) AS bucketed\n"
                "       FROM match_member WHERE {} GROUP BY group_id, side)\n"
                "SELECT m.group_id, m.side, m.rid, m.\"row\", m.role, m.bucket, f.members, "
                "f.lines FROM f\n"
                "       JOIN match_member m ON m.group_id = f.group_id AND m.side IS NOT "
                "DISTINCT FROM f.side\n"
                "       WHERE {} AND (m.rid IN (f.first, f.line, f.bucketed) OR TRY_CAST(m.side AS "
                "BIGINT) > 1 OR "
                "m.role IS NULL\n"
                "       OR TRY_CAST(m.side AS UTINYINT) IS NULL OR TRY_CAST(m.rid AS UBIGINT) IS "
                "NULL\n"
                "       OR TRY_CAST(m.\"row\" AS BIGINT) IS NULL\n"
                "       OR (m.bucket IS NOT NULL AND TRY_CAST(m.bucket AS INTEGER) IS NULL))\n"
                "       ORDER BY m.group_id, m.side, m.rid",
                members.buckets[0], members.buckets[1], condition, member_condition)
          : fmt::format(
                "SELECT group_id, side, rid, \"row\", role, bucket FROM match_member WHERE {} "
                "ORDER BY group_id, side, rid",
                condition);
  // Both forms select the same first six columns in the same order, so one callback serves them.
  statement(members_sql, [&](const std::vector<RawColumn>& c, idx_t n) {
    for (idx_t r = 0; r < n; ++r) {
      page.members.push_back({c[0].at<std::int64_t>(r), c[1].at<std::uint8_t>(r),
                              c[2].at<std::uint64_t>(r), c[3].at<std::int64_t>(r), c[4].text(r),
                              c[5].opt<std::int32_t>(r)});
    }
  });
  statement(
      fmt::format(
          "SELECT group_id, \"column\", outcome, governed, delta, delta_scale, item_row FROM "
          "column_result\n       WHERE {} ORDER BY group_id, \"column\", item_row",
          condition),
      [&](const std::vector<RawColumn>& c, idx_t n) {
        for (idx_t r = 0; r < n; ++r) {
          page.results.push_back({c[0].at<std::int64_t>(r), c[1].text(r), c[2].at<std::uint8_t>(r),
                                  c[3].at<std::uint8_t>(r), c[4].opt<duckdb_hugeint>(r),
                                  c[5].opt<std::uint8_t>(r), c[6].opt<std::int64_t>(r)});
        }
      });
  // The chunks are still fetched to the end; their cells are just not copied.
  const auto discard = [](const std::vector<RawColumn>&, idx_t) {};
  statement(fmt::format("SELECT group_id, \"column\", unit, scale, left_total, left_scale, "
                        "right_total, right_scale,\n"
                        "       nett, outcome, governed\n"
                        "       FROM measure_balance WHERE {} ORDER BY group_id, \"column\", unit",
                        condition),
            discard);
  statement(
      fmt::format("SELECT group_id, side, \"column\", state, value FROM group_carried WHERE {}\n"
                  "       ORDER BY group_id, side, \"column\"",
                  condition),
      discard);
  statement(
      fmt::format(
          "SELECT group_id, kind, reference FROM supersession_item WHERE {} ORDER BY group_id",
          condition),
      discard);
  statement(fmt::format("SELECT group_id, filter FROM excluded_item WHERE {} ORDER BY group_id",
                        condition),
            discard);
  // Column results do not say which side a row is on, so the named rows are gathered per group and
  // offered to both sides below.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> named_rows;
  for (const RawResult& result : page.results) {
    if (result.item_row) named_rows[result.group_id].push_back(*result.item_row);
  }
  for (std::uint8_t side = 0; side < 2; ++side) {
    // Each group's first line on the side and the rows its column results name.
    std::vector<std::int64_t> rows;
    std::optional<std::int64_t> group;
    for (const RawMember& m : page.members) {
      // Taking one line per group relies on the members being ordered by group_id. An empty
      // optional equals no id, so the first group is not skipped. If a group has side 0 rows 40
      // (excluded), 41 and 42, only 41 is taken here.
      if (m.side != side || m.role == "excluded" || m.group_id == group) continue;
      group = m.group_id;
      rows.push_back(m.row);
      if (const auto named = named_rows.find(m.group_id); named != named_rows.end())
        rows.insert(rows.end(), named->second.begin(), named->second.end());
    }
    // Sorting brings duplicates together for std::unique and makes front() and back() the lowest
    // and highest row.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // An empty IN list is not valid SQL, so a side with no rows gets a false condition and its
    // statement still runs.
    std::string bound = " AND false";
    if (!rows.empty()) {
      const std::string named = pelcro::results::join_ids(rows);
      // Rows 41, 90 and 41 become the range 41 to 90 with 41 and 90 in both lists. The range and
      // the list on m."row" follow from the join and the first list, so they narrow the scans
      // without changing the result.
      bound = fmt::format(
          " AND p.__plc_row >= {} AND p.__plc_row <= {} AND p.__plc_row IN ({}) AND m.\"row\" "
          "IN ({})",
          rows.front(), rows.back(), named, named);
    }
    // Casting to VARCHAR lets opt_text read a column of any type. Each cast brings its own leading
    // comma, so an empty column list still gives valid SQL.
    std::string casts;
    for (const std::string& column : columns[side])
      casts += fmt::format(", CAST(p.\"{}\" AS VARCHAR)", column);
    statement(
        fmt::format(
            "SELECT m.group_id, m.rid, m.\"row\"{} FROM match_member m JOIN {} p ON p.__plc_row = "
            "m.\"row\"\n       WHERE m.side = {} AND m.role <> 'excluded' AND {}{} ORDER BY "
            "m.group_id, "
            "m.rid",
            casts, side == 0 ? "prepared_left" : "prepared_right", side, member_condition, bound),
        [&](const std::vector<RawColumn>& c, idx_t n) {
          for (idx_t r = 0; r < n; ++r) {
            RawItem item{
                c[0].at<std::int64_t>(r), c[1].at<std::uint64_t>(r), c[2].at<std::int64_t>(r), {}};
            // The first three columns are the ids and the row number; the casts start at index 3.
            for (std::size_t i = 3; i < c.size(); ++i) item.cells.push_back(c[i].opt_text(r));
            page.items.push_back(std::move(item));
          }
        });
  }
  return page.groups.size();
}

// For callers that need just the number of groups: the page is filled in full, then freed on
// return. By default the members are read uncounted.
template <class Open>
std::size_t raw_page(const std::string& condition, const std::string& member_condition,
                     const pelcro::results::PageColumns& columns, Open open,
                     RawMembers members = {}) {
  RawPage page;
  return raw_page(condition, member_condition, columns, open, members, page);
}

}  // namespace pelcro::bench
