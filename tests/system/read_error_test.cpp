// A read of the disk that fails once, as a bad cable or a busy controller makes it: the call that
// met it fails, and says so, and the next call reads the file again.
#include <sqlite3.h>

#include <limits>

#include "copys/entry_programs.hpp"
#include "copys/records.hpp"
#include "host/host.hpp"
#include "host/installation.hpp"
#include "platform/runtime.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/installation.hpp"
#include "tests/support/other_process.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::size_t kPage = 4096;

// A file, and its i-th record.
struct Kind {
  const char* routine;
  std::vector<std::size_t> key_areas;  // the library's programs take exactly their own
  std::string (*record)(int i);
};

// Two keys, the second with duplicates; one key; and records longer than a page, which spill
// into pages of their own.
const Kind kKinds[] = {
    {"FMVTA130",
     {34},
     [](int i) {
       const std::string number = std::to_string(1000 + i);
       return record_of(84, {{0, "0001"}, {4, "1101" + number}, {34, "2101." + number}});
     }},
    {"FLDGA21",
     {},
     [](int i) {
       return record_of(54, {{0, "0001"}, {4, "1101" + std::to_string(1000 + i)}});
     }},
    {"OLNSA03",
     {},
     [](int i) {
       return record_of(2451, {{0, "0001" + std::to_string(100000 + i)}, {2000, "FIN"}});
     }},
    {"FMVTA01",
     {73, 40},
     [](int i) {
       const std::string number = std::to_string(1000 + i);
       return record_of(213, {{0, "0001"}, {4, "1101" + number}, {34, "CUENTA " + number}});
     }},
};

// A call of the record's routine, as the library's programs make it.
std::string send(const Kind& kind, CommonArea& common, const char* operation, std::string& record) {
  std::string code = operation;
  std::vector<std::string> key_areas;
  for (const std::size_t length : kind.key_areas) key_areas.emplace_back(length, ' ');
  std::string status = "???????";
  std::string key_number = "0000";
  std::string mode = "000";
  std::vector<void*> arguments{&common, code.data(), record.data()};
  for (std::string& area : key_areas) arguments.push_back(area.data());
  arguments.insert(arguments.end(), {status.data(), key_number.data(), mode.data()});
  kuva_call(_mFfindp(kind.routine), arguments.data(), arguments.size());
  return status;
}

std::string get_equal(const Kind& kind, CommonArea& common, std::string& record) {
  return send(kind, common, "00005", record);
}

class ReadError : public Installation {};

// Of files of 200 records, and of files whose last 200 records of 400 were deleted: the pages that
// those left stand on the free list, which only the whole-file check reads. A read that gives
// nothing makes a page of zeros, which SQLite takes for damage: only a second look tells.
TEST_F(ReadError, AReadThatFailsOnceFailsOneCallAndIsNotTakenForDamage) {
  using Failure = FailingDisk::Failure;
  for (const auto& [kind, deleted, how] :
       {std::tuple{kKinds[0], 0, Failure::error}, std::tuple{kKinds[1], 0, Failure::error},
        std::tuple{kKinds[2], 0, Failure::error}, std::tuple{kKinds[3], 0, Failure::error},
        std::tuple{kKinds[0], 200, Failure::error}, std::tuple{kKinds[1], 200, Failure::error},
        std::tuple{kKinds[2], 200, Failure::error}, std::tuple{kKinds[0], 0, Failure::nothing_read},
        std::tuple{kKinds[3], 0, Failure::nothing_read},
        std::tuple{kKinds[1], 200, Failure::nothing_read}}) {
    SCOPED_TRACE(std::string{kind.routine} + ", " + std::to_string(deleted) + " deleted" +
                 (how == Failure::error ? "" : ", nothing read"));
    start_afresh();
    Strings records;
    for (int i = 0; i < 200 + deleted; ++i) records.push_back(kind.record(i));
    load(kind.routine, records);
    for (int i = 200; i < 200 + deleted; ++i) {
      std::string record = kind.record(i);
      ASSERT_EQ(get_equal(kind, *common, record), "0000000");
      ASSERT_EQ(send(kind, *common, "00004", record), "0000000");
    }
    restart_host();
    FailingDisk disk;
    int failed = 0;
    for (int read = 1;; ++read) {
      SCOPED_TRACE("read " + std::to_string(read) + " fails");
      restart_host();
      disk.fail_reads(std::string{kind.routine} + ".DAT", read, 1, how);
      std::string record = kind.record(150);
      const std::string first = get_equal(kind, *common, record);
      if (disk.reads() < read) break;  // no call read that often
      if (first != "0000000") {
        ++failed;
        EXPECT_EQ(first, "0000002");
      }
      record = kind.record(150);
      EXPECT_EQ(get_equal(kind, *common, record), "0000000") << "a failed read was kept as damage";
      EXPECT_EQ(record, kind.record(150));
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 10);
  }
}

