#pragma once
// A writer killed mid-commit, leaving a control database as a crash leaves it: a hot rollback
// journal beside the file, or a log ("-wal") holding an unfinished transaction. Setup failures
// throw std::runtime_error, as the builder's do.
#include <filesystem>
#include <string>

namespace pelcro::testing {

enum class JournalMode { Rollback, Wal };

// Runs a child process that opens `database` in `mode`, runs `committed` (in WAL mode it stays
// in the log, never checkpointed), then begins a transaction, runs `uncommitted` and writes
// enough more that pages spill to the database file (or the log), and is killed by SIGKILL
// before COMMIT. Throws unless it died so and left its journal or log behind.
void kill_writer_mid_transaction(const std::filesystem::path& database, JournalMode mode,
                                 const std::string& committed, const std::string& uncommitted);

}  // namespace pelcro::testing
