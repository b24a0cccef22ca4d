// Times `kuva-host call` beside the same storage work done straight on SQLite.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copys/records.hpp"

namespace kuva::bench {
namespace {

namespace fs = std::filesystem;

// Builds synthetic records, converts them once through the kuva-host program and once by direct
// SQLite calls, and prints the times, some of them beside a limit. main checks the arguments and
// measure_all runs the measurements in order. On one side an Installation owns a temporary folder
// and starts kuva-host as a child process for each command; on the other a BareConversion drives
// four BareFile databases inside this process. Both sides load first and sync the disks before the
// timed conversion, and the time of the first comparison is the base of the later growth figure.
constexpr std::size_t kDefaultRecords = 100'000;
// measure_look_ups divides the count by 100, so with this minimum its smallest installation still
// holds one record to find.
constexpr std::size_t kMinRecords = 100;
constexpr std::size_t kAccounts = 2'000;
constexpr std::size_t kRecordsPerCommit = 1'000;
constexpr std::size_t kAccountLength = AccountNumber::size();
// The key is all that stands before the new account: convert_fields looks an entry up by the
// entity followed by the old account.
constexpr std::size_t kEquivalenceKeyLength = offsetof(EquivalenceRecord, new_account);
constexpr std::string_view kEntity = "0001";
constexpr std::string_view kOldClass = "1101";
constexpr std::string_view kNewClass = "2101";

enum class Audit : bool { off, on };

template <class Work>
double seconds_of(Work work) {
  // The steady clock does not jump when the system time is set, so a long run cannot come out
  // short or negative.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The data, the same for both sides ----

struct Workload {
  const char* program;
  const char* routine;
  std::size_t record_length;
  // The key is the first key_length bytes of the record, and BareFile cuts it from there.
  std::size_t key_length;
  std::size_t serial_length;  // the characters after the entity that tell records apart
  std::size_t first_field;
  std::size_t field_count;
  // True where the converted field lies inside the key: the journal's field starts at 34 of a
  // 69-byte key. The exchange fields start at 7, right behind a 7-byte key, so those records keep
  // their place. rekey carries over nothing but the key, so a workload set to true must have all
  // its converted fields within it.
  bool is_rekeyed;

  std::size_t offset_of(std::size_t field) const { return first_field + field * kAccountLength; }
};

constexpr Workload kJournal{"FMVTR90", "FLDGA02", 404, 69, 23, 34, 1, true};
constexpr Workload kExchange{"FMVTR89", "OFXCA04", 267, 7, 3, 7, 8, false};

template <class Record>
std::string string_of(Record record) {
  // The view points into the parameter, which ends with this call, so the bytes are copied out.
  return std::string(view(bytes_of(record)));
}

AccountNumber account(std::string_view account_class, std::size_t number) {
  Digits<8> digits;
  digits.set(number);
  return AccountNumber{std::string(account_class).append(digits.view())};
}

std::string equivalence(std::size_t number) {
  // Old and new account share one number, so no two old accounts go to the same new one.
  return string_of(EquivalenceRecord{
      EntityCode{kEntity}, account(kOldClass, number), account(kNewClass, number), {}});
}

std::string chart_account(std::size_t number) {
  ChartAccountRecord record;
  record.entity_code = kEntity;
  record.chart_account = record.ordering_account = account(kNewClass, number);
  record.account_name = "Cuenta " + std::to_string(number);
  record.group_code = "001";
  record.subgroup_code = "001";
  record.nature = "1";
  record.currency_code = "000";
  record.auxiliary_type = "00";
  return string_of(record);
}

// The serial counts in every byte from "0" up: three characters must tell all records apart, and
// no key may lie below the start key of the scan.
std::string module_record(const Workload& workload, std::size_t number) {
  // The digits run from '0' (48) to 255, which makes 208 of them. Three characters then tell 208 *
  // 208 * 208 = 8,998,912 records apart before the serials repeat.
  constexpr std::size_t kBase = 256 - '0';
  std::string record(workload.record_length, '0');
  record.replace(0, kEntity.size(), kEntity);
  // Fills the serial from its last character backwards. Number 209 in three characters leaves 1,
  // then 1, then 0, which gives "011", so byte order follows number order.
  for (std::size_t i = workload.serial_length, rest = number; i > 0; --i, rest /= kBase) {
    record[kEntity.size() + i - 1] = static_cast<char>('0' + rest % kBase);
  }
  for (std::size_t field = 0; field < workload.field_count; ++field) {
    // 7919 shares no factor with 2,000, so 2,000 consecutive fields meet each account once, in
    // scattered order. Journal record 1 gets account 1,919, and the first field of exchange record
    // 1 gets 8 * 7919 % 2000 = 1,352.
    const std::size_t scattered = (number * workload.field_count + field) * 7919 % kAccounts;
    record.replace(workload.offset_of(field), kAccountLength, account(kOldClass, scattered));
  }
  return record;
}

// A new folder that is removed with all that it holds.
class Scratch {
 public:
  explicit Scratch(const fs::path& parent) {
    fs::create_directories(parent);
    std::string name = parent / "bench-XXXXXX";
    // mkdtemp overwrites the six X's in place, so name holds the real path afterwards.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create " + name);
    path_ = name;
  }
  // A copy would remove the same folder a second time, perhaps while the first owner still uses
  // it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// ---- The bare store ----

// One keyed file as one database, always inside a transaction.
class BareFile {
 public:
  BareFile(const fs::path& path, std::size_t record_length, std::size_t key_length)
      : key_length_(key_length) {
    sqlite3* database = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before the result is checked: a failed open can still leave a handle, which
    // must be closed and which check asks for the message.
    database_.reset(database);
    check(result);
    // Both settings must come before the first BEGIN, since SQLite does not switch to WAL inside a
    // transaction. With NORMAL, a WAL database syncs at checkpoints and not at each commit.
    execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    // The faster layout for each size: long rows would spill out of a clustered table's pages.
    const std::string layout = record_length < 900 ? " WITHOUT ROWID" : "";
    // The table may exist already: time_bare loads through one object and converts through a
    // second on the same files. The BEGIN opens the transaction that commit later closes and
    // renews; what is written after the last commit is rolled back on closing.
    execute("CREATE TABLE IF NOT EXISTS t(key BLOB PRIMARY KEY, record BLOB)" + layout + "; BEGIN");
    // A record whose key is present is dropped without an error. convert_fields relies on this, as
    // it offers the same line each time an account comes up again.
    insert_ = prepare("INSERT OR IGNORE INTO t VALUES(?1, ?2)");
    update_ = prepare("UPDATE t SET record = ?2 WHERE key = ?1");
    erase_ = prepare("DELETE FROM t WHERE key = ?1");
    find_ = prepare("SELECT record FROM t WHERE key = ?1");
    // The limit equals the size of the batch in scan, so a select cannot return more rows than the
    // batch has places.
    scan_ = prepare("SELECT record FROM t WHERE key > ?1 ORDER BY key LIMIT " +
                    std::to_string(kRecordsPerCommit));
  }

  void insert(std::string_view record) { write(insert_.get(), record); }
  void update(std::string_view record) { write(update_.get(), record); }
  void erase(std::string_view record) { write(erase_.get(), record); }
  void commit() { execute("COMMIT; BEGIN"); }

  void find(std::string_view key, std::string& record) {
    bind(find_.get(), 1, key);
    if (!step(find_.get())) throw std::runtime_error("the bare store lost a record");
    // The column's bytes belong to SQLite and last until the reset, so they are copied first.
    record = column(find_.get());
    sqlite3_reset(find_.get());
  }

  // Reads a commit's worth at a time: a cursor left open would hold back the checkpoints.
  void scan(const std::function<void(std::string&)>& visit) {
    std::vector<std::string> batch(kRecordsPerCommit);
    // Keys begin with the entity, whose characters lie above a zero byte, so the first select
    // starts before all of them.
    std::string last_key(1, '\0');
    for (;;) {
      std::size_t count = 0;
      // Each select goes on behind the last key of the one before. With 2,500 records the selects
      // yield 1,000, 1,000, 500 and 0 rows, and the empty one ends the scan.
      bind(scan_.get(), 1, last_key);
      while (step(scan_.get())) batch[count++] = column(scan_.get());
      sqlite3_reset(scan_.get());
      if (count == 0) return;
      // Must come before the visits: list_new_keys changes the key inside the record it is handed,
      // and the scan would go on from the wrong place.
      last_key.assign(batch[count - 1], 0, key_length_);
      // The statement is reset by now, so a visitor may update this table and commit.
      std::for_each_n(batch.begin(), count, visit);
    }
  }

 private:
  struct Release {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Release>;

  void check(int result) const {
    if (result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(database_.get()));
  }

  void execute(const std::string& sql) const {
    check(sqlite3_exec(database_.get(), sql.c_str(), nullptr, nullptr, nullptr));
  }

  Statement prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(database_.get(), sql.c_str(), -1, &statement, nullptr));
    return Statement{statement};
  }

  void bind(sqlite3_stmt* statement, int index, std::string_view bytes) const {
    // SQLITE_STATIC makes SQLite keep the pointer and not a copy, so the bytes must stay unchanged
    // until the statement has been stepped. The callers bind afresh before each run.
    check(sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC));
  }

  // True means a row is ready, false that the statement is done; any other result goes to check,
  // which throws.
  bool step(sqlite3_stmt* statement) const {
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) check(result);
    return result == SQLITE_ROW;
  }

