/*
 * Wraps SQLite's default VFS so that a connection's write-ahead log can be kept from growing past
 * a set size. Opening a file places a BoundFile in front of the system VFS's own file, and nearly
 * every method simply passes its call on to that inner file. bound_write() is where the limit
 * acts. WalGrowthHold finds the log of an open connection and sets the limit in its BoundFile,
 * then lifts it when destroyed. This works only for connections opened under the name
 * bounded_vfs_name() gives.
 */
#include "store/wal_bound.hpp"

#include <cstddef>
#include <mutex>

namespace pelcro::detail {

// A file opened through the bounded VFS: SQLite's handle, then the system VFS's own file,
// which every method is passed on to. SQLite aligns the room it gives a file to 8 bytes only,
// so neither part may ask for more.
struct BoundFile {
  // Must stay the first member: SQLite's sqlite3_file pointer and the BoundFile pointer are cast
  // into each other and need the same address.
  sqlite3_file base;
  bool wal = false;
  // The end past which the log may not be written while held; -1: not held.
  sqlite3_int64 grow_until = -1;
};
// The inner file begins right after this struct, so a size that is a multiple of 8 keeps it
// aligned too. On a common 64-bit platform the fields take 8, 1 and 8 bytes, padded to 24, and the
// inner file starts at byte 24.
static_assert(alignof(BoundFile) <= 8 && sizeof(BoundFile) % 8 == 0);

namespace {

constexpr const char* kVfsName = "pelcro-bounded";

sqlite3_file* inner_file(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(BoundFile));
}
BoundFile* bound_file(sqlite3_file* file) { return reinterpret_cast<BoundFile*>(file); }
// The inner file must have its methods set. bound_open() ensures that by giving the outer file
// methods only when the inner one has them.
const sqlite3_io_methods& inner_methods(sqlite3_file* file) { return *inner_file(file)->pMethods; }

int bound_close(sqlite3_file* file) { return inner_methods(file).xClose(inner_file(file)); }
int bound_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
  return inner_methods(file).xRead(inner_file(file), into, amount, offset);
}
// Refuses a write to a held log that would end past the limit, before a byte reaches the inner
// file. With grow_until at 1,000,000, writing 4,096 bytes at offset 999,000 would end at 1,003,096
// and gives SQLITE_FULL; a write ending exactly at 1,000,000 passes. Writing over earlier parts of
// the log stays possible, and files other than the log are not limited.
int bound_write(sqlite3_file* file, const void* from, int amount, sqlite3_int64 offset) {
  const BoundFile* held = bound_file(file);
  if (held->wal && held->grow_until >= 0 && offset + amount > held->grow_until) return SQLITE_FULL;
  return inner_methods(file).xWrite(inner_file(file), from, amount, offset);
}
int bound_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return inner_methods(file).xTruncate(inner_file(file), size);
}
int bound_sync(sqlite3_file* file, int flags) {
  return inner_methods(file).xSync(inner_file(file), flags);
}
int bound_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return inner_methods(file).xFileSize(inner_file(file), size);
}
int bound_lock(sqlite3_file* file, int lock) {
  return inner_methods(file).xLock(inner_file(file), lock);
}
int bound_unlock(sqlite3_file* file, int lock) {
  return inner_methods(file).xUnlock(inner_file(file), lock);
}
int bound_check_reserved(sqlite3_file* file, int* out) {
  return inner_methods(file).xCheckReservedLock(inner_file(file), out);
}
int bound_file_control(sqlite3_file* file, int op, void* arg) {
  return inner_methods(file).xFileControl(inner_file(file), op, arg);
}
int bound_sector_size(sqlite3_file* file) {
  return inner_methods(file).xSectorSize(inner_file(file));
}
int bound_device(sqlite3_file* file) {
  return inner_methods(file).xDeviceCharacteristics(inner_file(file));
}
// This and the other shared-memory and mapping wrappers are listed in kMethodsV3 alone, so SQLite
// does not call them on a file given kMethodsV1.
int bound_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** at) {
  return inner_methods(file).xShmMap(inner_file(file), region, size, extend, at);
}
int bound_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return inner_methods(file).xShmLock(inner_file(file), offset, n, flags);
}
void bound_shm_barrier(sqlite3_file* file) { inner_methods(file).xShmBarrier(inner_file(file)); }
int bound_shm_unmap(sqlite3_file* file, int remove) {
  return inner_methods(file).xShmUnmap(inner_file(file), remove);
}
int bound_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** at) {
  return inner_methods(file).xFetch(inner_file(file), offset, amount, at);
}
int bound_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* at) {
  return inner_methods(file).xUnfetch(inner_file(file), offset, at);
}

