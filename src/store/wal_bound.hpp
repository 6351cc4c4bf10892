#pragma once
// The file layer every control-store connection opens through: the system's own, with one
// addition. A write-ahead log can be held to how far it may grow, so that a ledger row written
// in WAL mode grows control.sqlite-wal by no more than the bound the row is held to, as
// max_page_count holds control.sqlite itself: a table with many indexes rewrites a page of
// each for every row, and the log takes a copy of every page a transaction writes.
#include <sqlite3.h>

#include <cstdint>

namespace pelcro::detail {

// The name to open a control store with (sqlite3_open_v2's zVfs); registered at first use.
const char* bounded_vfs_name();

// While it lives, the write-ahead log of `db`'s main database (when it is in WAL mode and open)
// may grow by at most `bytes` past its size now: a write past that fails with SQLITE_FULL.
// Holds nothing outside WAL mode.
class WalGrowthHold {
 public:
  WalGrowthHold(sqlite3* db, std::int64_t bytes);
  WalGrowthHold(const WalGrowthHold&) = delete;
  WalGrowthHold& operator=(const WalGrowthHold&) = delete;
  ~WalGrowthHold();

  // True when the log is held (the database is in WAL mode).
  bool held() const { return file_ != nullptr; }

 private:
  struct BoundFile* file_ = nullptr;
};

}  // namespace pelcro::detail