  static std::string_view column(sqlite3_stmt* statement) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))};
  }

  void write(sqlite3_stmt* statement, std::string_view record) const {
    bind(statement, 1, record.substr(0, key_length_));
    // The delete has one parameter, the key, so the same method serves all three writing
    // statements.
    if (sqlite3_bind_parameter_count(statement) > 1) bind(statement, 2, record);
    step(statement);
    // Without the reset the statement would keep its finished run, and the next bind would be
    // refused.
    sqlite3_reset(statement);
  }

  std::size_t key_length_;
  // Declared before the statements, so it is destroyed after them: sqlite3_close refuses a
  // connection that still has unfinalized statements.
  std::unique_ptr<sqlite3, Release> database_;
  Statement insert_, update_, erase_, find_, scan_;
};

// The storage work of a conversion and nothing else: no run log, no calls by name.
class BareConversion {
 public:
  BareConversion(const Scratch& folder, const Workload& workload, Audit audit)
      : workload_(workload),
        audit_(audit),
        module_(folder / "module", workload.record_length, workload.key_length),
        equivalences_(folder / "equivalences", sizeof(EquivalenceRecord), kEquivalenceKeyLength),
        lines_(folder / "lines", sizeof(ConversionLine), kConversionLineKeyLength),
        audit_file_(folder / "audit", sizeof(AuditRecord), kAuditKeyLength),
        pending_path_(folder / "pending") {}

