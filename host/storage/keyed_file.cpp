#include "host/storage/keyed_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kuva::host {
namespace {

using Result = Statement::Run::Result;

// Another user's last close holds the file for a moment, and only an open can meet that. Later on
// a busy file is locked from outside, which callers want to hear of soon.
constexpr int kPatienceAtOpenMs = 10000;
constexpr int kPatienceMs = 250;

// Longer rows would spill out of the pages of a table that is ordered by its key.
constexpr std::size_t kLongestClusteredRow = 960;

// Every result below is stored, so none may ever change.
struct Mix {
  std::uint64_t sum;

  void add(std::uint64_t word) { sum = std::rotl(sum ^ word, 29) * 0x9E3779B97F4A7C15ULL; }
  void add(std::string_view bytes) {
    for (; bytes.size() >= sizeof sum; bytes.remove_prefix(sizeof sum)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data(), sizeof word);
      add(word);
    }
    for (const char c : bytes) add(static_cast<unsigned char>(c));
  }
};

// SQLite checks the structure of its pages, but would hand on a damaged record as a good one.
std::int64_t checksum(std::string_view record, Form form) {
  Mix mix{static_cast<std::uint64_t>(form)};
  mix.add(record);
  return static_cast<std::int64_t>(mix.sum >> 33U);
}

std::int64_t this_builds_checksum(std::string_view record) {
  return checksum(record, Form::this_build);
}

// Nothing unless the layout's checksum is of either form.
std::optional<Form> form_of(std::string_view file_spec, std::int64_t stored) {
  for (const Form form : {Form::this_build, Form::earlier}) {
    if (checksum(file_spec, form) == stored) return form;
  }
  return {};
}

// A row's share of the file's digest, which is the XOR of every row's share: so a change needs
// only the rows that it removes and adds. The last steps carry every bit into all 64.
std::uint64_t share_of(const Row& row) {
  Mix mix{1};
  mix.add(static_cast<std::uint64_t>(row.serial));
  mix.add(row.record);
  std::uint64_t share = mix.sum;
  share = (share ^ (share >> 33U)) * 0xFF51AFD7ED558CCDULL;
  share = (share ^ (share >> 33U)) * 0xC4CEB9FE1A85EC53ULL;
  return share ^ (share >> 33U);
}

std::string key_column(std::size_t key) { return std::string{"k"}.append(std::to_string(key)); }

// "k0<suffix>k1<suffix>..."
std::string key_columns(const Layout& layout, std::string_view suffix) {
  std::string list;
  for (std::size_t key = 0; key < layout.keys.size(); ++key) {
    list.append(key_column(key)).append(suffix);
  }
  return list;
}

std::string insert_sql(const Layout& layout) {
  std::string sql = "INSERT OR IGNORE INTO records VALUES (?, ?, ?";
  for (std::size_t key = 0; key < layout.keys.size(); ++key) sql += ", ?";
  return sql + ")";
}

// Every select begins with the columns that read_row() takes. Its keys follow.
constexpr const char* kSelectRow = "SELECT serial, checksum, record, ";
constexpr int kFirstKeyColumn = 3;

std::string select_sql(std::size_t key, const char* test, const char* order) {
  const std::string column = key_column(key);
  return kSelectRow + column + " FROM records WHERE " + column + test + " ORDER BY " + column +
         order;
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
    throw StoreError(path, "the file is truncated, or is not a keyed file");
  }
}

constexpr const char* kSelectLayout = "SELECT file_spec, checksum FROM layout";

Layout open_layout(Database& database) {
  check_length(database.path());
  database.set_patience(kPatienceAtOpenMs);
  database.execute("PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON");
  Statement select{database, kSelectLayout};
  auto run = select.run();
  const bool sound = run.step() == Result::row && form_of(run.bytes(0), run.number(1));
  auto layout = sound ? Layout::parse(run.bytes(0)) : std::nullopt;
  if (!layout) throw StoreError(database.path(), "the file's layout is damaged");
  database.set_patience(kPatienceMs);
  return *layout;
}

// The rows and the digest must be read in one snapshot: a read transaction, if none is open yet.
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

}  // namespace

