#include "host/storage/keyed_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "host/storage/keyed_file_sql.hpp"

namespace kuva::host {
namespace {

// Another user's last close holds the file for a moment, and only an open can meet that. Later on
// a busy file is locked from outside, which callers want to hear of soon.
constexpr int kPatienceAtOpenMs = 10000;
constexpr int kPatienceMs = 250;

// Longer rows would spill out of the pages of a table that is ordered by its key.
constexpr std::size_t kLongestClusteredRow = 960;

std::string insert_sql(const Layout& layout, const Tables& tables) {
  std::string sql = "INSERT OR IGNORE INTO " + std::string{tables.records} + " VALUES (?, ?, ?";
  for (std::size_t key = 0; key < layout.keys.size(); ++key) sql += ", ?";
  return sql + ")";
}

std::string select_sql(const Tables& tables, std::size_t key, const char* test, const char* order) {
  const std::string column = key_column(key);
  return kSelectRow + column + " FROM " + std::string{tables.records} + " WHERE " + column + test +
         " ORDER BY " + column + order;
}

// The serial too, or the file's digest could take out a share that is not there.
constexpr const char* kWhereRowWas = " WHERE k0 = ? AND record = ? AND serial = ?";

std::pair<dev_t, ino_t> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

// SQLite would read the missing end of a last page as zeros. While a write-ahead log holds pages,
// a short file is no damage.
void check_length(const std::filesystem::path& path) {
  std::error_code no_file;
  std::error_code no_log;
  const auto length = std::filesystem::file_size(path, no_file);
  const auto log_length = std::filesystem::file_size(path.string() + "-wal", no_log);
  if (!no_file && (length == 0 || length % kPageSize != 0) && (no_log || log_length == 0)) {
    throw StoreError::damage(path, "the file is truncated, or is not a keyed file");
  }
}

Layout read_layout(Database& database, const std::function<void()>& names_read) {
  check_length(database.path());
  database.execute("PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON");
  // The names and the layout in one snapshot: another process may rename the tables between.
  const Snapshot snapshot{database};
  Statement select_tables{database, kSelectTables};
  const Tables tables = tables_in(select_tables);
  if (names_read) names_read();
  Statement select{database, select_layout_sql(tables)};
  auto run = select.run();
  const bool sound = run.step() == Result::row && form_of(tables, run.bytes(0), run.number(1));
  auto layout = sound ? Layout::parse(run.bytes(0)) : std::nullopt;
  if (!layout) throw StoreError::damage(database.path(), "the file's layout is damaged");
  return *layout;
}

Layout open_layout(Database& database, const std::function<void()>& names_read) {
  database.set_patience(kPatienceAtOpenMs);
  try {
    Layout layout = read_layout(database, names_read);
    database.set_patience(kPatienceMs);
    return layout;
  } catch (const StoreError& error) {
    if (error.cause != StoreError::Cause::damage) throw;
  }
  // Damage that a second look does not find was a read that the disk failed once.
  database.forget_cached_pages();
  read_layout(database, {});
  throw failed_read_of(database.path());
}

}  // namespace

void KeyedFile::build(const std::filesystem::path& path, const Layout& layout) {
  const Tables tables = tables_of(kThisBuildsForm);
  const std::string records{tables.records};
  const bool clustered = layout.record_length + layout.keys[0].length <= kLongestClusteredRow;
  std::string schema = "PRAGMA page_size = " + std::to_string(kPageSize) +
                       "; PRAGMA journal_mode = OFF; PRAGMA synchronous = NORMAL; BEGIN;"
                       "CREATE TABLE " +
                       std::string{tables.layout} +
                       " (file_spec, checksum, last_serial, digest);"
                       "CREATE TABLE " +
                       records + " (" + key_columns(layout, " BLOB, ") +
                       "serial, checksum, record, " +
                       (clustered ? "PRIMARY KEY (k0)) WITHOUT ROWID;" : "UNIQUE (k0));");
  for (std::size_t key = 1; key < layout.keys.size(); ++key) {
    const std::string column = key_column(key);
    schema.append("CREATE UNIQUE INDEX by_").append(column);
    schema.append(" ON ").append(records).append(" (").append(column).append(");");
  }

  Database database{path, Database::Mode::create};
  database.execute(schema);
  Statement{database, "INSERT INTO " + std::string{tables.layout} + " VALUES (?, ?, 0, 0)"}
      .run()
      .bind(layout.file_spec)
      .bind(checksum(layout.file_spec, kThisBuildsForm))
      .step();
  database.execute("COMMIT; PRAGMA journal_mode = WAL");
}

KeyedFile::Statements::Statements(Database& database, const Layout& layout, const Tables& names)
    : tables(names),
      select_layout(database, select_layout_sql(names)),
      next_serial(database, "UPDATE " + std::string{names.layout} +
                                " SET last_serial = last_serial + 1 RETURNING last_serial"),
      insert(database, insert_sql(layout, names)),
      update(database, "UPDATE " + std::string{names.records} + " SET checksum = ?, record = ?" +
                           kWhereRowWas),
      update_with_keys(database, "UPDATE " + std::string{names.records} + " SET " +
                                     key_columns(layout, " = ?, ") +
                                     "serial = ?, checksum = ?, record = ?" + kWhereRowWas),
      erase(database, "DELETE FROM " + std::string{names.records} + kWhereRowWas) {
  for (std::size_t key = 0; key < layout.keys.size(); ++key) {
    indexes.push_back({{database, select_sql(names, key, " >= ?", " ASC")},
                       {database, select_sql(names, key, " < ?", " DESC")}});
  }
}

KeyedFile::KeyedFile(const std::filesystem::path& path, const std::function<void()>& names_read)
    : identity_(identity_of(path)),
      database_(path, Database::Mode::existing),
      layout_(open_layout(database_, names_read)),
      select_tables_(database_, kSelectTables),
      entries_(layout_.keys.size()) {
  read_form();
}

bool KeyedFile::is_still_on_disk() const { return identity_of(database_.path()) == identity_; }

// Built whole before the old ones go, so that a failure leaves them as they were.
void KeyedFile::prepare(const Tables& tables) {
  auto statements = std::make_unique<Statements>(database_, layout_, tables);
  digest_.reset();
  statements_ = std::move(statements);
}

void KeyedFile::begin_writing() {
  database_.execute("BEGIN IMMEDIATE");
  try {
    // Damage found by an earlier try is not looked for again: each insert into a large audit trail
    // would read it whole once more.
    if (condition == Condition::damaged) throw damaged();
    if (read_form() != kThisBuildsForm) take_this_builds_form();
  } catch (const StoreError&) {
    roll_back();
    throw;
  }
}

void KeyedFile::commit() {
  store_digest();
  database_.execute("COMMIT");
  unstored_digest_ = 0;
}

void KeyedFile::roll_back() {
  unstored_digest_ = 0;
  if (database_.in_transaction()) database_.execute("ROLLBACK");
}

// Inside the write transaction, so that it adds to what the last writer stored.
void KeyedFile::store_digest() {
  if (unstored_digest_ == 0) return;
  const auto stored = has_digest() ? stored_digest() : std::nullopt;
  if (!stored) throw damaged();
  digest_->write.run().bind(std::bit_cast<std::int64_t>(*stored ^ unstored_digest_)).step();
}

// False if the record is damaged.
bool KeyedFile::read_row(const Statement::Run& run, Row& row) const {
  if (!run.is_blob(2)) return false;
  row.serial = run.number(0);
  row.record = run.bytes(2);
  return row.record.size() == layout_.record_length && checksum(row.record, form_) == run.number(1);
}

// An earlier build may have given every row new checksums since this process last looked, in a
// form of its own: the layout tells. The row was read in this snapshot, so the tables keep their
// names in it, and the statement of `run` is not prepared anew under it.
bool KeyedFile::read_row_in_its_form(const Statement::Run& run, Row& row) {
  if (read_row(run, row)) return true;
  const Form was = form_;
  return read_form() != was && read_row(run, row);
}

void KeyedFile::index_entry(std::size_t key, const Row& row, std::string& entry) const {
  layout_.keys[key].extract(row.record, entry);
  if (!layout_.keys[key].duplicates) return;
  for (int shift = 56; shift >= 0; shift -= 8) entry += static_cast<char>(row.serial >> shift);
}

bool KeyedFile::find(std::size_t key, Side side, std::string_view bound, Row& row) {
  try {
    return step_found(key, side, bound, row);
  } catch (const StoreError&) {
    // Another process may have given the file this build's form, and its tables new names.
    if (tables_on_disk() == statements_->tables) throw;
  }
  read_form();
  return step_found(key, side, bound, row);
}

bool KeyedFile::step_found(std::size_t key, Side side, std::string_view bound, Row& row) {
  Index& index = statements_->indexes[key];
  auto run = (side == Side::from ? index.from : index.before).run();
  if (run.bind(bound).step() != Result::row) return false;

  if (read_row_in_its_form(run, row)) {
    index_entry(key, row, entry_);
    const bool is_on_its_side = (entry_ >= bound) == (side == Side::from);
    if (entry_ == run.bytes(kFirstKeyColumn) && is_on_its_side) return true;
  }
  throw StoreError::damage(database_.path(), "a record is damaged");
}

Status KeyedFile::insert(Row& row) {
  row.serial = 0;
  if (std::ranges::any_of(layout_.keys, &Key::duplicates)) {
    auto next = statements_->next_serial.run();
    next.step();
    row.serial = next.number(0);
  }
  auto run = statements_->insert.run();
  bind_row(run, row);
  run.step();
  if (!database_.last_statement_changed_a_row()) return Status::duplicate_key;
  unstored_digest_ ^= share_of(row.serial, row.record);
  return Status::ok;
}

Status KeyedFile::update(const Row& was, const Row& row) {
  // Naming a key in the statement makes SQLite move the row, even if the value stays.
  Status status = Status::ok;
  if (keys_differ(was, row)) {
    auto run = statements_->update_with_keys.run();
    bind_row(run, row);
    status = change(run, was);
  } else {
    auto run = statements_->update.run();
    status = change(run.bind(checksum(row.record, form_)).bind(row.record), was);
  }
  if (status == Status::ok) unstored_digest_ ^= share_of(row.serial, row.record);
  return status;
}

Status KeyedFile::erase(const Row& was) {
  auto run = statements_->erase.run();
  return change(run, was);
}

void KeyedFile::bind_row(Statement::Run& run, const Row& row) {
  for (std::size_t key = 0; key < entries_.size(); ++key) {
    index_entry(key, row, entries_[key]);
    run.bind(entries_[key]);
  }
  run.bind(row.serial).bind(checksum(row.record, form_)).bind(row.record);
}

bool KeyedFile::keys_differ(const Row& one, const Row& other) const {
  const auto differs = [&](const Segment& segment) {
    const std::size_t offset = segment.position - 1;
    return one.record.compare(offset, segment.length, other.record, offset, segment.length) != 0;
  };
  return std::ranges::any_of(
      layout_.keys, [&](const Key& key) { return std::ranges::any_of(key.segments, differs); });
}

// Takes out the share of the row that it changes.
Status KeyedFile::change(Statement::Run& run, const Row& was) {
  index_entry(0, was, entry_);
  if (run.bind(entry_).bind(was.record).bind(was.serial).step() == Result::duplicate) {
    return Status::duplicate_key;
  }
  if (!database_.last_statement_changed_a_row()) return Status::conflict;
  unstored_digest_ ^= share_of(was.serial, was.record);
  return Status::ok;
}

}  // namespace kuva::host