// A file of the system VFS gives its own methods' version: the shared-memory and mapping
// methods are offered only where it has them.
constexpr sqlite3_io_methods kMethodsV1 = {1,
                                           bound_close,
                                           bound_read,
                                           bound_write,
                                           bound_truncate,
                                           bound_sync,
                                           bound_file_size,
                                           bound_lock,
                                           bound_unlock,
                                           bound_check_reserved,
                                           bound_file_control,
                                           bound_sector_size,
                                           bound_device,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};
// The entries are positional and must keep the order in which sqlite3_io_methods declares them.
constexpr sqlite3_io_methods kMethodsV3 = {3,
                                           bound_close,
                                           bound_read,
                                           bound_write,
                                           bound_truncate,
                                           bound_sync,
                                           bound_file_size,
                                           bound_lock,
                                           bound_unlock,
                                           bound_check_reserved,
                                           bound_file_control,
                                           bound_sector_size,
                                           bound_device,
                                           bound_shm_map,
                                           bound_shm_lock,
                                           bound_shm_barrier,
                                           bound_shm_unmap,
                                           bound_fetch,
                                           bound_unfetch};

// Each wrapper passes this inner VFS as the first argument too, since the system's functions
// expect their own VFS object and not the wrapping one.
sqlite3_vfs* system_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int bound_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  // SQLite supplies the memory, szOsFile bytes of it, so the struct is built in place and nothing
  // is allocated or freed here.
  auto* opened = new (file) BoundFile{};
  // SQLite closes a file after a failed open if its methods are set. Null stands until the inner
  // open shows there is something to close.
  opened->base.pMethods = nullptr;
  opened->wal = (flags & SQLITE_OPEN_WAL) != 0;
  sqlite3_file* inner = inner_file(file);
  // Cleared beforehand so that the test after xOpen sees what the system VFS set, not leftover
  // memory.
  inner->pMethods = nullptr;
  const int rc = system_vfs(vfs)->xOpen(system_vfs(vfs), name, inner, flags, out_flags);
  // A file the system VFS left methods on is closed through them, whether it opened or not.
  if (inner->pMethods != nullptr) {
    // A version 2 inner file gets kMethodsV1 as well, because kMethodsV3 also promises xFetch and
    // xUnfetch, which came with version 3.
    opened->base.pMethods = inner->pMethods->iVersion >= 3 ? &kMethodsV3 : &kMethodsV1;
  }
  return rc;
}
int bound_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return system_vfs(vfs)->xDelete(system_vfs(vfs), name, sync);
}
int bound_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return system_vfs(vfs)->xAccess(system_vfs(vfs), name, flags, out);
}
int bound_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return system_vfs(vfs)->xFullPathname(system_vfs(vfs), name, size, out);
}
void* bound_dl_open(sqlite3_vfs* vfs, const char* name) {
  return system_vfs(vfs)->xDlOpen(system_vfs(vfs), name);
}
void bound_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  system_vfs(vfs)->xDlError(system_vfs(vfs), size, out);
}
void (*bound_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return system_vfs(vfs)->xDlSym(system_vfs(vfs), handle, symbol);
}
void bound_dl_close(sqlite3_vfs* vfs, void* handle) {
  system_vfs(vfs)->xDlClose(system_vfs(vfs), handle);
}
int bound_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return system_vfs(vfs)->xRandomness(system_vfs(vfs), size, out);
}
int bound_sleep(sqlite3_vfs* vfs, int micros) {
  return system_vfs(vfs)->xSleep(system_vfs(vfs), micros);
}
int bound_current_time(sqlite3_vfs* vfs, double* out) {
  return system_vfs(vfs)->xCurrentTime(system_vfs(vfs), out);
}
int bound_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return system_vfs(vfs)->xGetLastError(system_vfs(vfs), size, out);
}
int bound_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* inner = system_vfs(vfs);
  if (inner->iVersion >= 2 && inner->xCurrentTimeInt64 != nullptr) {
    return inner->xCurrentTimeInt64(inner, out);
  }
  // An older VFS gives the time as a Julian day number in floating point, while the caller wants
  // milliseconds. One day is 86,400,000 of them, so day 2440587.5, the start of 1970, becomes
  // 210,866,760,000,000.
  double days = 0;
  const int rc = inner->xCurrentTime(inner, &days);
  *out = static_cast<sqlite3_int64>(days * 86'400'000.0);
  return rc;
}