  // Everything goes into one transaction for each file, as loading is not part of the timed work.
  void load(std::size_t records) {
    for (std::size_t i = 0; i < kAccounts; ++i) equivalences_.insert(equivalence(i));
    for (std::size_t i = 0; i < records; ++i) module_.insert(module_record(workload_, i));
    commit();
  }

  void run() {
    if (workload_.is_rekeyed) {
      list_new_keys();
      rekey();
    } else {
      convert_in_place();
    }
    // Writes out the rest: with 2,500 counted records, count_record has committed at 1,000 and
    // 2,000.
    commit();
  }

 private:
  void convert_in_place() {
    module_.scan([this](std::string& record) {
      convert_fields(record);
      // The converted fields lie behind the key, so the update finds the row that the record came
      // from.
      module_.update(record);
      write_audit(record);
      count_record();
    });
  }

  // First pass of a re-keying: it writes pairs of old and new key to a file and leaves the module
  // alone. New keys put in during the scan could be met again: for the last record of a batch the
  // new key, with 2101 where 1101 stood, sorts after last_key.
  void list_new_keys() {
    std::ofstream pending(pending_path_, std::ios::binary);
    module_.scan([&](std::string& record) {
      // A view and not a copy: convert_fields replaces bytes by as many others in the same buffer,
      // so the second output of key writes the new key.
      const std::string_view key{record.data(), workload_.key_length};
      pending << key;
      convert_fields(record);
      pending << key;
      count_record();
    });
    // The flush brings out write errors that the stream has held back, before rekey reads a list
    // that is cut short.
    if (!pending.flush()) throw std::runtime_error("cannot write " + pending_path_.string());
  }

  void rekey() {
    const std::size_t length = workload_.key_length;
    std::ifstream pending(pending_path_, std::ios::binary);
    // Holds one pair, old key then new key: 138 bytes for the journal. The loop ends when no full
    // pair is left.
    std::string keys(2 * length, ' ');
    std::string record;
    while (pending.read(keys.data(), std::ssize(keys))) {
      module_.find({keys.data(), length}, record);
      // The old image must be erased and audited before the next step overwrites its key.
      module_.erase(record);
      write_audit(record);
      // Takes the second half of the pair. The account field lies within these bytes, so this
      // converts the field too.
      record.replace(0, length, keys, length);
      module_.insert(record);
      write_audit(record);
      count_record();
    }
  }