void KeyedFile::build(const std::filesystem::path& path, const Layout& layout) {
  const bool clustered = layout.record_length + layout.keys[0].length <= kLongestClusteredRow;
  std::string schema = "PRAGMA page_size = " + std::to_string(kPageSize) +
                       "; PRAGMA journal_mode = OFF; PRAGMA synchronous = NORMAL; BEGIN;"
                       "CREATE TABLE layout (file_spec, checksum, last_serial, digest);"
                       "CREATE TABLE records (" +
                       key_columns(layout, " BLOB, ") + "serial, checksum, record, " +
                       (clustered ? "PRIMARY KEY (k0)) WITHOUT ROWID;" : "UNIQUE (k0));");
  for (std::size_t key = 1; key < layout.keys.size(); ++key) {
    const std::string column = key_column(key);
    schema.append("CREATE UNIQUE INDEX by_").append(column);
    schema.append(" ON records (").append(column).append(");");
  }

  Database database{path, Database::Mode::create};
  database.execute(schema);
  Statement{database, "INSERT INTO layout VALUES (?, ?, 0, 0)"}
      .run()
      .bind(layout.file_spec)
      .bind(this_builds_checksum(layout.file_spec))
      .step();
  database.execute("COMMIT; PRAGMA journal_mode = WAL");
}

KeyedFile::KeyedFile(const std::filesystem::path& path)
    : identity_(identity_of(path)),
      database_(path, Database::Mode::existing),
      layout_(open_layout(database_)),
      select_layout_(database_, kSelectLayout),
      next_serial_(database_,
                   "UPDATE layout SET last_serial = last_serial + 1 RETURNING last_serial"),
      insert_(database_, insert_sql(layout_)),
      update_(database_, std::string{"UPDATE records SET checksum = ?, record = ?"} + kWhereRowWas),
      update_with_keys_(database_, "UPDATE records SET " + key_columns(layout_, " = ?, ") +
                                       "serial = ?, checksum = ?, record = ?" + kWhereRowWas),
      erase_(database_, std::string{"DELETE FROM records"} + kWhereRowWas),
      entries_(layout_.keys.size()) {
  read_form();
  for (std::size_t key = 0; key < layout_.keys.size(); ++key) {
    indexes_.push_back({{database_, select_sql(key, " >= ?", " ASC")},
                        {database_, select_sql(key, " < ?", " DESC")}});
  }
}

bool KeyedFile::is_still_on_disk() const { return identity_of(database_.path()) == identity_; }

void KeyedFile::require_sound() {
  if (condition == Condition::unknown) {
    const Snapshot snapshot{database_};
    read_form();
    std::uint64_t digest = 0;
    bool sound = has_sound_pages() && has_sound_rows(digest);
    if (during_check) during_check();
    sound = sound && holds_digest(digest);
    condition = sound ? Condition::sound : Condition::damaged;
  }
  if (condition == Condition::damaged) throw damaged();
}

StoreError KeyedFile::damaged() const { return {database_.path(), "the file is damaged"}; }

