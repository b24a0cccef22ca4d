// The whole-file check of a keyed file, and the commit that gives a file of an earlier form this
// build's.
#include <bit>
#include <charconv>

#include "host/storage/keyed_file.hpp"
#include "host/storage/keyed_file_sql.hpp"

namespace kuva::host {
namespace {

std::int64_t this_builds_checksum(std::string_view bytes) {
  return checksum(bytes, kThisBuildsForm);
}

}  // namespace

void KeyedFile::require_sound() {
  if (condition == Condition::unknown) {
    const bool sound = checks_sound();
    if (!sound) {
      // Damage that a second check does not find was a read that the disk failed once. SQLite
      // keeps a page that a read gave none of as zeros: the second check reads the disk again.
      database_.forget_cached_pages();
      if (checks_sound()) {
        condition = Condition::sound;
        throw failed_read();
      }
    }
    condition = sound ? Condition::sound : Condition::damaged;
  }
  if (condition == Condition::damaged) throw damaged();
}

StoreError KeyedFile::second_look(const StoreError& error) {
  if (error.cause != StoreError::Cause::damage || condition == Condition::damaged) return error;
  condition = Condition::unknown;
  try {
    require_sound();
  } catch (const StoreError& found) {
    return found;
  }
  return failed_read();
}

// Damage that the check's own reads meet, its read of the form included, is damage that it found.
bool KeyedFile::checks_sound() {
  try {
    return is_sound();
  } catch (const StoreError& error) {
    if (error.cause != StoreError::Cause::damage) throw;
  }
  return false;
}

bool KeyedFile::is_sound() {
  const Snapshot snapshot{database_};
  if (during_check) during_check(Moment::check_begun);
  read_form();
  std::uint64_t digest = 0;
  const bool sound = has_sound_pages() && has_sound_rows(digest);
  if (during_check) during_check(Moment::rows_read);
  return sound && holds_digest(digest);
}

StoreError KeyedFile::damaged() const {
  return StoreError::damage(database_.path(), "the file is damaged");
}

StoreError KeyedFile::failed_read() const { return failed_read_of(database_.path()); }

Tables KeyedFile::tables_on_disk() { return tables_in(select_tables_); }

// Unlike quick_check, this also compares each index with the rows. A page that the disk failed to
// give is told as one that SQLite could not get, with the failure's code: no damage, as the next
// read may give it.
bool KeyedFile::has_sound_pages() {
  Statement check{database_, "PRAGMA integrity_check(1)"};
  auto run = check.run();
  if (run.step() != Result::row) return false;
  const std::string_view found = run.bytes(0);
  if (found == "ok") return true;
  constexpr std::string_view kCode = "unable to get the page. error code=";
  const std::size_t at = found.find(kCode);
  if (at == std::string_view::npos) return false;
  int code = 0;
  const auto read =
      std::from_chars(found.data() + at + kCode.size(), found.data() + found.size(), code);
  if (read.ec == std::errc{} && !is_damage(code)) throw failed_read();
  return false;
}

bool KeyedFile::has_sound_rows(std::uint64_t& digest) {
  const Tables& tables = statements_->tables;
  Statement select{database_, kSelectRow + key_columns(layout_, ", ") +
                                  "(SELECT last_serial FROM " + std::string{tables.layout} +
                                  ") FROM " + std::string{tables.records} + " ORDER BY k0"};
  auto run = select.run();
  Row row;
  std::string previous_key;
  while (run.step() == Result::row) {
    if (!read_row(run, row)) return false;
    int column = kFirstKeyColumn;
    for (std::size_t key = 0; key < layout_.keys.size(); ++key, ++column) {
      index_entry(key, row, entry_);
      // One flipped bit makes a key a text, which sorts below every bound.
      if (!run.is_blob(column) || run.bytes(column) != entry_) return false;
    }
    if (row.serial > run.number(column) || run.bytes(kFirstKeyColumn) <= previous_key) return false;
    previous_key = run.bytes(kFirstKeyColumn);
    digest ^= share_of(row.serial, row.record);
  }
  return true;
}

// An older copy of a page holds sound rows, in sound indexes: only the digest tells.
bool KeyedFile::holds_digest(std::uint64_t digest) {
  if (!has_digest()) return form_ == Form::first;  // made before files kept a digest
  const auto stored = stored_digest();
  return stored && *stored == (digest ^ unstored_digest_);
}

bool KeyedFile::has_digest() {
  if (!digest_) {
    const std::string layout{statements_->tables.layout};
    Statement column{database_,
                     "SELECT 1 FROM pragma_table_info('" + layout + "') WHERE name = 'digest'"};
    if (column.run().step() != Result::row) return false;
    digest_.emplace(DigestStatements{{database_, "SELECT digest FROM " + layout},
                                     {database_, "UPDATE " + layout + " SET digest = ?"}});
  }
  return true;
}

std::optional<std::uint64_t> KeyedFile::stored_digest() {
  auto run = digest_->read.run();
  if (run.step() != Result::row || !run.is_integer(0)) return {};
  return std::bit_cast<std::uint64_t>(run.number(0));
}

// Another process may have given the file another form since this one last looked, and its
// tables other names.
Form KeyedFile::read_form() {
  const Tables tables = tables_on_disk();
  if (!statements_ || statements_->tables != tables) prepare(tables);
  auto run = statements_->select_layout.run();
  const auto form = run.step() == Result::row
                        ? form_of(statements_->tables, run.bytes(0), run.number(1))
                        : std::nullopt;
  if (!form) throw StoreError::damage(database_.path(), "the file's layout is damaged");
  return form_ = *form;
}

// A file of an earlier form takes this build's in a commit of its own, before its first change:
// no commit both adds the digest and changes rows, and every row then shows the form. So no older
// copy of some of its pages can pass for the current ones. Its tables take new names, which no
// statement that a process of an earlier build has prepared survives. The log is emptied after
// it, since it may then hold every page of the file.
void KeyedFile::take_this_builds_form() {
  const std::string layout{statements_->tables.layout};
  const std::string records{statements_->tables.records};
  const Tables tables = tables_of(kThisBuildsForm);
  const bool had_digest = has_digest();
  try {
    std::uint64_t digest = 0;
    // Whole, as at any check: the audit trail comes here unchecked.
    // Left to the second look, which the failure of every write gets, to tell from a failed read.
    if (!has_sound_pages() || !has_sound_rows(digest) || !holds_digest(digest)) throw damaged();
    if (form_ == Form::first) {
      if (!had_digest) database_.execute("ALTER TABLE " + layout + " ADD COLUMN digest");
      if (!has_digest()) throw damaged();
      database_.define("this_builds_checksum", this_builds_checksum);
      database_.execute("UPDATE " + records + " SET checksum = this_builds_checksum(record)");
      Statement{database_, "UPDATE " + layout + " SET checksum = ?, digest = ?"}
          .run()
          .bind(this_builds_checksum(layout_.file_spec))
          .bind(std::bit_cast<std::int64_t>(digest))
          .step();
    }
    database_.execute("ALTER TABLE " + records + " RENAME TO " + std::string{tables.records} +
                      "; ALTER TABLE " + layout + " RENAME TO " + std::string{tables.layout} +
                      "; COMMIT");
  } catch (const StoreError&) {
    if (!had_digest) digest_.reset();  // the column is gone again with the rollback
    throw;
  }
  prepare(tables);
  form_ = kThisBuildsForm;
  database_.execute("PRAGMA wal_checkpoint(TRUNCATE); BEGIN IMMEDIATE");
}

}  // namespace kuva::host