  void convert_fields(std::string& record) {
    for (std::size_t field = 0; field < workload_.field_count; ++field) {
      const std::size_t offset = workload_.offset_of(field);
      // key_ and found_ are members so that their memory is used again for each field of each
      // record.
      key_.assign(kEntity).append(record, offset, kAccountLength);
      equivalences_.find(key_, found_);
      // entry refers to the bytes of found_, so it holds until the next find.
      const auto& entry = as<EquivalenceRecord>(found_);
      line_.old_account_display = entry.old_account;
      line_.new_account_display = entry.new_account;
      lines_.insert(view(bytes_of(line_)));
      record.replace(offset, kAccountLength, entry.new_account);
    }
  }

  void write_audit(std::string_view record) {
    if (audit_ == Audit::off) return;
    // A running number takes the place of the time, so no two images carry the same one.
    audit_record_.audit_time.set(++audit_count_);
    audit_record_.record_image = record;
    audit_file_.insert(view(bytes_of(audit_record_)));
  }

  void count_record() {
    // Runs after a record's last write, so its erase and its insert fall in one transaction. The
    // count goes on across both passes of a re-keying.
    if (++record_count_ % kRecordsPerCommit == 0) commit();
  }

  void commit() {
    // Each file is a database of its own, so this makes four transactions, one after the other.
    for (BareFile* file : {&audit_file_, &module_, &lines_, &equivalences_}) file->commit();
  }

  Workload workload_;
  Audit audit_;
  BareFile module_, equivalences_, lines_, audit_file_;
  fs::path pending_path_;
  std::string key_, found_;
  ConversionLine line_;
  AuditRecord audit_record_;
  std::size_t record_count_ = 0;
  std::size_t audit_count_ = 0;
};

// ---- kuva-host ----

struct Measure {
  double seconds = 0;
  double peak_megabytes = 0;
};

struct Setup {
  fs::path kuva_host;
  fs::path scratch;
  fs::path look_up;  // beside kuva-host
};

// One fresh kuva-host installation in a folder of its own. Commands share the files "output" and
// "errors" there, and each new command empties them, so results must be read before the next one
// starts.
class Installation {
 public:
  explicit Installation(const Setup& setup) : kuva_host_(setup.kuva_host), folder_(setup.scratch) {
    run("init", {});
  }

  Measure load(const char* routine, std::size_t count,
               const std::function<std::string(std::size_t)>& record) const {
    const fs::path path = folder_ / "input";
    std::ofstream input(path, std::ios::binary);
    // The records stand back to back with no separator. Making them lies outside the measured
    // time, which covers the load command alone.
    for (std::size_t i = 0; i < count; ++i) input << record(i);
    if (!input.flush()) throw std::runtime_error("cannot write " + path.string());
    const Measure measure = run("load", {routine, path});
    fs::remove(path);
    return measure;
  }

  // Any other command on the installation, as a user types it in the installation's folder.
  Measure command(const char* name, const std::vector<std::string>& arguments) const {
    return run(name, arguments);
  }

  Measure call(const char* program, Audit audit) const {
    sync();  // the load's writes must not be charged to the call
    return run("call", {program, std::string("entity_code=").append(kEntity),
                        audit == Audit::on ? "audit_switch=1" : "audit_switch=0"});
  }

  // The microseconds of one look-up that finds its record, in a process of its own.
  double look_up(const Setup& setup, const char* program, const std::string& key) const {
    // Stays -1 if the fork fails, so that counts as a failed look-up as well.
    int status = -1;
    const pid_t child = fork();
    if (child == 0) {
      // Set in the child, so the benchmark's own environment stays as it was.
      setenv("KUVA_ROOT", (folder_ / "root").c_str(), 1);
      std::vector<std::string> arguments{setup.look_up, program, key};
      become(arguments);
    }
    if (child > 0) waitpid(child, &status, 0);
    std::ifstream output(folder_ / "output");
    double microseconds = 0;
    std::string answer;
    // The time is the figure that the child prints, not one taken here, so starting the process is
    // not timed by this method.
    if (status != 0 || !(output >> microseconds >> answer) || answer != "0000000") {
      throw std::runtime_error(std::string("a look-up in ") + program + " failed");
    }
    return microseconds;
  }

