// A read of the disk that fails once, as a bad cable or a busy controller makes it: the call that
// met it fails, and says so, and the next call reads the file again.
#include <sqlite3.h>

#include "copys/records.hpp"
#include "host/host.hpp"
#include "host/installation.hpp"
#include "platform/runtime.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;

// A file, and its i-th record.
struct Kind {
  const char* routine;
  std::size_t key_area;  // the library's programs take exactly their own; 0 for none
  std::string (*record)(int i);
};

// Two keys, the second with duplicates; one key; and records longer than a page, which spill
// into pages of their own.
const Kind kKinds[] = {
    {"FMVTA130", 34,
     [](int i) {
       const std::string number = std::to_string(1000 + i);
       return record_of(84, {{0, "0001"}, {4, "1101" + number}, {34, "2101." + number}});
     }},
    {"FLDGA21", 0,
     [](int i) {
       return record_of(54, {{0, "0001"}, {4, "1101" + std::to_string(1000 + i)}});
     }},
    {"OLNSA03", 0,
     [](int i) {
       return record_of(2451, {{0, "0001" + std::to_string(100000 + i)}, {2000, "FIN"}});
     }},
};

// A get equal of the record through its routine, as the library's programs make it.
std::string get_equal(const Kind& kind, CommonArea& common, std::string& record) {
  std::string code = "00005";
  std::string key(kind.key_area, ' ');
  std::string status = "???????";
  std::string key_number = "0000";
  std::string mode = "000";
  std::vector<void*> arguments{&common, code.data(), record.data()};
  if (kind.key_area > 0) arguments.push_back(key.data());
  arguments.insert(arguments.end(), {status.data(), key_number.data(), mode.data()});
  kuva_call(_mFfindp(kind.routine), arguments.data(), arguments.size());
  return status;
}

class ReadError : public Installation {};

TEST_F(ReadError, AReadThatFailsOnceFailsOneCallAndIsNotTakenForDamage) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.routine);
    Strings records;
    for (int i = 0; i < 200; ++i) records.push_back(kind.record(i));
    load(kind.routine, records);
    restart_host();
    FailingDisk disk;
    int failed = 0;
    for (int read = 1;; ++read) {
      SCOPED_TRACE("read " + std::to_string(read) + " fails");
      restart_host();
      disk.fail_reads(std::string{kind.routine} + ".DAT", read);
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

// A work file that the disk fails to give is no bad input: the run fails, and says why. A file
// that is not a work file is left as it is, and refused as bad input.
TEST_F(ReadError, AWorkFileThatCannotBeReadIsAFailureAndLeftAsItIs) {
  const char* kName = R"(C:\KUVA\W0001)";
  host::make_work_file(host::current_host(), kName);
  restart_host();
  const fs::path path = path_of(kName);
  const std::string work_file = read_file(path);
  {
    FailingDisk disk;
    disk.fail_reads("W0001", 1);
    try {
      host::make_work_file(host::current_host(), kName);
      ADD_FAILURE() << "a work file that could not be read was taken";
    } catch (const host::BadInput& error) {
      ADD_FAILURE() << "taken for bad input: " << error.what();
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), testing::StartsWith(R"(work file C:\KUVA\W0001: )"));
      EXPECT_THAT(error.what(), testing::HasSubstr("disk I/O error"));
    }
    EXPECT_TRUE(read_file(path) == work_file);
  }

  // What the file holds tells each of these; every one is refused as it is.
  std::string first_page_damaged = work_file;
  first_page_damaged.replace(100, 100, 100, '\xff');
  std::string foreign_database(kPage, '\0');
  {
    const fs::path made = folder / "foreign";
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "PRAGMA page_size = 4096; CREATE TABLE t (x)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
    foreign_database = read_file(made);
  }
  load("FMVTA130", {padded("0001", 84)});
  const std::pair<const char*, std::string> kNoWorkFiles[] = {
      {"a few bytes", "not a keyed file"},
      {"a page that is no database", std::string(kPage, 'x')},
      {"a database without the tables", foreign_database},
      {"a keyed file whose first page is damaged", first_page_damaged},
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