// SQLite takes a page that a read gave nothing of for damage, as it may while it fills its cache
// after another process's write. Before the call says so, the file is checked again: a sound one
// fails that call alone, with a line that tells of the disk, and the next call reads it again.
TEST_F(ReadError, DamageThatASecondLookDoesNotFindFailsOneCallAndSaysSo) {
  const Kind& kind = kKinds[0];
  load(kind.routine, {kind.record(1), kind.record(2)});
  restart_host();
  std::string record = kind.record(1);
  ASSERT_EQ(get_equal(kind, *common, record), "0000000");
  int failures = 1;
  host::current_host().store.before_read = [&](host::KeyedFile& file) {
    if (failures-- > 0) throw host::StoreError::damage(file.database().path(), "malformed");
  };
  record = kind.record(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_equal(kind, *common, record), "0000002");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::EndsWith("FMVTA130.DAT: a page could not be read from the disk\n"));
  record = kind.record(2);
  EXPECT_EQ(get_equal(kind, *common, record), "0000000");
  EXPECT_EQ(record, kind.record(2));
}

// Another process's commit, which changes no record: this process's next snapshot takes the
// file's pages from the disk again, the layout's page among them.
void commit_beside(const fs::path& path, int number) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(number);
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(database);
}

std::string trace(std::string_view what, int read, FailingDisk::Failure how) {
  return std::string{what} + ", read " + std::to_string(read) +
         (how == FailingDisk::Failure::error ? " fails" : " gives nothing");
}

// The roads on which a call meets damage: a get of a file that is not checked yet, a dump as
// kuva-host makes it, and a write of a file that is checked.
enum class Road { get, dump, write };

class ReadErrorOnARoad : public ReadError {
 protected:
  // Whether the call on `road` failed. It fails with status 2 if at all, and says why.
  bool fails(const Kind& kind, Road road, const std::string& changed) {
    testing::internal::CaptureStderr();
    const bool failed = call_fails(kind, road, changed);
    const std::string said = testing::internal::GetCapturedStderr();
    if (failed) {
      EXPECT_THAT(said, testing::AnyOf(HasSubstr(": a page could not be read from the disk\n"),
                                       HasSubstr(": disk I/O error\n")));
    } else {
      EXPECT_EQ(said, "");
    }
    return failed;
  }

  // Opens the file, checks it on the road of a write, and lets another process commit.
  void prepare(const Kind& kind, Road road, const fs::path& path, int commit) {
    host::SharedFile file;
    ASSERT_EQ(host::current_host().store.open(path, file), Status::ok);
    std::string record = kind.record(150);
    if (road == Road::write) {
      ASSERT_EQ(get_equal(kind, *common, record), "0000000");
    }
    commit_beside(path, commit);
  }

  bool call_fails(const Kind& kind, Road road, const std::string& changed) {
    std::string record = kind.record(150);
    if (road != Road::dump) {
      const std::string status = road == Road::get ? get_equal(kind, *common, record)
                                                   : send(kind, *common, "00003", record = changed);
      EXPECT_THAT(status, testing::AnyOf("0000000", "0000002"));
      return status != "0000000";
    }
    host::Host& host = host::current_host();
    host.bundle_writes();
    bool failed = false;
    try {
      dump(kind.routine);
    } catch (const std::runtime_error& error) {
      failed = true;
      EXPECT_THAT(error.what(), HasSubstr("status 2"));
    }
    host.finish();
    return failed;
  }