  // Dumps the module and counts the records whose first converted field begins with the new class,
  // 2101. time_call compares this with the number loaded.
  std::size_t count_converted(const Workload& workload) const {
    run("dump", {workload.routine});
    std::ifstream output(folder_ / "output", std::ios::binary);
    std::string record(workload.record_length, ' ');
    std::size_t count = 0;
    while (output.read(record.data(), std::ssize(record))) {
      if (record.compare(workload.first_field, kNewClass.size(), kNewClass) == 0) ++count;
    }
    return count;
  }

 private:
  Measure run(const char* command, std::vector<std::string> arguments) const {
    // Puts the program, the command and the root folder in front, so the callers pass what follows
    // them.
    arguments.insert(arguments.begin(), {kuva_host_, command, folder_ / "root"});
    int status = -1;
    rusage usage{};
    const double seconds = seconds_of([&] {
      // The measured time runs from the fork to the end of the child, so it includes starting the
      // program.
      const pid_t child = fork();
      if (child == 0) become(arguments);
      if (child > 0) wait4(child, &status, 0, &usage);
    });
    // Zero means a normal exit with code 0; a signal, another exit code or a failed fork all end
    // here.
    if (status != 0) {
      std::ifstream errors(folder_ / "errors");
      const std::string told{std::istreambuf_iterator<char>{errors}, {}};
      throw std::runtime_error(kuva_host_.string() + " " + command + " failed: " + told);
    }
    // Linux gives ru_maxrss in kilobytes.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024};
  }

  [[noreturn]] void become(std::vector<std::string>& arguments) const {
    // The one extra element stays null and ends the list, as execv requires.
    std::vector<char*> argv(arguments.size() + 1);
    std::transform(arguments.begin(), arguments.end(), argv.begin(),
                   [](std::string& argument) { return argument.data(); });
    // The listing keeps what it listed in the folder that it runs in.
    // What it says of files that are not there would bury the figures.
    if (dup2(creat((folder_ / "output").c_str(), 0600), STDOUT_FILENO) >= 0 &&
        dup2(creat((folder_ / "errors").c_str(), 0600), STDERR_FILENO) >= 0 &&
        chdir((folder_ / ".").c_str()) == 0) {
      execv(argv[0], argv.data());
    }
    // Reached when a redirection, the change of folder or execv fails. _exit ends the child
    // without writing out stdio buffers copied from the parent.
    _exit(EXIT_FAILURE);
  }

  fs::path kuva_host_;
  Scratch folder_;
};

// ---- The measurements ----

Measure time_call(const Setup& setup, const Workload& workload, std::size_t records, Audit audit) {
  // A call converts the data it finds, so each measurement needs a new installation.
  const Installation installation(setup);
  installation.load("FMVTA130", kAccounts, equivalence);
  installation.load(workload.routine, records,
                    [&](std::size_t number) { return module_record(workload, number); });
  const Measure measure = installation.call(workload.program, audit);
  // A call that left work undone would look fast, so its time is thrown away.
  if (installation.count_converted(workload) != records) {
    throw std::runtime_error(std::string(workload.program) + " left records unconverted");
  }
  return measure;
}

// Opening and closing the files is timed, as it is for the command.
double time_bare(const Setup& setup, const Workload& workload, std::size_t records, Audit audit) {
  const Scratch folder(setup.scratch);
  // This object is gone at the end of the line, which closes the databases before the sync and the
  // timed run.
  BareConversion(folder, workload, audit).load(records);
  sync();
  return seconds_of([&] { BareConversion(folder, workload, audit).run(); });
}

const char* verdict(bool is_met) { return is_met ? "met" : "MISSED"; }

double compare(const Setup& setup, const char* title, const Workload& workload, std::size_t records,
               Audit audit) {
  const double call = time_call(setup, workload, records, audit).seconds;
  const double bare = time_bare(setup, workload, records, audit);
  std::printf("%-34s %9zu %9.2f s %9.2f s %6.2f  at most 2.5: %s\n", title, records, call, bare,
              call / bare, verdict(call <= 2.5 * bare));
  // The caller hands the first of these times to measure_growth.
  return call;
}