void KeyedFile::begin_writing() {
  database_.execute("BEGIN IMMEDIATE");
  try {
    // Damage found by an earlier try is not looked for again: each insert into a large audit trail
    // would read it whole once more.
    if (condition == Condition::damaged) throw damaged();
    if (read_form() == Form::earlier) take_this_builds_form();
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

// Unlike quick_check, this also compares each index with the rows.
bool KeyedFile::has_sound_pages() {
  Statement check{database_, "PRAGMA integrity_check(1)"};
  auto run = check.run();
  return run.step() == Result::row && run.bytes(0) == "ok";
}

bool KeyedFile::has_sound_rows(std::uint64_t& digest) {
  Statement select{database_, kSelectRow + key_columns(layout_, ", ") +
                                  "(SELECT last_serial FROM layout) FROM records ORDER BY k0"};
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
    digest ^= share_of(row);
  }
  return true;
}

// An older copy of a page holds sound rows, in sound indexes: only the digest tells.
bool KeyedFile::holds_digest(std::uint64_t digest) {
  if (!has_digest()) return form_ == Form::earlier;  // made before files kept a digest
  const auto stored = stored_digest();
  return stored && *stored == (digest ^ unstored_digest_);
}

bool KeyedFile::has_digest() {
  if (!digest_) {
    Statement column{database_, "SELECT 1 FROM pragma_table_info('layout') WHERE name = 'digest'"};
    if (column.run().step() != Result::row) return false;
    digest_.emplace(Statements{{database_, "SELECT digest FROM layout"},
                               {database_, "UPDATE layout SET digest = ?"}});
  }
  return true;
}

std::optional<std::uint64_t> KeyedFile::stored_digest() {
  auto run = digest_->read.run();
  if (run.step() != Result::row || !run.is_integer(0)) return {};
  return std::bit_cast<std::uint64_t>(run.number(0));
}

// Inside the write transaction, so that it adds to what the last writer stored.
void KeyedFile::store_digest() {
  if (unstored_digest_ == 0) return;
  const auto stored = has_digest() ? stored_digest() : std::nullopt;
  if (!stored) throw damaged();
  digest_->write.run().bind(std::bit_cast<std::int64_t>(*stored ^ unstored_digest_)).step();
}

Form KeyedFile::read_form() {
  auto run = select_layout_.run();
  const auto form = run.step() == Result::row ? form_of(run.bytes(0), run.number(1)) : std::nullopt;
  if (!form) throw StoreError(database_.path(), "the file's layout is damaged");
  return form_ = *form;
}

// An earlier build's file takes this build's form in a commit of its own, before its first change:
// no commit both adds the digest and changes rows, and every row then shows the form. So no older
// copy of some of its pages can pass for the current ones, and an earlier build refuses the file.
// The log is emptied after it, since it then holds every page of the file.
void KeyedFile::take_this_builds_form() {
  const bool had_digest = has_digest();
  try {
    std::uint64_t digest = 0;
    // Whole, as at any check: the audit trail comes here unchecked.
    if (!has_sound_pages() || !has_sound_rows(digest) || (had_digest && !holds_digest(digest))) {
      condition = Condition::damaged;
      throw damaged();
    }
    if (!had_digest) database_.execute("ALTER TABLE layout ADD COLUMN digest");
    if (!has_digest()) throw damaged();
    database_.define("this_builds_checksum", this_builds_checksum);
    database_.execute("UPDATE records SET checksum = this_builds_checksum(record)");
    Statement{database_, "UPDATE layout SET checksum = ?, digest = ?"}
        .run()
        .bind(this_builds_checksum(layout_.file_spec))
        .bind(std::bit_cast<std::int64_t>(digest))
        .step();
    database_.execute("COMMIT");
  } catch (const StoreError&) {
    if (!had_digest) digest_.reset();  // the column is gone again with the rollback
    throw;
  }
  form_ = Form::this_build;
  database_.execute("PRAGMA wal_checkpoint(TRUNCATE); BEGIN IMMEDIATE");
}

// False if the record is damaged.
bool KeyedFile::read_row(const Statement::Run& run, Row& row) const {
  if (!run.is_blob(2)) return false;
  row.serial = run.number(0);
  row.record = run.bytes(2);
  return row.record.size() == layout_.record_length && checksum(row.record, form_) == run.number(1);
}

// Another process may have given the file this build's form since this one last looked.
bool KeyedFile::read_current_row(const Statement::Run& run, Row& row) {
  if (read_row(run, row)) return true;
  return form_ == Form::earlier && read_form() == Form::this_build && read_row(run, row);
}

void KeyedFile::index_entry(std::size_t key, const Row& row, std::string& entry) const {
  layout_.keys[key].extract(row.record, entry);
  if (!layout_.keys[key].duplicates) return;
  for (int shift = 56; shift >= 0; shift -= 8) entry += static_cast<char>(row.serial >> shift);
}

bool KeyedFile::find(std::size_t key, Side side, std::string_view bound, Row& row) {
  auto run = (side == Side::from ? indexes_[key].from : indexes_[key].before).run();
  if (run.bind(bound).step() != Result::row) return false;

  if (read_current_row(run, row)) {
    index_entry(key, row, entry_);
    const bool is_on_its_side = (entry_ >= bound) == (side == Side::from);
    if (entry_ == run.bytes(kFirstKeyColumn) && is_on_its_side) return true;
  }
  throw StoreError(database_.path(), "a record is damaged");
}

Status KeyedFile::insert(Row& row) {
  row.serial = 0;
  if (std::ranges::any_of(layout_.keys, &Key::duplicates)) {
    auto next = next_serial_.run();
    next.step();
    row.serial = next.number(0);
  }
  auto run = insert_.run();
  bind_row(run, row);
  run.step();
  if (!database_.last_statement_changed_a_row()) return Status::duplicate_key;
  unstored_digest_ ^= share_of(row);
  return Status::ok;
}

Status KeyedFile::update(const Row& was, const Row& row) {
  // Naming a key in the statement makes SQLite move the row, even if the value stays.
  Status status = Status::ok;
  if (keys_differ(was, row)) {
    auto run = update_with_keys_.run();
    bind_row(run, row);
    status = change(run, was);
  } else {
    status = change(update_.run().bind(checksum(row.record, form_)).bind(row.record), was);
  }
  if (status == Status::ok) unstored_digest_ ^= share_of(row);
  return status;
}

Status KeyedFile::erase(const Row& was) {
  auto run = erase_.run();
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
  unstored_digest_ ^= share_of(was);
  return Status::ok;
}

}  // namespace kuva::host