  // The next call reads the file again, and finds every record.
  void expect_next_call_whole(const Kind& kind, Road road, const Strings& records,
                              const std::string& changed) {
    if (road == Road::dump) {
      EXPECT_EQ(dump(kind.routine), records);
      return;
    }
    std::string record = kind.record(150);
    EXPECT_EQ(get_equal(kind, *common, record), "0000000") << "a failed read was kept";
    if (road == Road::get) {
      EXPECT_EQ(record, kind.record(150));
    } else {
      record = changed;
      EXPECT_EQ(send(kind, *common, "00003", record), "0000000");
      EXPECT_EQ(dump(kind.routine)[150], changed);
    }
  }
};

// A page that the check takes from the disk again can be the one that the disk fails, such as
// the layout's, whose read of the form comes first. On each road on which damage is told, the
// file is checked again with its cached pages let go, in a file of one key and one of several.
// A call fails, and says that a page could not be read; the next one reads the file again.
TEST_F(ReadErrorOnARoad, AReadThatFailsOnceInTheCheckIsNoDamage) {
  using Failure = FailingDisk::Failure;
  for (const Kind& kind : {kKinds[1], kKinds[3]}) {
    start_afresh();
    Strings records;
    for (int i = 0; i < 200; ++i) records.push_back(kind.record(i));
    load(kind.routine, records);
    restart_host();
    const fs::path path = host::dump_path(host::current_host(), kind.routine);
    std::string changed = kind.record(150);
    changed.replace(changed.size() - 4, 4, "NEW.");  // outside every key
    FailingDisk disk;
    for (const Road road : {Road::get, Road::dump, Road::write}) {  // the write comes last
      int failed = 0;
      for (int each = 0;; ++each) {
        const int read = each / 2 + 1;
        const Failure how = each % 2 == 0 ? Failure::error : Failure::nothing_read;
        SCOPED_TRACE(
            trace(std::string{kind.routine} + ", road " + std::to_string(static_cast<int>(road)),
                  read, how));
        disk.fail_reads("", 0, 0);
        restart_host();
        prepare(kind, road, path, each);
        disk.fail_reads(std::string{kind.routine} + ".DAT", read, 1, how);
        const bool first_failed = fails(kind, road, changed);
        if (disk.reads() < read) break;  // no call read that often
        failed += first_failed ? 1 : 0;
        expect_next_call_whole(kind, road, records, changed);
        if (HasFailure()) return;
      }
      EXPECT_GT(failed, 2);
    }
  }
}

// A budget item, before and after its conversion.
std::string budget_item(std::string_view entity, int i, bool converted) {
  const std::string number = std::to_string(1000 + i);
  const std::string old = (entity == "0001" ? "1101" : "1201") + number;
  return record_of(84, {{0, entity}, {4, "P" + number}, {34, converted ? "2101." + number : old}});
}

class ReadErrorInABundle : public ReadError {
 protected:
  // Budget items of two entities, and entity 0002 converted, so that the audit trail has pages
  // that a split reads. What the run of entity 0001 must give, and the audit trail's length.
  void convert_entity_0002(Strings& converted, std::size_t& trail) {
    Strings items;
    Strings equivalences;
    for (const char* entity : {"0001", "0002"}) {
      for (int i = 0; i < 300; ++i) {
        items.push_back(budget_item(entity, i, false));
        converted.push_back(budget_item(entity, i, true));
        equivalences.push_back(record_of(84, {{0, entity},
                                              {4, trimmed(items.back().substr(34, 30))},
                                              {34, trimmed(converted.back().substr(34, 30))}}));
      }
    }
    load("FBGTA05", items);
    load("FMVTA130", equivalences);
    restart_host();
    common->entity_code = "0002";
    host::current_host().bundle_writes();
    convert(FMVTR91);
    host::current_host().finish();
    EXPECT_FALSE(host::current_host().runtime.failed());
    common->entity_code = "0001";
    restart_host();
    trail = dump("AUDIT").size();
    restart_host();
  }

  void keep_installation() {
    fs::remove_all(folder / "kept");
    fs::copy(root, folder / "kept", fs::copy_options::recursive);
  }