void measure_growth(const Setup& setup, std::size_t records, double seconds) {
  const Measure large = time_call(setup, kJournal, 10 * records, Audit::off);
  // Compares the time per record at two sizes. If 100,000 records take 4 s and 1,000,000 take 48
  // s, the growth is 48 / 40 = 1.2, which is met. seconds must come from the same workload with
  // the audit off.
  const double growth = large.seconds / (10 * seconds);
  std::printf("\nre-keying %zu journal records, audit off: %.2f s\n", 10 * records, large.seconds);
  std::printf("  time per record: %.2f times that at %zu; at most 1.3: %s\n", growth, records,
              verdict(growth <= 1.3));
  std::printf("  peak memory: %.1f MB; under 64: %s\n", large.peak_megabytes,
              verdict(large.peak_megabytes < 64));
}

void print_beside_dump(const char* name, const Measure& measure, const Measure& dump) {
  const double ratio = measure.seconds / dump.seconds;
  std::printf(
      "  %-4s %.2f s, %.2f times the dump; at most 2: %s; peak memory %.1f MB, under 64: %s\n",
      name, measure.seconds, ratio, verdict(ratio <= 2), measure.peak_megabytes,
      verdict(measure.peak_megabytes < 64));
}

// The listing and the sum read a whole file, as a dump does: each beside a dump of the same file in
// the same run. Nothing meets, so the sum reads every record in its transaction and writes none.
void measure_before_run(const Setup& setup, std::size_t records) {
  const Installation installation(setup);
  installation.load("FMVTA130", kAccounts, equivalence);
  installation.load(kJournal.routine, records,
                    [&](std::size_t number) { return module_record(kJournal, number); });
  sync();
  const Measure dump = installation.command("dump", {kJournal.routine});
  const Measure meet = installation.command("meet", {});
  const Measure sum = installation.command(
      "sum", {kJournal.routine, "--amounts", "70:15", "--entities", std::string{kEntity}});
  std::printf("\nbefore the run, %zu journal records: dump %.2f s, %.1f MB\n", records,
              dump.seconds, dump.peak_megabytes);
  print_beside_dump("meet", meet, dump);
  print_beside_dump("sum", sum, dump);
}

// A sum where half the records meet: pairs of one serial, whose old accounts k and k + 1,000 both
// go to new account k, each with an amount of 1. The other half meets nothing.
void measure_meeting_sum(const Setup& setup, std::size_t records) {
  constexpr std::size_t kMerged = kAccounts / 2;
  const auto merging = [](std::size_t number) {
    return string_of(EquivalenceRecord{
        EntityCode{kEntity}, account(kOldClass, number), account(kNewClass, number % kMerged), {}});
  };
  const std::size_t paired = records / 2;
  const auto record = [&](std::size_t number) {
    const bool pairs = number < paired;
    // Records 0 and 1 share the serial made from records, 2 and 3 the next one. The unpaired ones
    // use their own number, which lies below records, so the two halves cannot share a serial.
    std::string made = module_record(kJournal, pairs ? records + number / 2 : number);
    const std::size_t old_account =
        pairs ? number / 2 % kMerged + number % 2 * kMerged : number % kMerged;
    made.replace(kJournal.offset_of(0), kAccountLength, account(kOldClass, old_account));
    // The 70 counts from one, so the amount takes bytes 69 to 83, right behind the 69-byte key.
    made[83] = '1';  // the last digit of the amount at 70:15
    return made;
  };
  const Installation installation(setup);
  installation.load("FMVTA130", kAccounts, merging);
  installation.load(kJournal.routine, records, record);
  sync();
  const Measure dump = installation.command("dump", {kJournal.routine});
  // Run before the sum for what it leaves in the installation's folder; its time is not reported
  // here.
  installation.command("meet", {});
  const Measure sum = installation.command(
      "sum", {kJournal.routine, "--amounts", "70:15", "--entities", std::string{kEntity}});
  std::printf("\na sum where %zu of %zu journal records meet, in pairs: dump %.2f s, %.1f MB\n",
              paired, records, dump.seconds, dump.peak_megabytes);
  print_beside_dump("sum", sum, dump);
}

void measure_chart(const Setup& setup, std::size_t accounts) {
  const Installation installation(setup);
  const double load = installation.load("FMVTA01", accounts, chart_account).seconds;
  const double book = installation.call("FMVTT175A", Audit::off).seconds;
  const double microseconds_each = 1e6 / static_cast<double>(accounts);
  std::printf("%6zu chart accounts: load %.2f s (%.0f us each), book %.2f s (%.0f us each)\n",
              accounts, load, load * microseconds_each, book, book * microseconds_each);
}

