// The SQL that a keyed file's operations and its check both write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/storage/form.hpp"
#include "host/storage/layout.hpp"
#include "host/storage/sqlite.hpp"

namespace kuva::host {

using Result = Statement::Run::Result;

inline std::string key_column(std::size_t key) {
  return std::string{"k"}.append(std::to_string(key));
}

// "k0<suffix>k1<suffix>..."
inline std::string key_columns(const Layout& layout, std::string_view suffix) {
  std::string list;
  for (std::size_t key = 0; key < layout.keys.size(); ++key) {
    list.append(key_column(key)).append(suffix);
  }
  return list;
}

// Every select begins with the columns that read_row() takes. Its keys follow.
inline constexpr const char* kSelectRow = "SELECT serial, checksum, record, ";
inline constexpr int kFirstKeyColumn = 3;

// Only this build's form has a table of that name.
inline constexpr const char* kSelectTables =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'layout3'";

inline Tables tables_in(Statement& select_tables) {
  auto run = select_tables.run();
  const bool is_third = run.step() == Result::row && run.number(0) == 1;
  return tables_of(is_third ? Form::third : Form::first);
}

// What is read together must be read in one snapshot: a read transaction, if none is open yet.
class Snapshot {
 public:
  explicit Snapshot(Database& database)
      : database_(database.in_transaction() ? nullptr : &database) {
    if (database_ != nullptr) database_->execute("BEGIN");
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    try {
      if (database_ != nullptr && database_->in_transaction()) database_->execute("ROLLBACK");
    } catch (const StoreError&) {  // nothing was written: a connection that closes ends it too
    }
  }

 private:
  Database* database_;
};

inline StoreError failed_read_of(const std::filesystem::path& path) {
  return {path, "a page could not be read from the disk"};
}

inline std::string select_layout_sql(const Tables& tables) {
  return "SELECT file_spec, checksum FROM " + std::string{tables.layout};
}

}  // namespace kuva::host