  struct Outcome {
    bool succeeded;
    std::string said;
    int reads;  // of the watched file, if the run unit did not end before
  };

  // The run of entity 0001 in another process, on the installation as kept, with the watched
  // file's `read`-th read failing; none if 0. Its bundles, and so its reads, vary a little.
  Outcome run_apart(FailingDisk& disk, const char* name, int read, FailingDisk::Failure how) {
    disk.fail_reads("", 0, 0);
    restart_host();
    fs::remove_all(root);
    fs::copy(folder / "kept", root, fs::copy_options::recursive);
    const fs::path reads = folder / "reads";
    fs::remove(reads);
    disk.fail_reads(name, read == 0 ? std::numeric_limits<int>::max() : read, 1, how);
    testing::internal::CaptureStderr();
    OtherProcess run{{[&] { return convert_entity_0001(disk, reads); }}};
    run.take_turn();
    Outcome outcome{run.finished(), testing::internal::GetCapturedStderr(), -1};
    disk.fail_reads("", 0, 0);  // the plan of this process is still whole
    if (fs::exists(reads)) outcome.reads = std::stoi(read_file(reads));
    return outcome;
  }

  // A run that succeeded converted every record; one that failed says that a page could not be
  // read. Either leaves files that can be read. Whether the run ended where writes were answered.
  bool expect_whole_or_told(const Outcome& run, const Strings& converted, std::size_t trail) {
    restart_host();
    if (run.succeeded) {
      EXPECT_EQ(run.said, "");
      EXPECT_EQ(dump("FBGTA05"), converted);
      EXPECT_EQ(dump("AUDIT").size(), trail + 300);
      return false;
    }
    EXPECT_THAT(run.said, testing::AnyOf(HasSubstr(": a page could not be read from the disk"),
                                         HasSubstr(": disk I/O error")));
    EXPECT_NO_THROW(dump("FBGTA05"));
    EXPECT_NO_THROW(dump("AUDIT"));
    return run.said.find("; the last writes were rolled back; the run unit ends\n") !=
           std::string::npos;
  }

  // Converts entity 0001 as kuva-host does, with a cache that lets the pages of the audit trail
  // and the budget go at each read, as one too small for large files does. Writes the number of
  // reads of the disk's plan to `reads` if the run unit did not end before.
  bool convert_entity_0001(const FailingDisk& disk, const fs::path& reads) {
    host::Host& host = host::current_host();
    host.bundle_writes();
    std::vector<host::SharedFile> files(2);
    if (host.store.open(path_of(R"(C:\KUVA\SISTEMAS\AUDIT.DAT)"), files[0]) != Status::ok ||
        host.store.open(path_of(R"(C:\KUVA\DATOS\FBGTA05.DAT)"), files[1]) != Status::ok) {
      return false;
    }
    host.store.before_read = [&](host::KeyedFile& /*read*/) {
      for (const host::SharedFile& file : files) file->database().forget_cached_pages();
    };
    convert(FMVTR91);
    host.finish();
    write_file(reads, std::to_string(disk.reads()));
    return !host.runtime.failed();
  }
};

// A conversion's read that the disk fails once, in the audit trail or in the file that it
// converts or in a log beside them, ends the run if it comes where writes of its bundle were
// answered, and the rest is rolled back. That is told as a page that could not be read, not as
// damage, and a run that ends with exit 0 converted every record.
TEST_F(ReadErrorInABundle, AReadThatFailsOnceEndsTheRunAndIsNoDamage) {
  using Failure = FailingDisk::Failure;
  Strings converted;
  std::size_t trail = 0;
  convert_entity_0002(converted, trail);
  keep_installation();
  FailingDisk disk;
  for (const char* name : {"AUDIT.DAT", "FBGTA05.DAT", "AUDIT.DAT-wal", "TEMPORAL.DAT-wal"}) {
    // Of some hundreds of reads, one in five, and each of the last, where the last commit reads.
    const int reads = run_apart(disk, name, 0, Failure::error).reads;
    int rolled_back = 0;
    for (int read = 1; read <= reads; ++read) {
      if (read % 5 != 1 && read + 10 < reads) continue;
      for (const Failure how : {Failure::error, Failure::nothing_read}) {
        SCOPED_TRACE(trace(name, read, how));
        if (expect_whole_or_told(run_apart(disk, name, read, how), converted, trail)) ++rolled_back;
        if (HasFailure()) return;
      }
    }
    // A log is read again only by the copy into its file, at the end.
    if (!std::string_view{name}.ends_with("-wal")) {
      EXPECT_GT(rolled_back, 0) << name;
    }
  }
}