// Takes a copy, since nth_element reorders the values. Of 15 it returns the eighth smallest; the
// list must not be empty.
double median(std::vector<double> values) {
  std::ranges::nth_element(values, values.begin() + std::ssize(values) / 2);
  return values[values.size() / 2];
}

// The first call of an access program in its process opens the file, as a program of the suite
// meets it, and checks it whole: its time grows with the file. Runs on the sizes take turns, so
// that a busy moment slows them alike.
void measure_look_ups(const Setup& setup, std::size_t records) {
  constexpr int kRounds = 15;
  constexpr std::size_t kSizes = 3;
  const std::size_t sizes[kSizes] = {records / 100, records / 10, records};
  // An Installation can be neither copied nor moved, because of its Scratch, so the vector holds
  // pointers. All three stay alive together so that the runs can take turns.
  std::vector<std::unique_ptr<Installation>> installations;
  for (const std::size_t size : sizes) {
    installations.push_back(std::make_unique<Installation>(setup));
    installations.back()->load("FMVTA130", size, equivalence);
    installations.back()->load("FMVTA01", size, chart_account);
  }
  for (const char* program : {"FMVTA130", "FMVTA01"}) {
    const std::string_view account_class =
        program == std::string_view{"FMVTA130"} ? kOldClass : kNewClass;
    std::vector<double> times[kSizes];
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < kSizes; ++i) {
        // The middle record of each file: numbers run from 0 to size - 1, so half the size is
        // present even for a size of 1.
        const std::string key =
            std::string(kEntity).append(string_of(account(account_class, sizes[i] / 2)));
        times[i].push_back(installations[i]->look_up(setup, program, key));
      }
    }
    std::printf("one look-up in %-8s", program);
    for (std::size_t i = 0; i < kSizes; ++i) {
      std::printf(" %7zu records %7.2f ms%s", sizes[i], median(times[i]) / 1000,
                  i + 1 < kSizes ? "," : "\n");
    }
  }
}

void measure_all(const Setup& setup, std::size_t records) {
  std::printf("%-34s %9s %11s %11s %6s\n", "", "records", "kuva-host", "bare store", "ratio");
  const double seconds =
      compare(setup, "re-keying the journal, audit off", kJournal, records, Audit::off);
  compare(setup, "re-keying the journal, audit on", kJournal, records, Audit::on);
  compare(setup, "in place, eight fields, audit off", kExchange, records, Audit::off);
  compare(setup, "in place, eight fields, audit on", kExchange, records, Audit::on);
  measure_growth(setup, records, seconds);
  measure_before_run(setup, 10 * records);
  measure_meeting_sum(setup, 10 * records);
  std::printf("\n");
  measure_chart(setup, records / 10);
  // Four times the accounts of the line before, so a time per account that grows with the file
  // shows up.
  measure_chart(setup, records / 10 * 4);
  std::printf("\n");
  measure_look_ups(setup, records);
}

std::optional<std::size_t> records_of(std::string_view text) {
  std::size_t records = 0;
  const char* const end = text.data() + text.size();
  // Digits must fill the whole text, so "100k" is refused. Empty text and a number too large both
  // leave records at 0, which the minimum then refuses.
  if (std::from_chars(text.data(), end, records).ptr != end || records < kMinRecords) return {};
  return records;
}

}  // namespace
}  // namespace kuva::bench

int main(int argc, char** argv) {
  using namespace kuva::bench;
  const auto records = argc == 4 ? records_of(argv[3]) : kDefaultRecords;
  if (argc < 3 || argc > 4 || !records) {
    std::fprintf(stderr,
                 "usage: kuva-bench KUVA_HOST SCRATCH_FOLDER [RECORDS, %zu or more]\n"
                 "kuva-look-up must stand beside KUVA_HOST.\n",
                 kMinRecords);
    return 2;
  }
  try {
    // Lines come out as they are finished, even into a file, and no finished line waits in the
    // buffer when a child is forked.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Absolute, as each command runs in the installation's folder.
    const fs::path kuva_host = fs::absolute(argv[1]);
    measure_all({kuva_host, fs::absolute(argv[2]), kuva_host.parent_path() / "kuva-look-up"},
                *records);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kuva-bench: %s\n", error.what());
    return 1;
  }
}
