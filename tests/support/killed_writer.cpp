/*
 * Runs the dying writer as a child process, then checks that it ended by a signal and left a
 * journal or log that is not empty.
 */
#include "support/killed_writer.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "support/process.hpp"

namespace pelcro::testing {

void kill_writer_mid_transaction(const std::filesystem::path& database, JournalMode mode,
                                 const std::string& committed, const std::string& uncommitted) {
  const bool wal = mode == JournalMode::Wal;
  const auto result = run_process(
      PELCRO_DYING_WRITER, {database.string(), wal ? "wal" : "delete", committed, uncommitted}, "");
  // run_process gives -1 for a child that did not exit by itself; the writer's own failures exit
  // with 1 or 2.
  if (result.exit_code != -1) {
    throw std::runtime_error(
        fmt::format("the writer was not killed (exit {}): {}", result.exit_code, result.err));
  }
  const auto left = database.string() + (wal ? "-wal" : "-journal");
  std::error_code ec;
  if (std::filesystem::file_size(left, ec) == 0 || ec) {
    throw std::runtime_error(fmt::format("the killed writer left no {}", left));
  }
}

}  // namespace pelcro::testing
