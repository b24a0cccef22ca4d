// A keyed file's digest must follow its rows however a transaction ends: committed, with a write
// that was refused or met another process's change, after a commit that failed, or with its file
// removed. A digest that went wrong shows only later, as damage at the next process's check.
#include <sqlite3.h>

#include <functional>
#include <map>
#include <utility>

#include "host/host.hpp"
#include "platform/record_manager.hpp"
#include "platform/runtime.hpp"
#include "tests/support/installation.hpp"
#include "tests/support/other_process.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::string_view kEquivalences = R"(C:\KUVA\CONTABIL\FMVTA130.DAT)";
constexpr int kPerEntity = 10;

std::string number(int i) { return std::to_string(1000 + i); }

// Entity 0002 has accounts of its own, so that a record of one cannot pass for the other's.
std::string equivalence(std::string_view entity, int i, std::string_view rest = "") {
  const bool first = entity == "0001";
  return record_of(84, {{0, entity},
                        {4, (first ? "1101" : "1201") + number(i)},
                        {34, (first ? "2101." : "3101-") + number(i)},
                        {64, rest.empty() ? "E" + std::string{entity} : std::string{rest}}});
}

// The equivalences as loaded, in the order of a dump, but for entity 0001's records in `changed`:
// each with that free field, or gone where it is null. Those from kPerEntity on were added.
std::string equivalences_with(const std::map<int, const char*>& changed) {
  std::string all;
  const int last = changed.empty() ? 0 : changed.rbegin()->first;
  for (int i = 0; i < std::max(kPerEntity, last + 1); ++i) {
    const auto found = changed.find(i);
    if (found == changed.end()) {
      if (i < kPerEntity) all += equivalence("0001", i);
    } else if (found->second != nullptr) {
      all += equivalence("0001", i, found->second);
    }
  }
  for (int i = 0; i < kPerEntity; ++i) all += equivalence("0002", i);
  return all;
}

std::string subgroup(std::string_view code, std::string_view description) {
  return record_of(98, {{0, "0001"}, {4, code}, {8, description}});
}

// Calls an access program by name, as the suite's programs do, and gives its status.
std::string call(const char* routine, CommonArea& common, const char* operation,
                 std::string& record, const char* key_number = "0000") {
  std::string code = operation;
  std::string status = "???????";
  std::string key = key_number;
  std::string mode = "000";
  std::string key_area(34, ' ');
  std::vector<void*> arguments{&common, code.data(), record.data()};
  if (std::string_view{routine} == "FMVTA130") arguments.push_back(key_area.data());
  arguments.insert(arguments.end(), {status.data(), key.data(), mode.data()});
  kuva_call(_mFfindp(routine), arguments.data(), arguments.size());
  return status;
}

// Another user of a file in this process, on a position of its own, so that it does not move an
// access program's. Opens the file, sends the operation, and closes it.
Status on_own_position(std::string_view file, Operation operation, std::string& record) {
  PositionBlock block;
  FileName<44> name{Text<44>{file}};
  const auto send = [&](Operation one, void* key, int key_number) {
    Binary16 code{one};
    Binary16 status{0xFFFF};
    Binary16 length{record.size()};
    SignedBinary16 number{key_number};
    _BTRV(&code, &status, &block, record.data(), &length, key, &number, nullptr, nullptr);
    return Status{status.value()};
  };
  Status status = send(Operation::open, name.c_str(), kOpenNormal);
  if (status == Status::ok) status = send(operation, record.data(), 0);
  send(Operation::close, record.data(), 0);
  return status;
}

void execute(const fs::path& path, const std::string& sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(database);
}

class FileDigest : public Installation {
 protected:
  static void load_equivalences() {
    Strings records;
    for (const char* entity : {"0001", "0002"}) {
      for (int i = 0; i < kPerEntity; ++i) records.push_back(equivalence(entity, i));
    }
    load("FMVTA130", records);
  }