// A work file that the disk fails to give is no bad input: the run fails, and says why. A file
// that is not a work file is left as it is, and refused as bad input.
TEST_F(ReadError, AWorkFileThatCannotBeReadIsAFailureAndLeftAsItIs) {
  const char* kName = R"(C:\KUVA\W0001)";
  host::make_work_file(host::current_host(), kName);
  restart_host();
  const fs::path path = path_of(kName);
  const std::string work_file = read_file(path);
  // Whichever read fails, the first of the file's pages or another, and whether it gives an error
  // or nothing.
  FailingDisk disk;
  int failed = 0;
  for (int each = 0;; ++each) {
    const int read = each / 2 + 1;
    const auto how =
        each % 2 == 0 ? FailingDisk::Failure::error : FailingDisk::Failure::nothing_read;
    SCOPED_TRACE("read " + std::to_string(read) + " fails" +
                 (how == FailingDisk::Failure::error ? "" : ", nothing read"));
    restart_host();
    disk.fail_reads("W0001", read, 1, how);
    try {
      host::make_work_file(host::current_host(), kName);
      if (disk.reads() < read) break;  // no call read that often
      // A read that gives nothing may give what SQLite does not need.
      EXPECT_EQ(how, FailingDisk::Failure::nothing_read)
          << "a work file that was not read was taken";
      restart_host();
      for (const char* beside : {"-wal", "-shm"}) fs::remove(path.string() + beside);
      write_file(path, work_file);
    } catch (const host::BadInput& error) {
      ADD_FAILURE() << "taken for bad input: " << error.what();
    } catch (const std::runtime_error& error) {
      ++failed;
      EXPECT_THAT(error.what(), testing::StartsWith(R"(work file C:\KUVA\W0001: )"));
      EXPECT_THAT(error.what(), testing::AnyOf(testing::HasSubstr("disk I/O error"),
                                               testing::HasSubstr("could not be read")));
    }
    EXPECT_TRUE(read_file(path) == work_file);
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 1);
  disk.fail_reads("W0001", 0, 0);

  // What the file holds tells each of these; every one is refused as it is.
  std::string first_page_damaged = work_file;
  first_page_damaged.replace(100, 100, 100, '\xff');
  const auto made_by = [&](const char* name, const std::string& from, const char* sql) {
    const fs::path made = folder / name;
    write_file(made, from);
    sqlite3* database = nullptr;
    EXPECT_EQ(sqlite3_open(made.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(database);
    return read_file(made);
  };
  const std::string foreign_database =
      made_by("foreign", "", "PRAGMA page_size = 4096; CREATE TABLE t (x)");
  const std::string layout_damaged =
      made_by("layout", work_file, "UPDATE layout3 SET checksum = checksum + 1");
  load("FMVTA130", {padded("0001", 84)});
  const std::pair<const char*, std::string> kNoWorkFiles[] = {
      {"a few bytes", "not a keyed file"},
      {"a page that is no database", std::string(kPage, 'x')},
      {"a database without the tables", foreign_database},
      {"a keyed file whose first page is damaged", first_page_damaged},
      {"a work file whose layout's checksum is damaged", layout_damaged},
      {"a keyed file of another layout", read_file(path_of(R"(C:\KUVA\CONTABIL\FMVTA130.DAT)"))},
  };
  for (const auto& [what, bytes] : kNoWorkFiles) {
    SCOPED_TRACE(what);
    restart_host();
    write_file(path, bytes);
    EXPECT_THROW(host::make_work_file(host::current_host(), kName), host::BadInput);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

}  // namespace
}  // namespace kuva::test
