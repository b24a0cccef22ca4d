// The host's storage, through the C symbols that the library calls.
#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>
#include <iterator>
#include <tuple>

#include "copys/file_spec.hpp"
#include "copys/handler_file.hpp"
#include "host/host.hpp"
#include "host/installation.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using enum Operation;
using testing::ElementsAre;

// The host folds names to upper case, so this one is PRUEBA.DAT under C/KUVA/DATOS on disk, and
// error messages show it that way.
constexpr std::string_view kName = R"(C:\kuva\datos\prueba.dat)";

// A user of the record manager. Outcomes are texts: the record that a get found, or the status.
class User {
 public:
  // Records of six. Key 0: the first two characters. Key 1: the fourth, then the third.
  std::string create_file(std::string_view name, int mode = kCreateOnlyNew) {
    FileSpecBuffer spec{6, 4096};
    // Each pair is a position counted from 1 and a length. "30ab.." therefore has "30" as key 0
    // and "ba" as key 1, and "10ba.." has "10" and "ab".
    spec.add_key({{1, 2}}, Duplicates::no).add_key({{4, 1}, {3, 1}}, Duplicates::yes);
    // A create takes its mode where other operations take the key number, and the file name where
    // they take the key.
    return send(create, spec.bytes(), FileName<44>{Text<44>{name}}.c_str(), mode);
  }

  std::string open_file(std::string_view name = kName, int mode = kOpenNormal) {
    return send(open, {}, FileName<44>{Text<44>{name}}.c_str(), mode);
  }

  // Both keys are two bytes long, so a key of two characters fits either. It is taken by value:
  // the key that the call may write back is dropped here, and a test that wants it uses send.
  std::string get(Operation operation, std::string key = "??", int key_number = 0) {
    std::string record(6, '?');
    std::string status = send(operation, record, key.data(), key_number);
    if (status == "0") return record;
    // A get that fails must leave the caller's record area as it was.
    EXPECT_EQ(record, "??????") << "after status " << status;
    return status;
  }

  // The record is passed as the key too, so a get sent through here looks for the record's first
  // bytes. What the call writes into either is dropped.
  std::string write(Operation operation, std::string record = "??????") {
    return send(operation, record, record.data(), 0);
  }

  // The last element is the status that ended the scan, "9" at the end of the file. The loop tells
  // records from statuses by their size: a 16-bit status has at most five digits, a record has six
  // characters.
  Strings scan(Operation first, Operation step, int key_number) {
    Strings records{get(first, "??", key_number)};
    while (records.back().size() == 6) records.push_back(get(step, "??", key_number));
    return records;
  }

  std::string send(Operation operation, Area data, void* key, int key_number) {
    Binary16 code{operation};
    // No test expects 65535, so a call that never sets its status cannot pass for one that
    // answered.
    Binary16 status{0xFFFF};
    // The length goes by address, and whatever the call leaves in it is ignored; tests look at the
    // bytes of the area instead.
    Binary16 length{data.size()};
    SignedBinary16 number{key_number};
    _BTRV(&code, &status, &position_block, data.data(), &length, key, &number, nullptr, nullptr);
    return std::to_string(status.value());
  }

  // Carries the open file and the position in it from one call to the next, so two Users are two
  // independent openings. It is public because a test wipes it.
  Text<kPositionBlockLength> position_block;
};

class RecordManager : public Installation {
 protected:
  // Leaves the file open in user with four records and no damage. The inserts also count as the
  // file's first use, so its check is already done when a test begins.
  void SetUp() override {
    ASSERT_EQ(user.create_file(kName), "0");
    ASSERT_EQ(user.open_file(), "0");
    // The order fixes the serials that the SQL of later tests names: 30 is serial 1, 10 is 2, 40
    // is 3 and 20 is 4. On key 1, "ab" holds 10 then 40, and "ba" holds 30 then 20.
    for (const char* record : {"30ab..", "10ba..", "40ba..", "20ab.."}) {
      ASSERT_EQ(user.write(insert, record), "0");
    }
  }

  // Changes the file through a separate SQLite connection, so the host is not told. The SQL may
  // hold several statements, which run in order.
  void tamper(const char* sql) const {
    sqlite3* outsider = nullptr;
    ASSERT_EQ(sqlite3_open(path_of(kName).c_str(), &outsider), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outsider, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outsider);
  }

  User user;
};

