#pragma once
// A DuckDB database file read through the descriptor it was checked by (local_file.hpp's
// HeldFile). DuckDB opens a file by name, and with external access off it reaches only the
// names it is allowed: the held file is attached by its descriptor's name, with that name and
// the log beside the file's place now allowed and nothing else, so the file DuckDB reads is the
// held one whatever its path names meanwhile.
#include <expected>

#include "common/duckdb_connection.hpp"
#include "common/duckdb_database.hpp"
#include "common/local_file.hpp"

namespace pelcro {

struct HeldDuckDb {
  DuckDbDatabase database;  // declared first: closed after the connection
  DuckDbConnection connection;
};

// The held file attached read-only and made the connection's default database, under the same
// locks kLockedReadOnly gives a file opened by name (one thread, no external access, no
// extension, no secret, nothing spilled, the configuration locked). DuckDB's text when it
// cannot open what is there.
std::expected<HeldDuckDb, DuckDbError> open_held_duckdb(const HeldFile& held);

}  // namespace pelcro
