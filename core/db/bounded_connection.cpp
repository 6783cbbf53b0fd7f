#include "core/db/bounded_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "core/db/sqlite_error.h"

namespace kesta::db {

// The connection's own file system: the system's default one, through which every file
// is opened, with SQLite's temporary files counted against the room they may take. The
// connection uses it from one thread at a time (no worker threads: PRAGMA threads = 0),
// so its counts need no lock.
struct BoundedConnection::Bounds {
  sqlite3_vfs vfs{};
  sqlite3_vfs* system = nullptr;
  std::string name;
  bool registered = false;

  std::chrono::steady_clock::time_point deadline;
  std::uint64_t room = 0;
  std::uint64_t used = 0;  // the bytes the temporary files open now reach, together
  bool past_time = false;
  bool past_room = false;

  ~Bounds() {
    if (registered) sqlite3_vfs_unregister(&vfs);
  }
};

namespace {

using Bounds = BoundedConnection::Bounds;

// The files SQLite makes for itself and deletes on closing: sorts, the rows of views and
// subqueries kept aside, temporary tables and their journals.
constexpr int kTemporaryKinds =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// A temporary file: the system's file, and how far this one reaches in the count.
struct TemporaryFile {
  sqlite3_file base;  // its methods: kTemporaryMethods
  Bounds* bounds;
  sqlite3_int64 reach;
};

// The system's file lies after ours, aligned as any allocation is.
constexpr std::size_t kSystemFileOffset =
    (sizeof(TemporaryFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

TemporaryFile* temporary(sqlite3_file* file) { return reinterpret_cast<TemporaryFile*>(file); }
sqlite3_file* system_file(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kSystemFileOffset);
}
Bounds* bounds_of(sqlite3_vfs* vfs) { return static_cast<Bounds*>(vfs->pAppData); }

// Counts the file as reaching `end` bytes; false, and nothing counted, when that would
// take the temporary files past their room.
bool reach_to(TemporaryFile* file, sqlite3_int64 end) {
  if (end <= file->reach) return true;
  const auto more = static_cast<std::uint64_t>(end - file->reach);
  Bounds& bounds = *file->bounds;
  if (more > bounds.room - bounds.used) {
    bounds.past_room = true;
    return false;
  }
  bounds.used += more;
  file->reach = end;
  return true;
}

int temporary_close(sqlite3_file* file) {
  TemporaryFile* own = temporary(file);
  own->bounds->used -= static_cast<std::uint64_t>(own->reach);
  own->reach = 0;
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xClose(inner);
}

int temporary_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xRead(inner, into, amount, offset);
}

int temporary_write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  if (!reach_to(temporary(file), offset + amount)) return SQLITE_FULL;
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xWrite(inner, bytes, amount, offset);
}

int temporary_truncate(sqlite3_file* file, sqlite3_int64 size) {
  TemporaryFile* own = temporary(file);
  if (!reach_to(own, size)) return SQLITE_FULL;
  sqlite3_file* inner = system_file(file);
  const int code = inner->pMethods->xTruncate(inner, size);
  if (code == SQLITE_OK && size < own->reach) {
    own->bounds->used -= static_cast<std::uint64_t>(own->reach - size);
    own->reach = size;
  }
  return code;
}

int temporary_sync(sqlite3_file* file, int flags) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xSync(inner, flags);
}

int temporary_size(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xFileSize(inner, size);
}

int temporary_lock(sqlite3_file* file, int level) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xLock(inner, level);
}

int temporary_unlock(sqlite3_file* file, int level) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xUnlock(inner, level);
}

int temporary_reserved(sqlite3_file* file, int* reserved) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xCheckReservedLock(inner, reserved);
}

int temporary_control(sqlite3_file* file, int operation, void* argument) {
  // A size hint may grow the file ahead of the writes the count sees: not passed on (a
  // hint may go unheeded).
  if (operation == SQLITE_FCNTL_SIZE_HINT) return SQLITE_NOTFOUND;
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xFileControl(inner, operation, argument);
}

int temporary_sector_size(sqlite3_file* file) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xSectorSize(inner);
}

int temporary_characteristics(sqlite3_file* file) {
  sqlite3_file* inner = system_file(file);
  return inner->pMethods->xDeviceCharacteristics(inner);
}

// Version 1: no shared memory and no memory mapping, which a temporary file never needs
// and whose writes the count would not see.
const sqlite3_io_methods kTemporaryMethods = {
    1,
    temporary_close,
    temporary_read,
    temporary_write,
    temporary_truncate,
    temporary_sync,
    temporary_size,
    temporary_lock,
    temporary_unlock,
    temporary_reserved,
    temporary_control,
    temporary_sector_size,
    temporary_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int bounded_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  // The database itself and its journals are the system's files as they are.
  if (name != nullptr && (flags & kTemporaryKinds) == 0) return system->xOpen(system, name, file, flags, out_flags);
  TemporaryFile* own = temporary(file);
  own->bounds = bounds_of(vfs);
  own->reach = 0;
  sqlite3_file* inner = system_file(file);
  const int code = system->xOpen(system, name, inner, flags, out_flags);
  // SQLite closes a file whose methods are set even when its opening failed.
  own->base.pMethods = inner->pMethods != nullptr ? &kTemporaryMethods : nullptr;
  return code;
}