sqlite3_vfs make_vfs(sqlite3_vfs* inner) {
  sqlite3_vfs vfs{};
  // Version 2 is the one that adds xCurrentTimeInt64. The system-call methods of version 3 are not
  // offered.
  vfs.iVersion = 2;
  // Room for both parts of a file. With a BoundFile of 24 bytes and an inner file of 120, SQLite
  // sets aside 144; anything less would let the inner open write past the end.
  vfs.szOsFile = static_cast<int>(sizeof(BoundFile)) + inner->szOsFile;
  vfs.mxPathname = inner->mxPathname;
  vfs.zName = kVfsName;
  vfs.pAppData = inner;
  vfs.xOpen = bound_open;
  vfs.xDelete = bound_delete;
  vfs.xAccess = bound_access;
  vfs.xFullPathname = bound_full_pathname;
  vfs.xDlOpen = bound_dl_open;
  vfs.xDlError = bound_dl_error;
  vfs.xDlSym = bound_dl_sym;
  vfs.xDlClose = bound_dl_close;
  vfs.xRandomness = bound_randomness;
  vfs.xSleep = bound_sleep;
  vfs.xCurrentTime = bound_current_time;
  vfs.xGetLastError = bound_last_error;
  vfs.xCurrentTimeInt64 = bound_current_time_int64;
  return vfs;
}

}  // namespace

const char* bounded_vfs_name() {
  // Registered once, for the process's life, over the VFS SQLite uses by default.
  static sqlite3_vfs vfs;
  // SQLite keeps a pointer to the registered VFS, which is why it is static. If no default VFS is
  // found, it stays zeroed and the function gives null, on later calls too, because the
  // registration is not tried again.
  static std::once_flag registered;
  std::call_once(registered, [] {
    sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
    if (inner == nullptr) return;
    vfs = make_vfs(inner);
    // The 0 leaves SQLite's default VFS as it was, so a connection has to ask for this one by
    // name.
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

// Sets no limit, and reports nothing, when the main database has no journal file, when that file
// belongs to another VFS, when it is a rollback journal rather than a log, or when its size cannot
// be read. The method tables are compared before the cast, since a file of another VFS has no
// BoundFile in front.
WalGrowthHold::WalGrowthHold(sqlite3* db, std::int64_t bytes) {
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
      journal == nullptr ||
      (journal->pMethods != &kMethodsV1 && journal->pMethods != &kMethodsV3)) {
    return;
  }
  BoundFile* log = bound_file(journal);
  sqlite3_int64 size = 0;
  if (!log->wal || bound_file_size(journal, &size) != SQLITE_OK) return;
  // Counted from the file's present size, not from how much of the log is in use: a file of 50,000
  // bytes held with 10,000 may be written up to 60,000. The limit sits in this connection's own
  // file handle, so it does not bind other connections.
  log->grow_until = size + bytes;
  file_ = log;
}

// Holds on one connection do not nest: a second replaces the first one's limit, and whichever ends
// first lifts it altogether. The connection must still have the log open at this point, because
// file_ points into SQLite's memory for it.
WalGrowthHold::~WalGrowthHold() {
  if (file_ != nullptr) file_->grow_until = -1;
}

}  // namespace pelcro::detail