  // In a process of its own, as another user would read the file.
  void expect_dump(const char* routine, const std::string& expected) const {
    const CommandResult dumped = kuva_host({"dump", root, routine});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, expected);
  }

  // Reads the record of that key, and writes it back with this free field.
  std::string rewrite(int i, std::string_view rest) {
    std::string record = equivalence("0001", i);
    std::string found = call("FMVTA130", *common, "00005", record);
    if (found != "0000000") return found;
    record = equivalence("0001", i, rest);
    return call("FMVTA130", *common, "00003", record);
  }

  // Another process's change of record 4, between this one's read and its write: a rewrite, or a
  // delete and the same insert again, which gives the record a new serial.
  bool meddle(bool inserts_again) {
    std::string record = equivalence("0001", 4);
    if (call("FMVTA130", *common, "00005", record) != "0000000") return false;
    if (!inserts_again) {
      record = equivalence("0001", 4, "OTRO");
      return call("FMVTA130", *common, "00003", record) == "0000000";
    }
    if (call("FMVTA130", *common, "00004", record) != "0000000") return false;
    record = equivalence("0001", 4);
    return call("FMVTA130", *common, "00002", record) == "0000000";
  }

  // This process's write of record 4, which it read before the other's change. An update meets 80
  // and the access program retries it; a delete meets 80, and is retried here.
  bool write_after_meddling(bool deletes) {
    // An earlier change in the same transaction: nothing of the conflict is rolled back before
    // the commit, as in a bundle of kuva-host.
    std::string beside = equivalence("0001", kPerEntity, "AL LADO");
    if (on_own_position(kEquivalences, Operation::insert, beside) != Status::ok) return false;
    int updates = 0;
    on_btrieve([&](const BtrieveEvent& event) {
      if (event.file == "FMVTA130.DAT" && event.operation == 3) ++updates;
      return std::optional<int>{};
    });
    std::string record = equivalence("0001", 4, "MIO");
    bool written = false;
    if (deletes) {
      written = call("FMVTA130", *common, "00004", record) == "0000080" &&
                call("FMVTA130", *common, "00005", record) == "0000000" &&
                call("FMVTA130", *common, "00004", record) == "0000000";
    } else {
      written = call("FMVTA130", *common, "00003", record) == "0000000";
      EXPECT_EQ(updates, 2) << "the update did not meet 80";
    }
    on_btrieve(nullptr);
    return written;
  }
};

