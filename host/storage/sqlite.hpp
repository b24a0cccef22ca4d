// The little of SQLite that the store needs. Failures are thrown, and never leave host/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/record_manager.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kuva::host {

struct StoreError : std::runtime_error {
  // Damage is what the file holds: no later try reads it otherwise. A failure of the disk, or of
  // the file's lock, may not come again.
  enum class Cause { failure, damage };

  StoreError(const std::filesystem::path& path, const std::string& reason,
             Status answer = Status::io_error, Cause why = Cause::failure)
      : std::runtime_error(path.string() + ": " + reason), status(answer), cause(why) {}
  static StoreError damage(const std::filesystem::path& path, const std::string& reason) {
    return {path, reason, Status::io_error, Cause::damage};
  }

  Status status;
  Cause cause;
};

// Whether SQLite's result code tells of what the file holds. Any other error is a failure of the
// disk, of memory or of a lock.
bool is_damage(int code);

class Database {
 public:
  enum class Mode { existing, create };
  Database(std::filesystem::path path, Mode mode);

  void execute(const std::string& sql);
  // Makes `function` callable by `name` from this connection's statements, on one blob; not from
  // what a file's own schema holds.
  void define(const char* name, std::int64_t (*function)(std::string_view));
  void set_patience(int milliseconds);
  // So that the next read of each page that no statement holds comes from the disk.
  void forget_cached_pages();
  // Copies the log into the file as far as readers let it, and has the disk sync whatever holds
  // the last commits, which a commit does not: the file, and the log where a reader held it back.
  void write_back();
  bool in_transaction() const;
  bool last_statement_changed_a_row() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class Statement;
  [[noreturn]] void fail() const;

  std::filesystem::path path_;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle_;
};

class Statement {
 public:
  Statement(Database& database, const std::string& sql);

  // One execution. Bound bytes must outlive it, and its columns die with it.
  class Run {
   public:
    explicit Run(Statement& statement) : statement_(statement) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

    Run& bind(std::string_view bytes);
    Run& bind(std::int64_t number);

    enum class Result { row, done, duplicate };
    Result step();

    bool is_blob(int column) const;  // ask before bytes(), which converts
    bool is_integer(int column) const;
    std::string_view bytes(int column) const;
    std::int64_t number(int column) const;

   private:
    Statement& statement_;
    int bound_ = 0;
  };

  Run run() { return Run{*this}; }

 private:
  Database& database_;
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> handle_;
};

}  // namespace kuva::host
