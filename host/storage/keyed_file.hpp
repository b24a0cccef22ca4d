// One keyed file: one SQLite database, with a row per record and a unique index per key.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/storage/form.hpp"
#include "host/storage/layout.hpp"
#include "host/storage/sqlite.hpp"

namespace kuva::host {

struct Row {
  std::string record;
  std::int64_t serial = 0;  // the order of insertion, where some key allows duplicates
};

class KeyedFile {
 public:
  // Builds an empty file and closes it.
  static void build(const std::filesystem::path& path, const Layout& layout);

  // `names_read`, for tests, is called once the tables' names are read, before the layout is.
  explicit KeyedFile(const std::filesystem::path& path,
                     const std::function<void()>& names_read = {});

  const Layout& layout() const { return layout_; }
  Database& database() { return database_; }
  // False once somebody has removed or replaced it.
  bool is_still_on_disk() const;
  // As last read. A file never goes back to an earlier form, unless it is replaced.
  Form form() const { return form_; }

  // Throws if the file is damaged anywhere, since a search steps over damaged rows without seeing
  // them. Reads the whole file, unless its condition is known.
  void require_sound();
  // What to tell of an error of this file: damage only if a check of the whole file finds it.
  StoreError second_look(const StoreError& error);
  enum class Condition { unknown, sound, damaged };
  Condition condition = Condition::unknown;
  // For tests: called by the check once its snapshot is begun, and between reading the rows and
  // reading the digest.
  enum class Moment { check_begun, rows_read };
  std::function<void(Moment)> during_check;

  // Begins a write transaction. A file of an earlier form first takes this build's, in a commit of
  // its own; a damaged one throws.
  void begin_writing();
  // End the open transaction. A commit stores the file's digest with the changes.
  void commit();
  void roll_back();

  // A row's entry in an index: the key's value, then the serial if the key allows duplicates.
  void index_entry(std::size_t key, const Row& row, std::string& entry) const;

  // Finds the first row whose entry is not below `bound`, or the last one whose entry is.
  enum class Side { from, before };
  bool find(std::size_t key, Side side, std::string_view bound, Row& row);

  // Inside a write transaction. `was` must be what the file holds now, else they answer conflict.
  Status insert(Row& row);
  Status update(const Row& was, const Row& row);
  Status erase(const Row& was);

 private:
  struct Index {
    Statement from;
    Statement before;
  };

  // What the operations run, for the file's tables as they were when it was made.
  struct Statements {
    Statements(Database& database, const Layout& layout, const Tables& names);

    Tables tables;
    Statement select_layout;
    Statement next_serial;
    Statement insert;
    Statement update;
    Statement update_with_keys;
    Statement erase;
    std::vector<Index> indexes;
  };

  // Statements of the digest, in a file that keeps one.
  struct DigestStatements {
    Statement read;
    Statement write;
  };

  bool checks_sound();
  bool is_sound();
  StoreError damaged() const;
  StoreError failed_read() const;
  Tables tables_on_disk();
  void prepare(const Tables& tables);
  bool has_sound_pages();
  bool has_sound_rows(std::uint64_t& digest);
  bool holds_digest(std::uint64_t digest);
  bool has_digest();
  std::optional<std::uint64_t> stored_digest();
  void store_digest();
  Form read_form();
  void take_this_builds_form();
  bool step_found(std::size_t key, Side side, std::string_view bound, Row& row);
  bool read_row(const Statement::Run& run, Row& row) const;
  bool read_row_in_its_form(const Statement::Run& run, Row& row);
  void bind_row(Statement::Run& run, const Row& row);
  bool keys_differ(const Row& one, const Row& other) const;
  Status change(Statement::Run& run, const Row& was);

  std::pair<dev_t, ino_t> identity_;
  Database database_;
  Layout layout_;
  Statement select_tables_;  // of SQLite's own table, which every form has
  Form form_ = Form::first;  // read again by every check and every write
  std::unique_ptr<Statements> statements_;
  std::optional<DigestStatements> digest_;
  std::uint64_t unstored_digest_ = 0;  // the open transaction's changes to the digest
  std::vector<std::string> entries_;   // kept, like the next, so that no operation allocates
  std::string entry_;
};

}  // namespace kuva::host
