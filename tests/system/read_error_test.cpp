// A read of the disk that fails once, as a bad cable or a busy controller makes it: the call that
// met it fails, and says so, and the next call reads the file again.
#include "copys/records.hpp"
#include "host/host.hpp"
#include "host/installation.hpp"
#include "platform/runtime.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;

std::string equivalence(std::string_view entity, int i) {
  const std::string number = std::to_string(1000 + i);
  return record_of(84, {{0, entity}, {4, "1101" + number}, {34, "2101." + number}});
}

// Calls FMVTA130 as the library's programs do: a get equal of one old account.
std::string look_up(CommonArea& common, std::string& record) {
  std::string code = "00005";
  std::string key(34, ' ');
  std::string status = "???????";
  std::string key_number = "0000";
  std::string mode = "000";
  std::vector<void*> arguments{&common,       code.data(),       record.data(), key.data(),
                               status.data(), key_number.data(), mode.data()};
  kuva_call(_mFfindp("FMVTA130"), arguments.data(), arguments.size());
  return status;
}

class ReadError : public Installation {};

TEST_F(ReadError, AReadThatFailsOnceFailsOneCallAndIsNotTakenForDamage) {
  Strings records;
  for (int i = 0; i < 200; ++i) records.push_back(equivalence("0001", i));
  load("FMVTA130", records);
  restart_host();
  FailingDisk disk;
  int failed = 0;
  for (int read = 1;; ++read) {
    SCOPED_TRACE("read " + std::to_string(read) + " fails");
    restart_host();
    disk.fail_reads("FMVTA130.DAT", read);
    std::string record = equivalence("0001", 150);
    const std::string first = look_up(*common, record);
    if (disk.reads() < read) break;  // no call read that often
    if (first != "0000000") {
      ++failed;
      EXPECT_EQ(first, "0000002");
    }
    record = equivalence("0001", 150);
    EXPECT_EQ(look_up(*common, record), "0000000") << "a failed read was kept as damage";
    EXPECT_EQ(record, equivalence("0001", 150));
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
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
  restart_host();
  write_file(path, "not a keyed file");
  EXPECT_THROW(host::make_work_file(host::current_host(), kName), host::BadInput);
  EXPECT_EQ(read_file(path), "not a keyed file");
}

}  // namespace
}  // namespace kuva::test
