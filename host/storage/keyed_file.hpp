// One keyed file: one SQLite database, with a row per record and a unique index per key.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/storage/layout.hpp"
#include "host/storage/sqlite.hpp"

namespace kuva::host {

struct Row {
  std::string record;
  std::int64_t serial = 0;  // the order of insertion, where some key allows duplicates
};

// How the checksums of a file were made: the seed of their hash. An earlier build's files carry the
// earlier form, and that build refuses a file whose layout's checksum is of another.
enum class Form : std::uint64_t { earlier = 1, this_build = 0x2545F4914F6CDD1D };

class KeyedFile {
 public:
  // Builds an empty file and closes it.
  static void build(const std::filesystem::path& path, const Layout& layout);

  explicit KeyedFile(const std::filesystem::path& path);

  const Layout& layout() const { return layout_; }
  Database& database() { return database_; }
  // False once somebody has removed or replaced it.
  bool is_still_on_disk() const;

  // Throws if the file is damaged anywhere, since a search steps over damaged rows without seeing
  // them. Reads the whole file, unless its condition is known.
  void require_sound();
  enum class Condition { unknown, sound, damaged };
  Condition condition = Condition::unknown;
  // For tests: called by the check between reading the rows and reading the digest.
  std::function<void()> during_check;

  // Begins a write transaction. A file of the earlier form first takes this build's, in a commit of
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

  // Statements of the digest, in a file that keeps one.
  struct Statements {
    Statement read;
    Statement write;
  };

  StoreError damaged() const;
  bool has_sound_pages();
  bool has_sound_rows(std::uint64_t& digest);
  bool holds_digest(std::uint64_t digest);
  bool has_digest();
  std::optional<std::uint64_t> stored_digest();
  void store_digest();
  Form read_form();
  void take_this_builds_form();
  bool read_row(const Statement::Run& run, Row& row) const;
  bool read_current_row(const Statement::Run& run, Row& row);
  void bind_row(Statement::Run& run, const Row& row);
  bool keys_differ(const Row& one, const Row& other) const;
  Status change(Statement::Run& run, const Row& was);

  std::pair<dev_t, ino_t> identity_;
  Database database_;
  Layout layout_;
  Statement select_layout_;
  Form form_ = Form::earlier;  // read again by every check and every write
  Statement next_serial_;
  Statement insert_;
  Statement update_;
  Statement update_with_keys_;
  Statement erase_;
  std::vector<Index> indexes_;
  std::optional<Statements> digest_;
  std::uint64_t unstored_digest_ = 0;  // the open transaction's changes to the digest
  std::vector<std::string> entries_;   // kept, like the next, so that no operation allocates
  std::string entry_;
};

}  // namespace kuva::host
