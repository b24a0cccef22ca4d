/*
 * Wraps an SQLite connection and its prepared statements, and turns SQLite's failures into
 * StoreError. A Statement is prepared once; each Run of it binds values in the order of the
 * parameters, steps through rows and resets the statement when it ends. Most failures pass through
 * Database::fail(), which reads the connection's last error and so must come before any other call
 * on it.
 */
#include "host/storage/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include "host/runtime/drives.hpp"

namespace kuva::host {

Database::Database(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), handle_(nullptr, sqlite3_close_v2) {
  // A symbolic link on the path could lead a write out of the installation.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                    (mode == Mode::create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
  // SQLite usually gives a handle even when the open fails. Owning it before the checks closes it
  // if they throw, and the error is read from it.
  handle_.reset(handle);
  // SQLite's own words, "unable to open database file", do not say why.
  if (sqlite3_extended_errcode(handle) == SQLITE_CANTOPEN_SYMLINK) {
    throw StoreError(path_, std::string{kLinkInTheWay});
  }
  if (result != SQLITE_OK) fail();
}

void Database::execute(const std::string& sql) {
  // The text may hold several statements. They stop at the first failure, and what ran before it
  // is not undone here.
  if (sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void Database::define(const char* name, std::int64_t (*function)(std::string_view)) {
  using Function = std::int64_t (*)(std::string_view);
  // The function must not throw, as the exception would pass through SQLite's C code. An empty or
  // NULL value reaches it as an empty view.
  const auto call = [](sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    const Function called = *static_cast<const Function*>(sqlite3_user_data(context));
    sqlite3_result_int64(context, called({data, size}));
  };
  const auto forget = [](void* held) { delete static_cast<Function*>(held); };
  // The function's address lives on the heap, since user data is an object pointer. SQLite calls
  // forget when the function is replaced, the connection closes or this registration fails.
  const int result = sqlite3_create_function_v2(
      handle_.get(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
      new Function{function}, call, nullptr, nullptr, forget);
  if (result != SQLITE_OK) fail();
}

void Database::set_patience(int milliseconds) { sqlite3_busy_timeout(handle_.get(), milliseconds); }

void Database::forget_cached_pages() { sqlite3_db_release_memory(handle_.get()); }

void Database::write_back() {
  // With 10 frames logged and 10 copied there is nothing left to do; with 4 copied, the log itself
  // is synced below. Without a write-ahead log both become -1, which also counts as done.
  int logged = 0;
  int copied = 0;
  const int result = sqlite3_wal_checkpoint_v2(handle_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                               &logged, &copied);
  // Busy while another process copies the log, which may stop short of this one's last frames.
  if (result != SQLITE_OK && result != SQLITE_BUSY) fail();
  // The checkpoint syncs nothing where it copies nothing, as beside a reader whose snapshot began
  // on a log that was copied whole: the frames after it are then in the kernel's cache alone.
  if (result == SQLITE_OK && copied >= logged) return;
  sqlite3_file* log = nullptr;
  sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (log == nullptr || log->pMethods == nullptr) return;  // no log open: nothing to sync
  // This goes straight to the file, so the connection does not record its error: the text comes
  // from the code, not from fail().
  if (const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); synced != SQLITE_OK) {
    throw StoreError(path_, sqlite3_errstr(synced));
  }
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(handle_.get()) == 0; }

// Counts the last insert, update or delete that finished; a select does not clear it. Ask right
// after the write.
bool Database::last_statement_changed_a_row() const { return sqlite3_changes(handle_.get()) > 0; }

void Database::fail() const {
  const int code = sqlite3_errcode(handle_.get());
  throw StoreError(path_, sqlite3_errmsg(handle_.get()),
                   code == SQLITE_BUSY ? Status::locked : Status::io_error,
                   is_damage(code) ? StoreError::Cause::damage : StoreError::Cause::failure);
}

bool is_damage(int code) {
  // The low byte is the primary code: 779, a corrupt index, gives 779 & 0xFF = 11, SQLITE_CORRUPT.
  // An I/O error is not damage, as a later read may succeed.
  switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR: return true;  // such as a table that is not there
    default: return false;
  }
}

Statement::Statement(Database& database, const std::string& sql)
    : database_(database), handle_(nullptr, sqlite3_finalize) {
  sqlite3_stmt* handle = nullptr;
  if (sqlite3_prepare_v2(database.handle_.get(), sql.c_str(), -1, &handle, nullptr) != SQLITE_OK) {
    database.fail();
  }
  handle_.reset(handle);
}

// Without the reset a statement that stopped on a row would keep its read open, and the next run
// could not bind.
Statement::Run::~Run() { sqlite3_reset(statement_.handle_.get()); }

Statement::Run& Statement::Run::bind(std::string_view bytes) {
  // SQLite keeps only the pointer, so the bytes must outlive the run's steps. A view with a null
  // pointer binds NULL, not an empty blob.
  sqlite3_bind_blob64(statement_.handle_.get(), ++bound_, bytes.data(), bytes.size(),
                      SQLITE_STATIC);
  return *this;
}

Statement::Run& Statement::Run::bind(std::int64_t number) {
  sqlite3_bind_int64(statement_.handle_.get(), ++bound_, number);
  return *this;
}

Statement::Run::Result Statement::Run::step() {
  switch (sqlite3_step(statement_.handle_.get())) {
    case SQLITE_ROW: return Result::row;
    case SQLITE_DONE: return Result::done;
    // A broken constraint is an answer for the caller, not an exception.
    case SQLITE_CONSTRAINT: return Result::duplicate;
    default: statement_.database_.fail();
  }
}

bool Statement::Run::is_blob(int column) const {
  return sqlite3_column_type(statement_.handle_.get(), column) == SQLITE_BLOB;
}

bool Statement::Run::is_integer(int column) const {
  return sqlite3_column_type(statement_.handle_.get(), column) == SQLITE_INTEGER;
}

// The view points into SQLite's memory and ends with the next step or reset, so has_sound_rows()
// copies the previous key.
std::string_view Statement::Run::bytes(int column) const {
  sqlite3_value* value = sqlite3_column_value(statement_.handle_.get(), column);
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// Converts whatever is stored: NULL reads as 0. Where that matters, ask is_integer() first, as
// stored_digest() does.
std::int64_t Statement::Run::number(int column) const {
  return sqlite3_column_int64(statement_.handle_.get(), column);
}

}  // namespace kuva::host
