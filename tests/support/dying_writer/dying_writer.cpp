// A writer that dies mid-commit, as the application or a server killed by its host would:
//   pelcro_dying_writer <database> <delete|wal> <committed SQL> <uncommitted SQL>
// It opens the database in that journal mode, runs the committed SQL on its own (in WAL mode
// it stays in the log: checkpoints are off), then begins a transaction, runs the uncommitted
// SQL and writes enough more that the cache spills pages to the database file (or the log),
// and kills itself with SIGKILL before COMMIT. Any other ending is a failure of the fixture.
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

bool run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), message != nullptr ? message : "failed");
  sqlite3_free(message);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <database> <delete|wal> <committed SQL> <uncommitted SQL>\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "opening %s: %s\n", argv[1],
                 db != nullptr ? sqlite3_errmsg(db) : "no memory");
    return 1;
  }
  const bool ready =
      run(db, "PRAGMA busy_timeout = 5000") &&
      run(db, mode == "wal" ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE") &&
      run(db, "PRAGMA wal_autocheckpoint = 0") && run(db, argv[3]) &&
      // The smallest cache there is: the filler below cannot stay in memory.
      run(db, "PRAGMA cache_size = 10") && run(db, "BEGIN IMMEDIATE") && run(db, argv[4]) &&
      run(db,
          "CREATE TABLE dying_writer_filler (bytes BLOB);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO dying_writer_filler SELECT randomblob(1000) FROM n");
  if (!ready) return 1;
  std::fflush(nullptr);
  std::raise(SIGKILL);
  return 1;
}