TEST_F(RecordManager, OrdersBySegmentsAsUnsignedBytesAndDuplicatesByInsertion) {
  ASSERT_EQ(user.write(insert, "\xff\xff\xff\xff.."), "0");
  // The s suffix keeps the zero bytes; without it the text would end before its first character.
  ASSERT_EQ(user.write(insert, "\0\n\0\0.."s), "0");

  // As signed bytes, 0xff would sort before "10"; here it comes last.
  EXPECT_THAT(user.scan(get_first, get_next, 0),
              ElementsAre("\0\n\0\0.."s, "10ba..", "20ab..", "30ab..", "40ba..",
                          "\xff\xff\xff\xff..", "9"));
  // Going backwards also reverses each run of duplicates: 20 was inserted after 30, so it comes
  // first.
  EXPECT_THAT(user.scan(get_last, get_previous, 1),
              ElementsAre("\xff\xff\xff\xff..", "20ab..", "30ab..", "40ba..", "10ba..",
                          "\0\n\0\0.."s, "9"));
}

// Key 1 runs 10, 40 under "ab" and then 30, 20 under "ba". Equal and greater-or-equal must land on
// the first of a run, less-or-equal on its last, and greater and less must step over the whole
// run: less than "ba" is 40, not 10. Status 4 is a key not found, 9 an end of the file, 6 a key
// number that the file lacks.
TEST_F(RecordManager, KeyedGetsFindTheRightEndOfARunOfDuplicates) {
  const struct {
    Operation operation;
    const char* key;
    int key_number;
    const char* expected;
  } cases[] = {
      {get_equal, "20", 0, "20ab.."},
      {get_equal, "25", 0, "4"},
      {get_equal, "ba", 1, "30ab.."},
      {get_greater, "20", 0, "30ab.."},
      {get_greater, "ab", 1, "30ab.."},
      {get_greater, "40", 0, "9"},
      {get_greater_or_equal, "25", 0, "30ab.."},
      {get_greater_or_equal, "ab", 1, "10ba.."},
      {get_less, "ba", 1, "40ba.."},
      {get_less, "10", 0, "9"},
      {get_less_or_equal, "25", 0, "20ab.."},
      {get_less_or_equal, "ba", 1, "20ab.."},
      {get_equal, "20", 2, "6"},
      {get_first, "??", -1, "6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user.get(c.operation, c.key, c.key_number), c.expected)
        << "operation " << static_cast<int>(c.operation) << ", key " << c.key;
  }
}

TEST_F(RecordManager, ThePositionSurvivesUpdateAndDelete) {
  ASSERT_EQ(user.get(get_first), "10ba..");
  EXPECT_EQ(user.write(update, "10ba#1"), "0");
  EXPECT_EQ(user.get(get_next), "20ab..");
  // The record moves from 20 to 35, yet the next get goes on from 20 and finds 30. Going on from
  // 35 would skip 30.
  EXPECT_EQ(user.write(update, "35ab#2"), "0");
  EXPECT_EQ(user.get(get_next), "30ab..");
  EXPECT_EQ(user.write(erase), "0");
  // The first erase left no current record to erase, though the place in the order remains for the
  // next get.
  EXPECT_EQ(user.write(erase), "8");
  EXPECT_EQ(user.get(get_next), "35ab#2") << "a key that moved forward is met again";
  // Now the key moves backwards, from 35 to 05. The next get goes on from 35 to 40 and does not
  // start over at 10.
  EXPECT_EQ(user.write(update, "05ab#3"), "0");
  EXPECT_EQ(user.get(get_next), "40ba..");
  EXPECT_THAT(user.scan(get_first, get_next, 0), ElementsAre("05ab#3", "10ba#1", "40ba..", "9"));
}

TEST_F(RecordManager, ARewrittenDuplicateKeepsItsPlace) {
  ASSERT_EQ(user.get(get_equal, "ab", 1), "10ba..");
  // Key 0 changes but key 1 stays "ab", so the record must stay ahead of 40 in that run. Had it
  // moved to the end of the run, the second get next below would find "50ba#1" in place of 30.
  EXPECT_EQ(user.write(update, "50ba#1"), "0");
  EXPECT_EQ(user.get(get_next, "??", 1), "40ba..");
  EXPECT_EQ(user.get(get_next, "??", 1), "30ab..");
}

TEST_F(RecordManager, ARefusedWriteChangesNothing) {
  EXPECT_EQ(user.write(insert, "20zz.."), "5");
  // One byte short and one byte long are both refused: a record has its exact length.
  EXPECT_EQ(user.write(insert, "50ab."), "22");
  EXPECT_EQ(user.write(insert, "50ab..."), "22");
  ASSERT_EQ(user.get(get_equal, "10"), "10ba..");
  EXPECT_EQ(user.write(update, "20zz.."), "5");
  // A get that finds nothing leaves no current record, so the update after it has nothing to
  // change.
  ASSERT_EQ(user.get(get_equal, "25"), "4");
  EXPECT_EQ(user.write(update, "25zz.."), "8");

  User reader;
  ASSERT_EQ(reader.open_file(kName, kOpenReadOnly), "0");
  EXPECT_EQ(reader.get(get_next), "8");
  ASSERT_EQ(reader.get(get_first), "10ba..");
  // The reader stands on a record here, so the refusal comes from the open mode and not from a
  // missing position.
  for (const Operation operation : {insert, update, erase}) {
    EXPECT_EQ(reader.write(operation, "60zz.."), "46");
  }
  EXPECT_THAT(user.scan(get_first, get_next, 1),
              ElementsAre("10ba..", "40ba..", "30ab..", "20ab..", "9"));
}

TEST_F(RecordManager, KeepsInsideTheDataLengthAndReturnsARecordPassedAsKeyWhole) {
  std::string area = "ba??????";
  // Five bytes cannot hold a record of six, so nothing is written, not even the part that would
  // fit.
  EXPECT_EQ(user.send(get_greater_or_equal, Area{area}.first(5), area.data(), 1), "22");
  EXPECT_EQ(area, "ba??????");
  // Area and key are the same memory. The key "ba" must be read before the record covers it, and
  // must not be written back afterwards, which would leave "baab..". The seventh byte, inside the
  // given length, and the eighth, outside it, both stay.
  EXPECT_EQ(user.send(get_greater_or_equal, Area{area}.first(7), area.data(), 1), "0");
  EXPECT_EQ(area, "30ab..??");

  std::string key = "???";
  // With a key area of its own, the get returns the key found, "ab" of record 10, and does not
  // touch the byte after it.
  EXPECT_EQ(user.send(get_first, area, key.data(), 1), "0");
  EXPECT_EQ(key, "ab?");
}

TEST_F(RecordManager, AWriteOverAnotherUsersChangeIsAConflict) {
  User other;
  ASSERT_EQ(other.open_file(), "0");
  ASSERT_EQ(user.get(get_equal, "20"), "20ab..");
  ASSERT_EQ(other.get(get_equal, "20"), "20ab..");
  ASSERT_EQ(other.write(update, "20ab#1"), "0");

  // The record differs from what this user read, so update and erase are both refused. Reading it
  // again takes in the other's change, and then the same update passes.
  EXPECT_EQ(user.write(update, "20ab#2"), "80");
  EXPECT_EQ(user.write(erase), "80");
  EXPECT_EQ(user.get(get_equal, "20"), "20ab#1");
  EXPECT_EQ(user.write(update, "20ab#2"), "0");
}

TEST_F(RecordManager, AStoreLockedFromOutsideAnswers84UntilItIsFree) {
  sqlite3* outsider = nullptr;
  ASSERT_EQ(sqlite3_open(path_of(kName).c_str(), &outsider), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. Closing the
  // connection rolls the transaction back and frees the lock.
  EXPECT_EQ(sqlite3_exec(outsider, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(user.write(insert, "50ab.."), "84");
  sqlite3_close(outsider);
  EXPECT_EQ(user.write(insert, "50ab.."), "0");
}

TEST_F(RecordManager, AnotherProcessSeesAWriteOnceItIsAnswered) {
  // The user still has the file open, so the records must reach the disk without a close. The dump
  // gives them in key 0 order with nothing in between.
  EXPECT_EQ(kuva_host({"dump", root, std::string{kName}}).out, "10ba..20ab..30ab..40ba..");
}

TEST_F(RecordManager, ADumpThatCannotReadToTheEndFailsWhateverItGaveBefore) {
  const struct {
    Status status;
    const char* message;
  } cases[] = {
      {Status::locked, R"(cannot read C:\KUVA\DATOS\PRUEBA.DAT: status 84 (the file is locked))"},
      {Status::io_error,
       R"(cannot read C:\KUVA\DATOS\PRUEBA.DAT: status 2 (I/O error or damaged file))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    int reads = 0;
    // The hook fails the third read, after two records have been handed over. It is set anew for
    // each case because it captures that round's counter.
    host::current_host().store.before_read = [&](host::KeyedFile& file) {
      if (++reads == 3) throw host::StoreError(file.database().path(), "unreadable", c.status);
    };
    Strings visited;
    std::string failure = "none";
    try {
      host::dump(host::current_host(), kName, [&](auto record) { visited.emplace_back(record); });
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }

    // kuva-host exits 1 on this, as on every failure that is not bad input.
    EXPECT_EQ(failure, c.message);
    EXPECT_THAT(visited, ElementsAre("10ba..", "20ab.."));
  }
}

// A write to a file named as a cache copy first gives the file beside it this build's form. One
// that has it already is not written, nor checked: its damage leaves the copy as it is. Without a
// file beside it, the copy is written as any file.
TEST_F(RecordManager, ACopyIsWrittenAfterItsFileAndWithoutOne) {
  // No file named sola.dat lies beside this one.
  User alone;
  ASSERT_EQ(alone.create_file(R"(C:\kuva\datos\sola.act)"), "0");
  ASSERT_EQ(alone.open_file(R"(C:\kuva\datos\sola.act)"), "0");
  EXPECT_EQ(alone.write(insert, "10ab.."), "0");
  EXPECT_EQ(alone.get(get_first), "10ab..");

  User copy;
  ASSERT_EQ(copy.create_file(R"(C:\kuva\datos\prueba.act)"), "0");
  ASSERT_EQ(copy.open_file(R"(C:\kuva\datos\prueba.act)"), "0");
  EXPECT_EQ(copy.write(insert, "10ab.."), "0");
  // After a restart the host remembers nothing of prueba.dat, so a check of it now would find the
  // damage made next.
  restart_host();
  tamper("UPDATE records3 SET record = CAST('20ab.!' AS BLOB) WHERE serial = 4");
  User again;
  ASSERT_EQ(again.open_file(R"(C:\kuva\datos\prueba.act)"), "0");
  EXPECT_EQ(again.write(insert, "20ab.."), "0");
  EXPECT_EQ(again.get(get_first), "10ab..");
  EXPECT_EQ(again.get(get_next), "20ab..");
}

TEST_F(RecordManager, CreatesOpensAndCloses) {
  // Unlock is accepted with nothing locked, while an operation number that the host does not know
  // answers 1.
  EXPECT_EQ(user.write(unlock), "0");
  EXPECT_EQ(user.write(Operation{15}), "1");
  EXPECT_EQ(user.write(close), "0");
  EXPECT_EQ(user.get(get_first), "3");
  EXPECT_EQ(User{}.get(get_first), "3");
  EXPECT_EQ(user.open_file(R"(C:\KUVA\DATOS\OTRO.DAT)"), "12");

  // The refused create must leave the existing records alone, as the get below shows; the
  // replacing create then empties the file.
  EXPECT_EQ(user.create_file(kName, kCreateOnlyNew), "59");
  ASSERT_EQ(user.open_file(), "0");
  EXPECT_EQ(user.get(get_first), "10ba..");
  EXPECT_EQ(user.create_file(kName, kCreateOrReplace), "0");
  ASSERT_EQ(user.open_file(), "0");
  EXPECT_EQ(user.get(get_first), "9");
}

TEST_F(RecordManager, ADeletedFileLeavesNothingForTheNextOfItsName) {
  FileName<44> name{Text<44>{kName}};
  Text<16> details;
  EXPECT_EQ(CBL_CHECK_FILE_EXIST(name.c_str(), &details), 0);
  // The file is deleted while user still has it open. No companion file may remain in the folder
  // either, or the next file of this name could pick it up.
  EXPECT_EQ(CBL_DELETE_FILE(name.c_str()), 0);
  EXPECT_NE(CBL_CHECK_FILE_EXIST(name.c_str(), &details), 0);
  EXPECT_NE(CBL_DELETE_FILE(name.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(path_of(R"(C:\KUVA\DATOS)")));
  EXPECT_NE(user.write(insert, "50ab.."), "0") << "a write to a file that is gone is lost";

  User next;
  EXPECT_EQ(next.open_file(), "12");
  ASSERT_EQ(next.create_file(kName), "0");
  ASSERT_EQ(next.open_file(), "0");
  // The old user closes after the new file exists under the same name. That must not disturb the
  // new file, whose later insert still has to survive a restart.
  EXPECT_EQ(user.write(close), "0");
  EXPECT_EQ(next.write(insert, "60ab.."), "0");
  restart_host();
  EXPECT_THAT(dump(kName), ElementsAre("60ab.."));
}

TEST_F(RecordManager, OpeningAgainOnAUsedOrWipedBlockLeaksNothing) {
  // Odd rounds open over a block that still holds the file before, even rounds over a wiped one.
  // The count includes the descriptor of the directory walk itself, the same in both passes.
  const auto descriptors_after_opening = [&](const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (i % 2 == 0) user.position_block = "";  // as a cancel leaves it
      EXPECT_EQ(user.create_file(name), "0");
      EXPECT_EQ(user.open_file(name), "0");
    }
    return std::distance(fs::directory_iterator{"/proc/self/fd"}, {});
  };
  // The first pass is the baseline, so descriptors that the host keeps in a steady number do not
  // count. One leaked per round would make the second pass 20 higher.
  const auto before = descriptors_after_opening("A");
  EXPECT_EQ(descriptors_after_opening("B"), before);
}

TEST_F(RecordManager, DamageAnywhereFailsTheFirstUseOfTheFile) {
  restart_host();
  // The restart comes first so that these bytes are the whole file, with no host still using it.
  // Each round below puts them back before doing its own damage.
  const std::string sound = read_file(path_of(kName));
  for (const char* damage : {
           "UPDATE records3 SET record = CAST('20ab.!' AS BLOB) WHERE serial = 4",
           "UPDATE records3 SET record = CAST(record AS TEXT) WHERE serial = 4",
           "UPDATE records3 SET k0 = CAST('00' AS BLOB) WHERE serial = 4",
           "UPDATE records3 SET k0 = CAST(k0 AS TEXT) WHERE serial = 2",
           "UPDATE records3 SET k1 = x'00' WHERE serial = 4",
           "UPDATE layout3 SET last_serial = 0",
           "UPDATE layout3 SET last_serial = last_serial - 1",
       }) {
    SCOPED_TRACE(damage);
    restart_host();
    write_file(path_of(kName), sound);
    tamper(damage);

    // Opening does not check the contents: the open passes, and the damage shows at the first get
    // or write.
    ASSERT_EQ(user.open_file(), "0");
    EXPECT_EQ(user.get(get_equal, "40"), "2") << "a sound row may still be an old one";
    EXPECT_EQ(user.write(insert, "50zz.."), "2");
    EXPECT_EQ(user.get(get_equal, "40"), "2");
  }
}

// There is no restart here, so the check made during SetUp still stands and the record itself must
// give the damage away when it is read. The changed byte belongs to neither key, so comparing keys
// would not show it.
TEST_F(RecordManager, ADamagedRecordIsAnIoErrorEvenAfterTheFileWasFoundSound) {
  tamper("UPDATE records3 SET record = CAST('20ab.!' AS BLOB) WHERE serial = 4");
  EXPECT_THAT(user.scan(get_first, get_next, 0), ElementsAre("10ba..", "2"));
}

TEST_F(RecordManager, AKeyColumnThatDisagreesWithItsRecordIsAnIoErrorAfterTheCheckToo) {
  // The file was checked at its first write. Now rows 30 and 40 trade their first key, and rows
  // 30 and 10 their second ("ba" and "ab", each with its serial), so every index agrees with its
  // rows.
  tamper(
      "UPDATE records3 SET k0 = x'00' WHERE serial = 1;"
      "UPDATE records3 SET k0 = CAST('30' AS BLOB) WHERE serial = 3;"
      "UPDATE records3 SET k0 = CAST('40' AS BLOB) WHERE serial = 1;"
      "UPDATE records3 SET k1 = x'00' WHERE serial = 1;"
      "UPDATE records3 SET k1 = x'62610000000000000001' WHERE serial = 2;"
      "UPDATE records3 SET k1 = x'61620000000000000002' WHERE serial = 1;");
  // Each use lands on a row whose record has another key. Equal "30" and greater-or-equal "25"
  // reach serial 3, which holds "40ba.."; the last of key 0 is serial 1, which holds "30ab.."; the
  // first of key 1 is serial 1 again, filed under "ab" although its record says "ba".
  const struct {
    Operation operation;
    const char* key;
    int key_number;
  } uses[] = {
      {get_equal, "30", 0},
      {get_greater_or_equal, "25", 0},
      {get_last, "??", 0},
      {get_first, "??", 1},
  };
  for (const auto& use : uses) {
    EXPECT_EQ(user.get(use.operation, use.key, use.key_number), "2")
        << "operation " << static_cast<int>(use.operation) << ", key " << use.key;
  }
  // Each of those checked the file whole once more, which found the damage: it is kept.
  EXPECT_EQ(user.get(get_equal, "20"), "2");
}

// What this process has read from any file so far.
std::size_t bytes_read() { return std::stoul(read_file("/proc/self/io").substr(sizeof "rchar:")); }

TEST_F(RecordManager, AFileIsReadWholeBeforeItsFirstAnswerAHitIncluded) {
  // Key 1 of these has one value, "zz".
  for (int i = 0; i < 12'000; ++i) {
    // Gives 12,000 different keys: i = 401 gives 0x62 and 0x31, "b1". The first byte is at least
    // 0x60, so none meets the digits of the SetUp records or the "50" looked for below.
    const std::string record{static_cast<char>(0x60 + i / 200), static_cast<char>(0x30 + i % 200)};
    ASSERT_EQ(user.write(insert, record + "zz.."), "0");
  }
  restart_host();
  const auto whole = static_cast<std::size_t>(fs::file_size(path_of(kName)));
  // The write stays last: it inserts key 50, which the miss needs to be absent.
  const std::tuple<const char*, std::function<std::string()>, const char*> first_uses[] = {
      {"a hit", [&] { return user.get(get_equal, "40"); }, "40ba.."},
      {"a miss", [&] { return user.get(get_equal, "50"); }, "4"},
      {"a key with duplicates", [&] { return user.get(get_equal, "ab", 1); }, "10ba.."},
      {"a get first", [&] { return user.get(get_first); }, "10ba.."},
      {"a write", [&] { return user.write(insert, "50bb.."); }, "0"},
  };
  for (const auto& [name, first_use, outcome] : first_uses) {
    SCOPED_TRACE(name);
    restart_host();
    ASSERT_EQ(user.open_file(), "0");
    // rchar in /proc counts the bytes that read calls return, those from the system's cache
    // included, so a file read recently still counts in full.
    std::size_t before = bytes_read();
    EXPECT_EQ(first_use(), outcome);
    EXPECT_GT(bytes_read() - before, whole / 2);
    before = bytes_read();
    EXPECT_EQ(user.get(get_equal, "40"), "40ba..");
    EXPECT_LT(bytes_read() - before, whole / 10) << "once is enough";
  }
}

TEST_F(RecordManager, AFileIsReadWholeOnlyOnceAndTheAuditFileNotToInsert) {
  constexpr std::size_t kLarge = 500'000;
  constexpr std::string_view kAudit = R"(C:\KUVA\SISTEMAS\AUDIT.DAT)";
  ASSERT_EQ(user.open_file(kAudit), "0");
  // 300 records of 3,571 bytes are over a million bytes, about twice kLarge, so a whole read and a
  // few lookups fall clearly on either side of it.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(user.write(insert, padded(std::to_string(i), 3571)), "0");
  restart_host();
  // Measures an open, one operation and a close together. A get_equal finds no such record and
  // answers 4.
  const auto bytes_to = [&](Operation operation, const char* key) {
    const std::size_t before = bytes_read();
    EXPECT_EQ(user.open_file(kAudit), "0");
    EXPECT_EQ(user.write(operation, padded(key, 3571)), operation == insert ? "0" : "4");
    EXPECT_EQ(user.write(close), "0");
    return bytes_read() - before;
  };
  // Twenty other files come in between, so what the host knows of the audit file must outlast both
  // its close and work elsewhere.
  const auto use_other_files = [&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(user.create_file(std::to_string(i), kCreateOrReplace), "0");
      EXPECT_EQ(user.open_file(std::to_string(i)), "0");
    }
  };

  // The insert has to come first after the restart: once the get has read the file whole, a small
  // count would prove nothing about inserts.
  EXPECT_LT(bytes_to(insert, "new"), kLarge);
  EXPECT_GT(bytes_to(get_equal, "missing"), kLarge);
  use_other_files();
  EXPECT_LT(bytes_to(get_equal, "missing"), kLarge);

  use_other_files();
  // The contents stay the same and the time goes back, so a file is read again when its time
  // differs, not just when it is newer.
  fs::last_write_time(path_of(kAudit), fs::last_write_time(root) - std::chrono::hours{1});
  EXPECT_GT(bytes_to(get_equal, "missing"), kLarge) << "a file that was replaced meanwhile";
}

using Paths = Installation;

TEST_F(Paths, NamesAreFoldedOntoTheDriveFolders) {
  fs::create_directory(root / "D");
  // A blank or absent drive means C. Folding touches the ASCII letters and leaves the byte 0xf1 as
  // it is.
  const std::pair<const char*, const char*> cases[] = {
      {R"(c:\kuva\Uno)", "C/KUVA/UNO"}, {R"( :\kuva\dos)", "C/KUVA/DOS"},
      {R"(\kuva\tres)", "C/KUVA/TRES"}, {R"(d:\cuatro)", "D/CUATRO"},
      {"C:\\a\xf1o", "C/A\xf1O"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(CBL_CREATE_DIR(FileName<200>{Text<200>{name}}.c_str()), 0) << name;
    EXPECT_TRUE(fs::is_directory(root / expected)) << name;
  }
  // One level is created at a time, which is also why the folder for drive D is made above.
  EXPECT_NE(CBL_CREATE_DIR(R"(C:\NO\PARENT)"), 0);
}

TEST_F(Paths, NoCallReachesOutsideTheInstallation) {
  write_file(folder / "OUTSIDE", "mine");
  // This one lies inside the root but outside the drive folders, where a drive named "." would
  // lead.
  write_file(root / "OUTSIDE", "mine");
  for (const char* name : {R"(C:\..\..\OUTSIDE)", R"(C:\KUVA\..\..\..\OUTSIDE)", "../../OUTSIDE",
                           R"(C:\.. \.. \OUTSIDE)", R"(.:\OUTSIDE)", R"(/:\OUTSIDE)"}) {
    SCOPED_TRACE(name);
    Text<16> area;
    HandlerFile text{FileOrganisation::line_sequential};
    text.set_fcd_addresses(name, area.area());

    EXPECT_NE(CBL_CHECK_FILE_EXIST(name, &area), 0);
    EXPECT_NE(CBL_DELETE_FILE(name), 0);
    // The added 2 makes a name that nothing has yet, so the call cannot fail merely because the
    // file exists.
    EXPECT_NE(CBL_CREATE_DIR((name + "2"s).c_str()), 0);
    // This mode and open_output would both overwrite an existing file, so the contents compared at
    // the end show whether either got through.
    EXPECT_EQ(User{}.create_file(name, kCreateOrReplace), "11");
    EXPECT_EQ(text.send(FileOperation::open_output), FileStatus::refused);
  }
  EXPECT_EQ(read_file(folder / "OUTSIDE"), "mine");
  EXPECT_EQ(read_file(root / "OUTSIDE"), "mine");
}

// Records of four, the first two of which are an indexed file's key.
class FileHandler : public Installation {
 protected:
  using enum FileOperation;

  int send(HandlerFile& file, FileOperation operation, std::string_view content = "????") {
    record = content;
    // The addresses are set before each call, and the area is the fixture's record, where tests
    // find what a read left.
    file.set_fcd_addresses(kName, record.area());
    return static_cast<int>(file.send(operation));
  }

  Text<4> record;
  HandlerFile indexed{FileOrganisation::indexed, 2};
  HandlerFile lines{FileOrganisation::line_sequential};
};

TEST_F(FileHandler, AnIndexedFileAnswersTheUsualStatuses) {
  // The steps share one file and depend on their order. The last open_output empties it, so key 20
  // can be written again without the 22 of a duplicate.
  const struct {
    FileOperation operation;
    const char* given;
    int status;
    // Unless a step says otherwise, the record area must come back as given; the reads that find a
    // record are the ones that change it.
    const char* left = given;
  } steps[] = {
      {open_input_output, "....", 35},
      {FileOperation::close, "....", 42},
      {write, "10aa", 48},
      {open_output, "....", 0},
      {open_output, "....", 41},
      {write, "10aa", 0},
      {write, "20bb", 0},
      {write, "10cc", 22},
      {read_by_key, "10..", 47},
      {FileOperation::close, "....", 0},
      {open_input_output, "....", 0},
      {read_by_key, "10..", 0, "10aa"},
      {read_by_key, "15..", 23},
      {rewrite, "15dd", 23},
      {rewrite, "20ee", 0},
      {FileOperation::erase, "10..", 0},
      {FileOperation::close, "....", 0},
      {open_input, "....", 0},
      {read_by_key, "10..", 23},
      {read_by_key, "20..", 0, "20ee"},
      {write, "30ff", 48},
      {FileOperation::close, "....", 0},
      {open_output, "....", 0},
      {write, "20gg", 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(&step - steps));
    EXPECT_EQ(send(indexed, step.operation, step.given), step.status);
    EXPECT_EQ(record.view(), step.left);
  }
  // The file was made with a key of two bytes, so opening it with a key of three is refused.
  HandlerFile other_key{FileOrganisation::indexed, 3};
  EXPECT_EQ(send(other_key, open_input), 39);
}

TEST_F(FileHandler, ALineComesBackAsWrittenWhateverItsBytes) {
  // Line ends, zeros and trailing blanks are all content here, and each line must come back as one
  // record of four bytes.
  const Strings written{"text", "a\nb\0"s, "\n\n\r\n", "    ", "\0\x1a\xff "s};
  EXPECT_EQ(send(lines, open_input), 35);
  ASSERT_EQ(send(lines, open_output), 0);
  for (const std::string& line : written) EXPECT_EQ(send(lines, write, line), 0);
  ASSERT_EQ(lines.close(), FileStatus::ok);
  EXPECT_THAT(read_file(path_of(kName)), testing::StartsWith("text\n"));

  ASSERT_EQ(send(lines, open_input), 0);
  for (const std::string& line : written) {
    EXPECT_EQ(send(lines, read_next), 0);
    EXPECT_EQ(record.view(), line);
  }
  EXPECT_EQ(send(lines, read_next), 10);
}

TEST_F(FileHandler, ACutLineAndAFullDiskAreIoErrors) {
  // The second line has no line end. It must be an error that leaves the record alone, not a short
  // record or a normal end of file.
  write_file(path_of(kName), "text\nte");
  ASSERT_EQ(send(lines, open_input), 0);
  EXPECT_EQ(send(lines, read_next), 0);
  EXPECT_EQ(send(lines, read_next), 30);
  EXPECT_EQ(record.view(), "????");
  lines.close();

  // A refusal that waits in the buffer shows at the close; one that comes at once, at the write.
  // Here a file may not grow past its first byte.
  fs::remove(path_of(kName));
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit unlimited = limit;
  // Just the soft limit is lowered, so the process may raise it again afterwards.
  limit.rlim_cur = 1;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
  // handler can report.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_EQ(send(lines, open_output), 0);
  EXPECT_EQ(send(lines, write, "text"), 0);
  EXPECT_EQ(lines.close(), FileStatus::io_error);
  EXPECT_EQ(send(lines, open_output), 0);
  int status = 0;
  // One line fits in the buffer, so lines are written until it spills and the refusal reaches a
  // write. The bound ends the loop if that never happens.
  for (int i = 0; i < 100'000 && status == 0; ++i) status = send(lines, write, "text");
  // Limit and signal are restored before the last expectation, whose message may itself go to a
  // file.
  setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(status, 30);
}

// Another user may plant a link below the root: none is followed on the way to a file written.
TEST_F(FileHandler, WritesNothingThroughALinkBelowTheRoot) {
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  // The target does not exist, so an open that followed the link would create it and leave a trace
  // in the outside folder.
  fs::create_symlink(outside / "file", path_of(kName));
  EXPECT_EQ(send(lines, open_output), 30);
  fs::remove(path_of(kName));
  const fs::path datos = path_of(R"(C:\KUVA\DATOS)");
  fs::rename(datos, folder / "datos");
  // Now the link is a folder on the way and not the last name, which a check of the last name
  // alone would miss.
  fs::create_symlink(outside, datos);
  EXPECT_EQ(send(lines, open_output), 30);
  EXPECT_EQ(send(indexed, open_output), 30);
  EXPECT_EQ(CBL_CREATE_DIR(R"(C:\KUVA\DATOS\NUEVA)"), 1);

  // The run log, at its own name and on its way.
  const fs::path run_log = path_of(R"(C:\KUVA\SISTEMAS\RUNLOG.TXT)");
  const fs::path sistemas = run_log.parent_path();
  for (const fs::path& planted : {run_log, sistemas}) {
    // A new host has no run log open yet, so the append has to go through the planted link. The
    // remove below also clears the link of the round before.
    restart_host();
    fs::remove(run_log);
    if (planted == sistemas) {
      fs::rename(sistemas, folder / "sistemas");
      fs::create_symlink(outside, sistemas);
    } else {
      fs::create_symlink(outside / "log", run_log);
    }
    RunLogRecord line;
    EXPECT_EQ(host::current_host().run_log.append(line), Status::io_error) << planted;
  }
  // Nothing was created through any of the links, whatever status each call gave.
  EXPECT_THAT(outside, testing::Truly([](const fs::path& path) { return fs::is_empty(path); }));
}

}  // namespace
}  // namespace kuva::test
