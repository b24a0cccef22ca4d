/*
 * Puts a file system of its own before SQLite's default one, so that chosen reads and syncs fail.
 * Files that SQLite opens by default while a FailingDisk lives get the method table below: read
 * and sync ask the plan first and then go on to the real file, and the other methods go straight
 * to it. The plan and the real file system are kept once for the whole process, so there can be
 * one FailingDisk at a time, and it must exist before the database is opened.
 */
#include "tests/support/failing_disk.hpp"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace kuva::test {

// Of the calls of one kind to the file whose name ends in `name`.
struct Faults {
  std::string name;
  int made = 0;
  int first = 0;
  int left = 0;

  // Counts the call, and tells whether it fails.
  bool fails(const char* file_name) {
    // A default plan has an empty name and fails nothing; without this test the empty name would
    // match each file. SQLite gives temporary files a null name.
    if (name.empty() || file_name == nullptr || !std::string_view{file_name}.ends_with(name)) {
      return false;
    }
    // Counts even when no failure is left, so that made covers the calls that pass too. With first
    // 2 and left 2, calls 2 and 3 fail and 1 and 4 pass.
    if (++made < first || left == 0) return false;
    --left;
    return true;
  }
};

struct Plan {
  Faults reads;
  Faults syncs;
  FailingDisk::Failure how = FailingDisk::Failure::error;
};

namespace {

struct File {
  sqlite3_file base;  // first, as SQLite sees it
  sqlite3_file* real;
  const char* name;  // SQLite keeps it until the close
};

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs failing_vfs{};
sqlite3_io_methods methods{};
Plan plan;

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

const char* name_of(sqlite3_file* file) { return reinterpret_cast<File*>(file)->name; }

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (plan.reads.fails(name_of(file))) {
    if (plan.how == FailingDisk::Failure::error) return SQLITE_IOERR_READ;
    // SQLite requires the missing part of a short read to be zeroed.
    std::memset(buffer, 0, static_cast<std::size_t>(amount));
    return SQLITE_IOERR_SHORT_READ;
  }
  return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}

// As a sync that the disk failed: nothing is synced.
int sync(sqlite3_file* file, int flags) {
  if (plan.syncs.fails(name_of(file))) return SQLITE_IOERR_FSYNC;
  return real_of(file)->pMethods->xSync(real_of(file), flags);
}

int close(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  const int result = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  // SQLite owns the memory of File but not that of the real file, which open allocated, so it is
  // freed here after its own close.
  sqlite3_free(real);
  return result;
}

// Each other method hands the call to the real file.
template <auto member, class Result, class... Arguments>
Result pass_on(sqlite3_file* file, Arguments... arguments) {
  sqlite3_file* real = real_of(file);
  return (real->pMethods->*member)(real, arguments...);
}

// The argument serves to deduce the method's result and parameter types; its value is not used.
template <auto member, class Result, class... Arguments>
constexpr auto forward(Result (* /*shape*/)(sqlite3_file*, Arguments...)) {
  return &pass_on<member, Result, Arguments...>;
}

template <auto member>
void forward_to_real(sqlite3_io_methods& each) {
  each.*member = forward<member>(each.*member);
}

int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  (void)vfs;
  auto* ours = reinterpret_cast<File*>(file);
  ours->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  // Zeroed, so that a failed open can be told by its null methods.
  std::memset(ours->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  const int result = real_vfs->xOpen(real_vfs, name, ours->real, flags, out_flags);
  ours->name = name;
  if (ours->real->pMethods != nullptr) {
    // The copy keeps the real version number, by which SQLite knows whether the shared-memory and
    // mapping methods may be called.
    methods = *ours->real->pMethods;
    forward_to_real<&sqlite3_io_methods::xWrite>(methods);
    forward_to_real<&sqlite3_io_methods::xTruncate>(methods);
    forward_to_real<&sqlite3_io_methods::xFileSize>(methods);
    forward_to_real<&sqlite3_io_methods::xLock>(methods);
    forward_to_real<&sqlite3_io_methods::xUnlock>(methods);
    forward_to_real<&sqlite3_io_methods::xCheckReservedLock>(methods);
    forward_to_real<&sqlite3_io_methods::xFileControl>(methods);
    forward_to_real<&sqlite3_io_methods::xSectorSize>(methods);
    forward_to_real<&sqlite3_io_methods::xDeviceCharacteristics>(methods);
    forward_to_real<&sqlite3_io_methods::xShmMap>(methods);
    forward_to_real<&sqlite3_io_methods::xShmLock>(methods);
    forward_to_real<&sqlite3_io_methods::xShmBarrier>(methods);
    forward_to_real<&sqlite3_io_methods::xShmUnmap>(methods);
    forward_to_real<&sqlite3_io_methods::xFetch>(methods);
    forward_to_real<&sqlite3_io_methods::xUnfetch>(methods);
    methods.xRead = read;
    methods.xSync = sync;
    methods.xClose = close;
    file->pMethods = &methods;
  } else {
    // With null methods SQLite does not call close, so the real file's memory must go now.
    file->pMethods = nullptr;
    sqlite3_free(ours->real);
  }
  return result;
}

}  // namespace

FailingDisk::FailingDisk() {
  real_vfs = sqlite3_vfs_find(nullptr);
  failing_vfs = *real_vfs;
  failing_vfs.zName = "failing-disk";
  failing_vfs.szOsFile = sizeof(File);
  failing_vfs.xOpen = open;
  failing_vfs.pAppData = nullptr;
  if (sqlite3_vfs_register(&failing_vfs, 1) != SQLITE_OK) throw std::runtime_error("no vfs");
  plan_ = &plan;
  *plan_ = {};
}

FailingDisk::~FailingDisk() {
  sqlite3_vfs_unregister(&failing_vfs);
  // Removing the default leaves the choice of the next to SQLite, so the real one is named again.
  sqlite3_vfs_register(real_vfs, 1);
  *plan_ = {};
}

void FailingDisk::fail_reads(std::string name, int first, int count, Failure how) {
  *plan_ = {{std::move(name), 0, first, count}, {}, how};
}

void FailingDisk::fail_syncs(std::string name, int first, int count) {
  *plan_ = {{}, {std::move(name), 0, first, count}};
}

int FailingDisk::reads() const { return plan_->reads.made; }

int FailingDisk::syncs() const { return plan_->syncs.made; }

}  // namespace kuva::test