int bounded_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xDelete(system, name, sync);
}

int bounded_access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xAccess(system, name, flags, result);
}

int bounded_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xFullPathname(system, name, size, out);
}

void* bounded_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xDlOpen(system, name);
}

void bounded_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  system->xDlError(system, size, out);
}

using Symbol = void (*)();
Symbol bounded_dl_sym(sqlite3_vfs* vfs, void* library, const char* name) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xDlSym(system, library, name);
}

void bounded_dl_close(sqlite3_vfs* vfs, void* library) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  system->xDlClose(system, library);
}

int bounded_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xRandomness(system, size, out);
}

int bounded_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xSleep(system, microseconds);
}

int bounded_current_time(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xCurrentTime(system, now);
}

int bounded_last_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  return system->xGetLastError(system, size, out);
}

int bounded_current_time_64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  sqlite3_vfs* system = bounds_of(vfs)->system;
  if (system->iVersion >= 2 && system->xCurrentTimeInt64 != nullptr) return system->xCurrentTimeInt64(system, now);
  double days = 0;
  const int code = system->xCurrentTime(system, &days);
  *now = static_cast<sqlite3_int64>(days * 86'400'000.0);
  return code;
}

// Asked every few hundred steps of a running statement: a nonzero answer ends it.
int past_deadline(void* state) {
  Bounds& bounds = *static_cast<Bounds*>(state);
  if (std::chrono::steady_clock::now() < bounds.deadline) return 0;
  bounds.past_time = true;
  return 1;
}

constexpr int kStepsBetweenClockChecks = 1000;

}  // namespace

BoundedConnection::BoundedConnection(std::unique_ptr<Bounds> bounds, Connection connection)
    : bounds_(std::move(bounds)), connection_(std::move(connection)) {}

BoundedConnection::~BoundedConnection() = default;

bool BoundedConnection::went_past_time() const { return bounds_->past_time; }
bool BoundedConnection::went_past_room() const { return bounds_->past_room; }

CoreResult<std::unique_ptr<BoundedConnection>> BoundedConnection::open(const std::filesystem::path& path, int flags,
                                                                       QueryBounds limits) {
  static std::atomic<std::uint64_t> opened{0};
  auto bounds = std::make_unique<Bounds>();
  bounds->system = sqlite3_vfs_find(nullptr);
  if (bounds->system == nullptr) return fail(CoreError::db("SQLite has no file system"));
  bounds->name = "kesta-bounded-" + std::to_string(++opened);
  bounds->room = limits.temporary_bytes;

  sqlite3_vfs& vfs = bounds->vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(std::max<std::size_t>(static_cast<std::size_t>(bounds->system->szOsFile),
                                                        kSystemFileOffset + bounds->system->szOsFile));
  vfs.mxPathname = bounds->system->mxPathname;
  vfs.zName = bounds->name.c_str();
  vfs.pAppData = bounds.get();
  vfs.xOpen = bounded_open;
  vfs.xDelete = bounded_delete;
  vfs.xAccess = bounded_access;
  vfs.xFullPathname = bounded_full_pathname;
  vfs.xDlOpen = bounded_dl_open;
  vfs.xDlError = bounded_dl_error;
  vfs.xDlSym = bounded_dl_sym;
  vfs.xDlClose = bounded_dl_close;
  vfs.xRandomness = bounded_randomness;
  vfs.xSleep = bounded_sleep;
  vfs.xCurrentTime = bounded_current_time;
  vfs.xGetLastError = bounded_last_error;
  vfs.xCurrentTimeInt64 = bounded_current_time_64;
  const int registered = sqlite3_vfs_register(&vfs, 0);
  if (registered != SQLITE_OK) return fail(sqlite_error(nullptr, registered));
  bounds->registered = true;

  Connection connection = TRY(Connection::open(path.string(), flags, bounds->name.c_str()));
  // Temporary files on the disk, where they are counted, and written by this thread
  // alone (sorts may otherwise use helper threads).
  TRY(connection.pragma_update("temp_store", "FILE"));
  TRY(connection.pragma_update("threads", "0"));
  bounds->deadline = std::chrono::steady_clock::now() + limits.time;
  sqlite3_progress_handler(connection.handle(), kStepsBetweenClockChecks, past_deadline, bounds.get());
  return std::unique_ptr<BoundedConnection>(new BoundedConnection(std::move(bounds), std::move(connection)));
}

}  // namespace kesta::db
