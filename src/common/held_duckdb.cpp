/*
 * Opens an in-memory DuckDB with one thread and no extensions, then attaches the held file to it
 * read-only under the name of its descriptor. The SQL statements narrow what DuckDB can reach step
 * by step, and the first failure ends the open. The attach opens the file by that name, so `held`
 * must stay open through the call.
 */
#include "common/held_duckdb.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace pelcro {

namespace {

// The locks of kLockedReadOnly an in-memory database takes at its open; external access and
// the configuration are locked once the file is attached.
constexpr DuckDbOption kHeldOpen[] = {
    {"threads", "1"},
    {"autoinstall_known_extensions", "false"},
    {"autoload_known_extensions", "false"},
    {"allow_community_extensions", "false"},
    {"allow_persistent_secrets", "false"},
    {"max_temp_directory_size", "0B"},
};

// Quotes a text as an SQL literal by doubling each single quote: it's becomes 'it''s'.
std::string sql_string(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Where the held file stands now: DuckDB looks for its log there.
std::optional<std::string> place_of(const HeldFile& held) {
#if defined(__APPLE__)
  char place[PATH_MAX] = {};
  if (::fcntl(held.descriptor(), F_GETPATH, place) != 0) return std::nullopt;
  return std::string(place);
#else
  char place[PATH_MAX + 1] = {};
  // readlink writes no terminating zero, so the returned length, not the buffer, ends the text.
  const ssize_t length = ::readlink(held.name().c_str(), place, PATH_MAX);
  if (length <= 0) return std::nullopt;
  return std::string(place, static_cast<std::size_t>(length));
#endif
}

}  // namespace

std::expected<HeldDuckDb, DuckDbError> open_held_duckdb(const HeldFile& held) {
  auto database = DuckDbDatabase::open(":memory:", kHeldOpen);
  if (!database) return forward_error(database);
  auto connection = DuckDbConnection::connect(*database);
  if (!connection) return forward_error(connection);
  const std::string name = held.name();
  const std::optional<std::string> place = place_of(held);
  if (!place) return std::unexpected(DuckDbError{fmt::format("{} cannot be read", name)});
  // The order matters: the allowed paths must be set while external access is still on, the attach
  // then needs its name among them, and the configuration is locked last because no SET works
  // after it. For descriptor 7 on /data/r.db the paths are /proc/self/fd/7, /proc/self/fd/7.wal
  // and /data/r.db.wal.
  for (const std::string& sql :
       {fmt::format("SET allowed_paths = [{}, {}, {}]", sql_string(name), sql_string(name + ".wal"),
                    sql_string(*place + ".wal")),
        std::string("SET enable_external_access = false"),
        fmt::format("ATTACH {} AS results (READ_ONLY, TYPE duckdb)", sql_string(name)),
        std::string("USE results"), std::string("SET lock_configuration = true")}) {
    if (auto done = connection->execute(sql); !done) return forward_error(done);
  }
  return HeldDuckDb{std::move(*database), std::move(*connection)};
}

}  // namespace pelcro