// The write must meet 80 whatever the record holds now, and neither the conflict nor the retry
// may leave a trace in the digest.
TEST_F(FileDigest, AWriteAfterAnotherProcessesChangeMeets80AndItsRetryLeavesTheFileSound) {
  const struct {
    const char* name;
    bool other_inserts_again;
    bool mine_deletes;
  } cases[] = {
      {"a rewrite, then my update", false, false},
      {"a delete and the same insert, then my update", true, false},
      {"a rewrite, then my delete", false, true},
      {"a delete and the same insert, then my delete", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    load_equivalences();
    restart_host();

    // This one reads, the other changes the record, and this one writes it.
    OtherProcess other{{[&] { return meddle(c.other_inserts_again); }}};
    host::current_host().bundle_writes();
    std::string record = equivalence("0001", 4);
    EXPECT_EQ(call("FMVTA130", *common, "00005", record), "0000000");
    EXPECT_TRUE(other.take_turn());
    EXPECT_TRUE(write_after_meddling(c.mine_deletes));
    EXPECT_TRUE(other.finished());
    host::current_host().finish();
    restart_host();

    const char* const mine_left = c.mine_deletes ? nullptr : "MIO";
    expect_dump("FMVTA130", equivalences_with({{4, mine_left}, {kPerEntity, "AL LADO"}}));
    if (HasFailure()) return;
  }
}

// Each row ends a transaction in its own way, then writes and commits again in the same process.
TEST_F(FileDigest, EveryWayATransactionEndsLeavesTheNextCommitARightDigest) {
  const fs::path subgroups = path_of(R"(C:\KUVA\CONTABIL\FMVTA24.DAT)");
  const auto refused_insert = [&] {
    std::string record = equivalence("0001", kPerEntity, "NUEVO");
    EXPECT_EQ(call("FMVTA130", *common, "00002", record), "0000000");
    record = equivalence("0001", 3, "OTRO");
    EXPECT_EQ(call("FMVTA130", *common, "00002", record), "0000005");
  };
  // The key of record 3 is moved onto record 4's.
  const auto refused_update = [&] {
    std::string record = equivalence("0001", 3);
    ASSERT_EQ(call("FMVTA130", *common, "00005", record), "0000000");
    record = equivalence("0001", 4, "OTRO");
    EXPECT_EQ(call("FMVTA130", *common, "00003", record), "0000005");
    EXPECT_EQ(rewrite(5, "NUEVO"), "0000000");
  };
  // A failed commit is answered 2, and rolled back; what comes after must not bring it back.
  const auto failed_commit = [&] {
    host::current_host().store.before_commit = [fail = true](const fs::path& path) mutable {
      if (std::exchange(fail, false)) throw host::StoreError(path, "disk full");
    };
    EXPECT_EQ(rewrite(4, "PERDIDO"), "0000002");
    std::string record = equivalence("0001", 4);
    EXPECT_EQ(call("FMVTA130", *common, "00005", record), "0000000");
    EXPECT_EQ(record, equivalence("0001", 4));
    EXPECT_EQ(rewrite(4, "NUEVO"), "0000000");
  };
  // The subgroups' program deletes its file at a close with key number 9999.
  const auto file_deleted = [&] {
    for (const char* code : {"0010", "0020"}) {
      std::string record = subgroup(code, "BORRADO");
      EXPECT_EQ(call("FMVTA24", *common, "00002", record), "0000000");
    }
    std::string record = subgroup("0010", "");
    call("FMVTA24", *common, "00001", record, "9999");
    EXPECT_FALSE(fs::exists(subgroups));
    record = subgroup("0030", "NUEVO");
    EXPECT_EQ(call("FMVTA24", *common, "00002", record), "0000000");
  };
  const std::string only_new_subgroup = subgroup("0030", "NUEVO");
  const struct {
    const char* name;
    bool bundled;
    std::function<void()> writes;
    const char* routine;
    std::string expected;
    bool fails;
  } cases[] = {
      {"an insert refused as a duplicate", false, refused_insert, "FMVTA130",
       equivalences_with({{kPerEntity, "NUEVO"}}), false},
      {"an insert refused as a duplicate, in a bundle", true, refused_insert, "FMVTA130",
       equivalences_with({{kPerEntity, "NUEVO"}}), false},
      {"an update refused as a duplicate", false, refused_update, "FMVTA130",
       equivalences_with({{5, "NUEVO"}}), false},
      {"an update refused as a duplicate, in a bundle", true, refused_update, "FMVTA130",
       equivalences_with({{5, "NUEVO"}}), false},
      // In a bundle, a failed commit ends the run unit.
      {"a commit that failed", false, failed_commit, "FMVTA130", equivalences_with({{4, "NUEVO"}}),
       true},
      {"a file deleted while it is open", false, file_deleted, "FMVTA24", only_new_subgroup, false},
      {"a file deleted while it has changes, in a bundle", true, file_deleted, "FMVTA24",
       only_new_subgroup, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    load_equivalences();
    restart_host();
    host::Host& host = host::current_host();
    if (c.bundled) host.bundle_writes();
    c.writes();
    host.finish();
    EXPECT_EQ(host.runtime.failed(), c.fails);
    restart_host();

    expect_dump(c.routine, c.expected);
    if (HasFailure()) return;
  }
}

// Only the audit trail takes inserts before its check, so only its check can come inside a
// transaction that has changed it: what the check finds there is the stored digest and the
// transaction's changes.
TEST_F(FileDigest, TheAuditTrailIsSoundWhenReadInTheBundleThatWroteIt) {
  host::current_host().bundle_writes();
  for (const char* key : {"A1", "A2"}) {
    std::string record = padded(key, sizeof(AuditRecord));
    EXPECT_EQ(on_own_position(host::kAuditPath, Operation::insert, record), Status::ok);
  }
  std::string record = padded("A1", sizeof(AuditRecord));
  EXPECT_EQ(on_own_position(host::kAuditPath, Operation::get_equal, record), Status::ok);
  host::current_host().finish();
  restart_host();

  expect_dump("AUDIT", padded("A1", sizeof(AuditRecord)) + padded("A2", sizeof(AuditRecord)));
}

// A digest that is missing or no integer, and a file whose tables have this build's names but whose
// layout is of an earlier form, or half of whose tables do.
TEST_F(FileDigest, AMissingOrNonIntegerDigestOrAnEarlierLayoutIsDamage) {
  load_equivalences();
  restart_host();
  const fs::path path = path_of(kEquivalences);
  const std::string sound = read_file(path);
  const std::pair<std::string, const char*> kCases[] = {
      {"UPDATE layout3 SET digest = NULL", "the file is damaged"},
      {"UPDATE layout3 SET digest = CAST(digest AS TEXT)", "the file is damaged"},
      {"UPDATE layout3 SET digest = CAST(digest AS BLOB)", "the file is damaged"},
      {"UPDATE layout3 SET digest = digest + 0.5", "the file is damaged"},
      {"UPDATE layout3 SET digest = ''", "the file is damaged"},
      {"ALTER TABLE layout3 DROP COLUMN digest", "the file is damaged"},
      // The checksum of this layout in the first form, as an earlier build stored it.
      {"UPDATE layout3 SET checksum = 1620877699", "the file's layout is damaged"},
      {"ALTER TABLE records3 RENAME TO records", "no such table: records3"},
      {"ALTER TABLE layout3 RENAME TO layout", "no such table: records"},
  };
  for (const auto& [tampering, message] : kCases) {
    SCOPED_TRACE(tampering);
    restart_host();
    write_file(path, sound);
    execute(path, tampering);

    std::string record = equivalence("0001", kPerEntity);
    EXPECT_EQ(call("FMVTA130", *common, "00002", record), "0000002");
    record = equivalence("0001", 3);
    EXPECT_EQ(call("FMVTA130", *common, "00005", record), "0000002");
    restart_host();
    const CommandResult dumped = kuva_host({"dump", root, "FMVTA130"});
    EXPECT_EQ(dumped.exit_code, 1);
    EXPECT_THAT(dumped.err, HasSubstr(message));
    EXPECT_EQ(dumped.out, "");
  }
}

}  // namespace
}  // namespace kuva::test
