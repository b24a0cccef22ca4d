// What a disk that acknowledged a write and never made it leaves behind: pages of an older copy of
// a file among the current ones. Such pages are sound, and so are their indexes; only the file's
// digest of its rows tells them from the current ones.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <numeric>
#include <set>

#include "copys/records.hpp"
#include "host/host.hpp"
#include "host/storage/form.hpp"
#include "platform/runtime.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/installation.hpp"
#include "tests/support/other_process.hpp"
#include "tests/system/earlier_files.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::size_t kPage = 4096;
constexpr int kPerEntity = 150;
constexpr const char* kEntities[] = {"0001", "0002"};

struct Field {
  std::size_t offset;
  std::size_t length;
};

// A file, and a conversion that reads it.
struct Kind {
  const char* routine;
  std::size_t length;
  std::vector<std::size_t> key_areas{};  // the library's programs take exactly their own
  Field key_0;
  Field outside_keys;
  Field in_a_key;
  // The i-th record of an entity, as loaded.
  std::function<std::string(std::string_view entity, int i)> record;
  const char* program;
  const char* converted;  // the module file that the program converts: this one, or another
  std::map<std::string, Strings> other_files{};
  Field account{};  // where the program finds the account, if it converts this file
};

std::string number(int i) { return std::to_string(1000 + i); }

// Entity 0002 has accounts and texts of its own, so that a record of one cannot pass for the
// other's.
std::string old_account(std::string_view entity, int i) {
  return (entity == "0001" ? "1101" : "1201") + number(i);
}

std::string equivalence(std::string_view entity, int i) {
  return record_of(84, {{0, entity},
                        {4, old_account(entity, i)},
                        {34, (entity == "0001" ? "2101." : "3101-") + number(i)},
                        {64, "E" + std::string{entity}}});
}

const Kind kKinds[] = {
    // Its key holds the account: the conversion re-keys it.
    {.routine = "FLDGA21",
     .length = 54,
     .key_0 = {0, 34},
     .outside_keys = {34, 20},
     .in_a_key = {4, 30},
     .record =
         [](std::string_view entity, int i) {
           return record_of(54,
                            {{0, entity}, {4, old_account(entity, i)}, {34, "SALDO" + number(i)}});
         },
     .program = "FMVTR90",
     .converted = "FLDGA21",
     .other_files = {{"FMVTA130", {equivalence("0001", 0), equivalence("0002", 0)}}},
     .account = {4, 30}},
    // The account lies outside its key: the conversion rewrites in place.
    {.routine = "FBGTA05",
     .length = 84,
     .key_0 = {0, 34},
     .outside_keys = {34, 30},
     .in_a_key = {4, 30},
     .record =
         [](std::string_view entity, int i) {
           return record_of(84, {{0, entity}, {4, "P" + number(i)}, {34, old_account(entity, i)}});
         },
     .program = "FMVTR91",
     .converted = "FBGTA05",
     .other_files = {{"FMVTA130", {equivalence("0001", 0), equivalence("0002", 0)}}},
     .account = {34, 30}},
    // Key 1, the new account, allows duplicates: its rows carry a serial.
    {.routine = "FMVTA130",
     .length = 84,
     .key_areas = {34},
     .key_0 = {0, 34},
     .outside_keys = {64, 20},
     .in_a_key = {34, 30},
     .record = equivalence,
     .program = "FMVTR91",
     .converted = "FBGTA05",
     .other_files = {{"FBGTA05",
                      {record_of(84, {{0, "0001"}, {4, "P1"}, {34, old_account("0001", 3)}}),
                       record_of(84, {{0, "0001"}, {4, "P2"}, {34, old_account("0001", 4)}})}}}},
    // Five keys; the credits conversion reads it for the name of an account.
    {.routine = "FMVTA01",
     .length = 213,
     .key_areas = {73, 40},
     .key_0 = {0, 34},
     .outside_keys = {34, 40},
     .in_a_key = {77, 6},
     .record =
         [](std::string_view entity, int i) {
           return record_of(213, {{0, entity},
                                  {4, (entity == "0001" ? "2101." : "3101-") + number(i)},
                                  {34, "CUENTA " + std::string{entity} + number(i)},
                                  {77, "001001"},
                                  {83, "1000"}});
         },
     .program = "FMVTR87",
     .converted = "OLNSA556",
     .other_files = {{"FMVTA130", {equivalence("0001", 5)}},
                     {"OLNSA556",
                      {record_of(383, {{8, "0001"},
                                       {12, std::string(33, '0') + "1"},
                                       {192, old_account("0001", 5)}})}}}},
};

enum class Change { outside_keys, in_a_key, erase };

std::string name_of(Change change) {
  switch (change) {
    case Change::outside_keys: return "AFieldOutsideTheKeys";
    case Change::in_a_key: return "AKey";
    case Change::erase: return "ADelete";
  }
  return "";
}

std::size_t page_count(const std::string& one, const std::string& other) {
  return std::min(one.size(), other.size()) / kPage;
}

bool page_differs(const std::string& one, const std::string& other, std::size_t page) {
  return one.compare(page * kPage, kPage, other, page * kPage, kPage) != 0;
}

// SQLite's b-tree pages: 2 and 5 are interior pages, 10 and 13 leaves.
char page_type(const std::string& file, std::size_t page) {
  return file[page * kPage + (page == 0 ? 100 : 0)];
}

// Calls the file's routine by name, as the library and the suite's programs do.
std::string send_to(const Kind& kind, CommonArea& common, const char* operation,
                    std::string& record) {
  std::string code = operation;
  std::string status = "???????";
  std::string key_number = "0000";
  std::string mode = "000";
  std::vector<std::string> key_areas;
  for (const std::size_t length : kind.key_areas) key_areas.emplace_back(length, ' ');
  std::vector<void*> arguments{&common, code.data(), record.data()};
  for (std::string& area : key_areas) arguments.push_back(area.data());
  arguments.insert(arguments.end(), {status.data(), key_number.data(), mode.data()});
  kuva_call(_mFfindp(kind.routine), arguments.data(), arguments.size());
  return status;
}

std::string host_path(std::string_view routine) {
  if (routine.starts_with("FMVTA")) return R"(C:\KUVA\CONTABIL\)" + std::string{routine} + ".DAT";
  return R"(C:\KUVA\DATOS\)" + std::string{routine} + ".DAT";
}

// The integers that a query gives, row by row.
std::vector<std::int64_t> numbers(const fs::path& path, const char* sql) {
  sqlite3* database = nullptr;
  sqlite3_stmt* select = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_prepare_v2(database, sql, -1, &select, nullptr), SQLITE_OK) << sql;
  std::vector<std::int64_t> found;
  while (sqlite3_step(select) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(select); ++column) {
      EXPECT_EQ(sqlite3_column_type(select, column), SQLITE_INTEGER) << sql;
      found.push_back(sqlite3_column_int64(select, column));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(database);
  return found;
}

std::size_t layout_page(const fs::path& path) {
  sqlite3* database = nullptr;
  sqlite3_stmt* select = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  sqlite3_prepare_v2(database,
                     "SELECT rootpage FROM sqlite_schema WHERE name IN ('layout', 'layout3')", -1,
                     &select, nullptr);
  const bool found = sqlite3_step(select) == SQLITE_ROW;
  const auto page = found ? sqlite3_column_int64(select, 0) - 1 : -1;
  sqlite3_finalize(select);
  sqlite3_close(database);
  EXPECT_TRUE(found);
  return static_cast<std::size_t>(page);
}

// `after` with every page that differs from `before` put back as it was, but for the layout's.
std::string lost_commit(const fs::path& path, const std::string& before, const std::string& after) {
  std::string grafted = after;
  const std::size_t layout = layout_page(path);
  for (std::size_t page = 0; page < page_count(after, before); ++page) {
    if (page == layout || !page_differs(after, before, page)) continue;
    grafted.replace(page * kPage, kPage, before, page * kPage, kPage);
  }
  EXPECT_NE(grafted, after) << "the commit wrote no page but the layout's";
  return grafted;
}

// The records of both entities, as loaded.
Strings loaded(const Kind& kind) {
  Strings records;
  for (const char* entity : kEntities) {
    for (int i = 0; i < kPerEntity; ++i) records.push_back(kind.record(entity, i));
  }
  return records;
}

// A file of one kind, its records as they should be now, and what an older page of it must meet.
class Grafts : public Installation {
 protected:
  explicit Grafts(const Kind& of_kind)
      : kind(of_kind),
        path(path_of(host_path(kind.routine))),
        converted_path(path_of(host_path(kind.converted))) {}

  std::string key_0(std::string_view record) const {
    return std::string{record.substr(kind.key_0.offset, kind.key_0.length)};
  }

  std::string send(const char* operation, std::string& record) {
    return send_to(kind, *common, operation, record);
  }

  // Changes the record through the routine, and in `current`.
  void apply(const std::string& record, Change what) {
    std::string found = record;
    ASSERT_EQ(send("00005", found), "0000000") << record;
    current.erase(key_0(record));
    if (what == Change::erase) {
      ASSERT_EQ(send("00004", found), "0000000") << record;
      return;
    }
    const Field field = what == Change::outside_keys ? kind.outside_keys : kind.in_a_key;
    std::string changed = record;
    changed.replace(field.offset, field.length,
                    padded("9" + key_0(record).substr(4, 8), field.length));
    found = changed;
    ASSERT_EQ(send("00003", found), "0000000") << changed;
    current[key_0(changed)] = changed;
  }

  std::string expected_dump() const {
    std::string all;
    for (const auto& [key, record] : current) all += record;
    return all;
  }

  // Every look-up answers 2, or exactly what the file holds now: the record, or 4 for a key that
  // has gone. Gives whether the file was found damaged.
  bool look_up_everything(const std::set<std::string>& keys) {
    bool damaged = false;
    for (const std::string& key : keys) {
      std::string record = padded(key, kind.length);
      const std::string status = send("00005", record);
      if (status == "0000002") {
        damaged = true;
        continue;
      }
      const auto found = current.find(key);
      EXPECT_EQ(status, found == current.end() ? "0000004" : "0000000") << key;
      if (found != current.end()) {
        EXPECT_EQ(record, found->second);
      }
    }
    return damaged;
  }

  // A damaged file fails every reader, and the conversion over it changes nothing.
  bool expect_right_or_refused(const std::string& grafted, const std::set<std::string>& keys) {
    restart_host();
    write_file(path, grafted);
    const std::string converted_before = read_file(converted_path);
    const bool lookups_failed = look_up_everything(keys);
    restart_host();

    const CommandResult dumped = kuva_host({"dump", root, kind.routine});
    const bool damaged = dumped.exit_code != 0;
    if (damaged) {
      EXPECT_EQ(dumped.exit_code, 1);
      EXPECT_THAT(dumped.err, HasSubstr("damaged"));
      const CommandResult run = kuva_host({"call", root, kind.program, "entity_code=0001"});
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      EXPECT_EQ(read_file(converted_path), converted_before) << kind.converted << " changed";
    } else {
      EXPECT_EQ(dumped.out, expected_dump()) << "an older record was given as current";
      EXPECT_FALSE(lookups_failed) << "a look-up found damage that a dump did not";
    }
    return damaged;
  }

  std::set<std::string> keys() const {
    std::set<std::string> all;
    for (const auto& [key, record] : current) all.insert(key);
    return all;
  }

  const Kind& kind;
  std::map<std::string, std::string> current;  // by key 0
  fs::path path;
  fs::path converted_path;
};

class LostWrite : public Grafts,
                  public testing::WithParamInterface<std::tuple<std::size_t, Change>> {
 protected:
  LostWrite() : Grafts(kKinds[std::get<0>(GetParam())]) {}

  void SetUp() override {
    for (const auto& [routine, records] : kind.other_files) load(routine, records);
    const Strings records = loaded(kind);
    load(kind.routine, records);
    for (const std::string& record : records) current[key_0(record)] = record;
    restart_host();
  }

  const Change change = std::get<1>(GetParam());
};

TEST_P(LostWrite, NoPageOfAnOlderCopyIsTakenForACurrentOne) {
  std::set<std::string> keys = this->keys();
  const std::string older = read_file(path);
  int changed = 0;
  for (const auto& [key, record] : std::map{current}) {
    if (changed++ % 3 == 0) apply(record, change);
  }
  keys.merge(this->keys());
  restart_host();
  const std::string now = read_file(path);

  int refused = 0;
  std::set<char> page_types;
  for (std::size_t page = 0; page < page_count(now, older); ++page) {
    if (!page_differs(now, older, page)) continue;
    SCOPED_TRACE("page " + std::to_string(page) + " of the older copy");
    page_types.insert(page_type(older, page));
    std::string grafted = now;
    grafted.replace(page * kPage, kPage, older, page * kPage, kPage);
    refused += expect_right_or_refused(grafted, keys) ? 1 : 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(page_types.contains('\x0a') || page_types.contains('\x0d')) << "no leaf page";
  EXPECT_TRUE(page_types.contains('\x02') || page_types.contains('\x05')) << "no interior page";
}

class LostCommit : public LostWrite {};

// All that one delete wrote comes back, but for the layout, which holds the digest.
TEST_P(LostCommit, ButForItsLayoutIsRefused) {
  const std::string before = read_file(path);
  const std::string gone = current.begin()->second;
  apply(gone, Change::erase);
  restart_host();
  const std::string after = read_file(path);

  const std::string grafted = lost_commit(path, before, after);
  EXPECT_TRUE(expect_right_or_refused(grafted, {key_0(gone)})) << "the deleted record came back";
}

std::string test_name(const testing::TestParamInfo<LostWrite::ParamType>& info) {
  return std::string{kKinds[std::get<0>(info.param)].routine} + name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfFile, LostWrite,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kKinds)),
                                          testing::Values(Change::outside_keys, Change::in_a_key,
                                                          Change::erase)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(EveryKindOfFile, LostCommit,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(kKinds)),
                                          testing::Values(Change::erase)),
                         test_name);

class Digest : public Installation {
 protected:
  // Ten of each entity, in a host started afresh.
  void load_ten_equivalences() {
    Strings loaded;
    for (const char* entity : kEntities) {
      for (int i = 0; i < 10; ++i) loaded.push_back(equivalence(entity, i));
    }
    load("FMVTA130", loaded);
    restart_host();
  }

  // Three of each entity, and their equivalences.
  void load_three_budget_items() {
    Strings budget;
    Strings equivalences;
    for (const char* entity : kEntities) {
      for (int i = 0; i < 3; ++i) {
        budget.push_back(kKinds[1].record(entity, i));
        equivalences.push_back(equivalence(entity, i));
      }
    }
    load("FBGTA05", budget);
    load("FMVTA130", equivalences);
    restart_host();
  }
};

// Each commit adds its changes to the digest as the last writer left it, not as it first read it.
TEST_F(Digest, TwoProcessesWritingOneFileInTurnsLoseNoChangeOfTheOther) {
  const Kind& equivalences = kKinds[2];
  load_ten_equivalences();

  // This process rewrites entity 0001's records, the other deletes entity 0002's.
  const auto take_turn = [&](std::string_view entity, int i) {
    std::string record = equivalence(entity, i);
    if (send_to(equivalences, *common, "00005", record) != "0000000") return false;
    if (entity == "0002") return send_to(equivalences, *common, "00004", record) == "0000000";
    record.replace(64, 20, padded("TURNO" + number(i), 20));
    return send_to(equivalences, *common, "00003", record) == "0000000";
  };
  // Both have read the file before either writes.
  OtherProcess::Steps theirs{[&] {
    std::string first = equivalence("0002", 9);
    return send_to(equivalences, *common, "00005", first) == "0000000";
  }};
  for (int i = 0; i < 5; ++i) theirs.emplace_back([&take_turn, i] { return take_turn("0002", i); });
  OtherProcess other{theirs};
  std::string first = equivalence("0001", 9);
  EXPECT_EQ(send_to(equivalences, *common, "00005", first), "0000000");
  bool in_turn = other.take_turn();
  for (int i = 0; in_turn && i < 5; ++i) in_turn = take_turn("0001", i) && other.take_turn();
  EXPECT_TRUE(in_turn);
  EXPECT_TRUE(other.finished());

  restart_host();
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    std::string record = equivalence("0001", i);
    if (i < 5) record.replace(64, 20, padded("TURNO" + number(i), 20));
    expected += record;
  }
  for (int i = 5; i < 10; ++i) expected += equivalence("0002", i);
  const CommandResult dumped = kuva_host({"dump", root, "FMVTA130"});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, expected);
}

// The check reads the rows and the digest in one snapshot, so that another process's commit
// between the two is no damage.
TEST_F(Digest, ACommitInTheMiddleOfACheckIsNoDamage) {
  const Kind& equivalences = kKinds[2];
  load_ten_equivalences();
  OtherProcess other{{[&] {
    std::string record = equivalence("0002", 4);
    if (send_to(equivalences, *common, "00005", record) != "0000000") return false;
    record.replace(64, 20, padded("ENTRE", 20));
    return send_to(equivalences, *common, "00003", record) == "0000000";
  }}};

  host::SharedFile file;
  ASSERT_EQ(host::current_host().store.open(path_of(host_path("FMVTA130")), file), Status::ok);
  int checks = 0;
  file->during_check = [&](host::KeyedFile::Moment moment) {
    if (moment == host::KeyedFile::Moment::rows_read && checks++ == 0) {
      EXPECT_TRUE(other.take_turn());
    }
  };
  std::string record = equivalence("0001", 3);
  EXPECT_EQ(send_to(equivalences, *common, "00005", record), "0000000");
  EXPECT_EQ(record, equivalence("0001", 3));
  EXPECT_EQ(checks, 1) << "the routine did not check the file that the test watches";
  EXPECT_TRUE(other.finished());
  file.reset();
  restart_host();

  std::string expected;
  for (int i = 0; i < 10; ++i) expected += equivalence("0001", i);
  for (int i = 0; i < 10; ++i) {
    std::string one = equivalence("0002", i);
    if (i == 4) one.replace(64, 20, padded("ENTRE", 20));
    expected += one;
  }
  const CommandResult dumped = kuva_host({"dump", root, "FMVTA130"});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, expected);
}

// A file's checksums and digest, written out: if they were computed otherwise, every file already
// written would read as damaged.
TEST_F(Digest, WhatAFileStoresBesideItsRecordsIsAsItWas) {
  const fs::path path = path_of(host_path("FMVTA130"));
  const char* kStored =
      "SELECT checksum, digest FROM layout3 UNION ALL SELECT serial, checksum FROM records3";
  load("FMVTA130", {equivalence("0001", 7)});
  restart_host();
  // With one row, the digest is that row's share.
  EXPECT_THAT(numbers(path, kStored),
              testing::ElementsAre(139252440, 7875590304993274420, 1, 1856417382));
  load("FMVTA130", {equivalence("0002", 7)});
  restart_host();
  EXPECT_THAT(numbers(path, kStored),
              testing::ElementsAre(139252440, 7690315422041910027, 1, 1856417382, 2, 1778211790));
}

// Each byte value in each place of a record, in a file whose record ends in a part of a word and
// one whose record is words only, and a file with a key that allows duplicates.
TEST_F(Digest, EveryByteValueInEveryPlaceOfARecordIsHashedAsItWas) {
  const struct {
    const char* routine;
    std::size_t length;
    std::vector<std::int64_t> stored;  // the sum of the rows' checksums, and the digest
  } kFiles[] = {
      {"FLDGA21", 54, {268306940977, -8861111124852001595}},
      {"FMVTA130", 84, {278066492759, -3396710288674211394}},
  };
  for (const auto& [routine, length, stored] : kFiles) {
    SCOPED_TRACE(routine);
    Strings records;
    for (int first = 0; first < 256; ++first) {
      std::string record(length, '\0');
      for (std::size_t at = 0; at < length; ++at) {
        record[at] = static_cast<char>(static_cast<std::size_t>(first) + at);
      }
      records.push_back(record);
    }
    load(routine, records);
    restart_host();
    const fs::path path = path_of(host_path(routine));
    EXPECT_EQ(numbers(path, "SELECT (SELECT sum(checksum) FROM records3), digest FROM layout3"),
              stored);
  }
}

fs::path earlier_file(Earlier form, const Kind& kind) {
  return earlier_folder(form) / (std::string{kind.routine} + ".DAT");
}

// Its first write converts every third account of entity 0001: the conversion does, for a module
// file, and the routine, for the equivalences, which no conversion writes.
class EarlierBuild : public Grafts,
                     public testing::WithParamInterface<std::tuple<Earlier, std::size_t>> {
 protected:
  EarlierBuild() : Grafts(kKinds[std::get<1>(GetParam())]) {}

  bool is_module_file() const { return kind.converted == std::string_view{kind.routine}; }

  void SetUp() override {
    Strings equivalences;
    for (const char* entity : kEntities) {
      for (int i = 0; i < kPerEntity; i += 3) equivalences.push_back(equivalence(entity, i));
    }
    if (is_module_file()) load("FMVTA130", equivalences);
    for (const auto& [routine, records] : kind.other_files) {
      if (routine != "FMVTA130") load(routine, records);
    }
    restart_host();
    fs::copy_file(earlier_file(std::get<0>(GetParam()), kind), path);
    for (const std::string& record : loaded(kind)) current[key_0(record)] = record;
  }

  void write_first() {
    if (!is_module_file()) {
      for (int i = 0; i < kPerEntity; i += 3) apply(kind.record("0001", i), Change::outside_keys);
      restart_host();
      return;
    }
    const CommandResult run = kuva_host({"call", root, kind.program, "entity_code=0001"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (int i = 0; i < kPerEntity; i += 3) {
      std::string record = kind.record("0001", i);
      current.erase(key_0(record));
      record.replace(kind.account.offset, kind.account.length, padded("2101." + number(i), 30));
      current[key_0(record)] = record;
    }
  }
};

// The first write gives the file this build's form, in a commit of its own. An older copy of its
// first page, which tells whether the layout holds a digest, or of the layout's, alone or with any
// other page, must not bring back the records as they were.
TEST_P(EarlierBuild, NoOlderPageOfTheFileItsFirstWriteChangedPassesForACurrentOne) {
  const std::string older = read_file(path);
  write_first();
  const std::string now = read_file(path);
  const CommandResult dumped = kuva_host({"dump", root, kind.routine});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  ASSERT_EQ(dumped.out, expected_dump());

  std::vector<std::size_t> changed;
  for (std::size_t page = 0; page < page_count(now, older); ++page) {
    if (page_differs(now, older, page)) changed.push_back(page);
  }
  const std::size_t layout = layout_page(path);
  std::vector<std::vector<std::size_t>> told;  // the first page's and the layout's, if changed
  for (const std::vector<std::size_t>& pages :
       {std::vector<std::size_t>{0}, std::vector<std::size_t>{layout},
        std::vector<std::size_t>{0, layout}}) {
    if (std::ranges::all_of(pages, [&](std::size_t page) {
          return std::ranges::find(changed, page) != changed.end();
        })) {
      told.push_back(pages);
    }
  }
  ASSERT_FALSE(told.empty()) << "the first write changed neither the first page nor the layout's";
  if (std::get<0>(GetParam()) == Earlier::without_digest) {
    ASSERT_EQ(told.size(), 3U);
  }

  std::set<char> page_types;
  const auto graft = [&](std::vector<std::size_t> pages) {
    std::string grafted = now;
    std::string trace = "pages";
    for (const std::size_t page : pages) {
      grafted.replace(page * kPage, kPage, older, page * kPage, kPage);
      trace += " " + std::to_string(page);
    }
    SCOPED_TRACE(trace + " of the older copy");
    page_types.insert(page_type(older, pages.back()));
    // Every such graft mixes two forms, but the first page alone of a file that kept a digest: the
    // old names of its tables then tell a form whose rows and digest are the current ones.
    const bool refused = expect_right_or_refused(grafted, keys());
    if (pages != std::vector<std::size_t>{0} ||
        std::get<0>(GetParam()) == Earlier::without_digest) {
      EXPECT_TRUE(refused) << "an older page went unseen";
    }
  };
  for (const auto& pages : told) {
    graft(pages);
    for (const std::size_t page : changed) {
      if (page == 0 || page == layout) continue;
      auto with_page = pages;
      with_page.push_back(page);
      graft(with_page);
      if (HasFailure()) return;
    }
  }
  EXPECT_TRUE(page_types.contains('\x0a') || page_types.contains('\x0d')) << "no leaf page";
  EXPECT_TRUE(page_types.contains('\x02') || page_types.contains('\x05')) << "no interior page";
}

enum class Fault { none, index_entry_lost, record_changed, digest_disagrees };

// An earlier build's audit trail of 12 records, a row to a page, with the fault planted.
std::string with_fault(std::string trail, Earlier form, Fault fault) {
  EXPECT_EQ(page_type(trail, 3), '\x0a');
  EXPECT_EQ(page_type(trail, 4), '\x0d');
  // The last entry of the key's index, on its only page, is dropped: the rows are all there.
  if (fault == Fault::index_entry_lost) --trail[3 * kPage + 4];
  // The last byte of a page of rows is a record's.
  if (fault == Fault::record_changed) ++trail[5 * kPage - 1];
  if (fault == Fault::digest_disagrees) {
    const std::size_t at =
        trail.find(form == Earlier::with_digest ? "\x70\x44\xd4\xa1\x2b\xb5\x55\x31"
                                                : "\x37\x72\xa0\x04\x06\x22\xfc\xf0");  // as stored
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) ++trail[at + 7];
  }
  return trail;
}

// The audit trail is written without the check before each insert, so the commit that gives it
// this build's form checks it whole first: its pages, its rows, and the digest if it keeps one.
TEST_F(Digest, AnEarlierAuditTrailIsCheckedWholeBeforeItTakesThisBuildsForm) {
  const fs::path path = path_of(R"(C:\KUVA\SISTEMAS\AUDIT.DAT)");
  Strings budget;
  Strings equivalences;
  for (int i = 0; i < 12; ++i) {
    budget.push_back(kKinds[1].record("0001", i));
    equivalences.push_back(equivalence("0001", i));
  }
  load("FBGTA05", budget);
  load("FMVTA130", equivalences);
  restart_host();
  const std::string budget_before = read_file(path_of(host_path("FBGTA05")));

  const struct {
    Earlier form;
    Fault fault;
    const char* name;
  } kCases[] = {
      {Earlier::without_digest, Fault::index_entry_lost, "no digest, an index entry lost"},
      {Earlier::without_digest, Fault::record_changed, "no digest, a record changed"},
      {Earlier::without_digest, Fault::none, "no digest, sound"},
      {Earlier::with_digest, Fault::index_entry_lost, "a digest, an index entry lost"},
      {Earlier::with_digest, Fault::digest_disagrees, "a digest that its rows do not give"},
      {Earlier::with_digest, Fault::none, "a digest, sound"},
      {Earlier::with_checksums, Fault::index_entry_lost, "checksums, an index entry lost"},
      {Earlier::with_checksums, Fault::record_changed, "checksums, a record changed"},
      {Earlier::with_checksums, Fault::digest_disagrees, "checksums, a digest that disagrees"},
      {Earlier::with_checksums, Fault::none, "checksums, sound"},
  };
  for (const auto& [form, fault, name] : kCases) {
    SCOPED_TRACE(name);
    write_file(path_of(host_path("FBGTA05")), budget_before);
    const std::string earlier = read_file(earlier_folder(form) / "AUDIT.DAT");
    const std::string trail = with_fault(earlier, form, fault);
    ASSERT_FALSE(HasFailure());
    write_file(path, trail);
    const CommandResult before = kuva_host({"dump", root, "AUDIT"});
    EXPECT_EQ(before.exit_code, fault == Fault::none ? 0 : 1) << before.err;

    const CommandResult run = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
    const CommandResult after = kuva_host({"dump", root, "AUDIT"});
    if (fault != Fault::none) {
      EXPECT_TRUE(read_file(path) == trail) << "the damaged trail took this build's form";
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.out + run.err, HasSubstr("INTEGRA1"));
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(after.exit_code, 0) << after.err;
    // The earlier records, and one for each converted record.
    ASSERT_EQ(before.out.size(), 12 * sizeof(AuditRecord));
    EXPECT_EQ(after.out.size(), 24 * sizeof(AuditRecord));
    for (std::size_t at = 0; at < before.out.size(); at += sizeof(AuditRecord)) {
      EXPECT_NE(after.out.find(before.out.substr(at, sizeof(AuditRecord))), std::string::npos);
    }
    EXPECT_THAT(numbers(path, "SELECT checksum FROM layout3"), testing::ElementsAre(33816026));

    // A file with a row per page, and an index of its own: the first page, the layout's, or both,
    // of the earlier copy, with any other page that changed, is refused.
    const std::string now = read_file(path);
    const std::size_t layout = layout_page(path);
    std::set<char> page_types;
    for (std::size_t page = 0; page < page_count(now, earlier); ++page) {
      if (page == 0 || page == layout || !page_differs(now, earlier, page)) continue;
      page_types.insert(page_type(earlier, page));
      for (const std::vector<std::size_t>& pages :
           {std::vector<std::size_t>{0, page}, std::vector<std::size_t>{layout, page},
            std::vector<std::size_t>{0, layout, page}}) {
        std::string grafted = now;
        std::string trace = "pages";
        for (const std::size_t one : pages) {
          grafted.replace(one * kPage, kPage, earlier, one * kPage, kPage);
          trace += " " + std::to_string(one);
        }
        write_file(path, grafted);
        SCOPED_TRACE(trace + " of the earlier copy");
        const CommandResult dumped = kuva_host({"dump", root, "AUDIT"});
        EXPECT_EQ(dumped.exit_code, 1) << "an older page went unseen";
      }
    }
    // Interior and leaf pages of the rows, and the index's. A trail that had this build's
    // checksums keeps its leaves of rows: only new rows are written.
    const std::set<char> expected = form == Earlier::with_checksums
                                        ? std::set<char>{'\x05', '\x0a'}
                                        : std::set<char>{'\x05', '\x0a', '\x0d'};
    EXPECT_EQ(page_types, expected);
  }
}

// The commit that would give a damaged earlier audit trail this build's form ends its transaction:
// a direct caller that met the damage keeps no lock on the trail, so that another process meets
// the damage too, and does not wait.
TEST_F(Digest, AFormCommitThatFindsDamageLeavesNoTransactionOpen) {
  load_three_budget_items();
  const std::string earlier = read_file(earlier_folder(Earlier::with_digest) / "AUDIT.DAT");
  write_file(path_of(R"(C:\KUVA\SISTEMAS\AUDIT.DAT)"),
             with_fault(earlier, Earlier::with_digest, Fault::index_entry_lost));

  convert(FMVTR91);  // entity 0001's, in this process, which keeps the trail open
  EXPECT_THAT(reports, testing::Contains("INTEGRA1 2 2"));
  const CommandResult other = kuva_host({"call", root, "FMVTR91", "entity_code=0002"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_THAT(other.out + other.err, HasSubstr("INTEGRA1, operation 2, status 2:"));
  EXPECT_THAT(other.out + other.err, testing::Not(HasSubstr("status 84")));
}

// A read that the disk fails once in the check of the commit that gives an earlier audit trail
// this build's form fails that write alone. The trail is not taken for damaged: the next run of
// the same process writes it.
TEST_F(Digest, AReadThatFailsOnceInTheFormCommitOfTheAuditTrailIsNoDamage) {
  using Failure = FailingDisk::Failure;
  load_three_budget_items();
  const fs::path trail = path_of(R"(C:\KUVA\SISTEMAS\AUDIT.DAT)");
  const fs::path budget_file = path_of(host_path("FBGTA05"));
  const std::string budget_before = read_file(budget_file);
  FailingDisk disk;
  for (const Earlier form : kEveryEarlierBuild) {
    int failed = 0;
    for (int each = 0;; ++each) {
      const int read = each / 2 + 1;
      const Failure how = each % 2 == 0 ? Failure::error : Failure::nothing_read;
      SCOPED_TRACE(earlier_folder(form).filename().string() + ", read " + std::to_string(read) +
                   (how == Failure::error ? " fails" : " gives nothing"));
      disk.fail_reads("", 0, 0);
      restart_host();
      for (const char* beside : {"-wal", "-shm"}) fs::remove(trail.string() + beside);
      fs::copy_file(earlier_folder(form) / "AUDIT.DAT", trail,
                    fs::copy_options::overwrite_existing);
      write_file(budget_file, budget_before);
      disk.fail_reads("AUDIT.DAT", read, 1, how);
      testing::internal::CaptureStderr();
      common->entity_code = "0001";
      convert(FMVTR91);
      const std::string said = testing::internal::GetCapturedStderr();
      if (disk.reads() < read) break;  // the run read the trail less often
      disk.fail_reads("", 0, 0);
      if (!reports.empty()) {
        ++failed;
        EXPECT_THAT(said, testing::AnyOf(HasSubstr("AUDIT.DAT: a page could not be read"),
                                         HasSubstr("AUDIT.DAT: disk I/O error")));
      }
      reports.clear();
      common->entity_code = "0002";
      convert(FMVTR91);
      EXPECT_THAT(reports, testing::IsEmpty()) << "a failed read was kept as damage";
      reports.clear();
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
  }
  common->entity_code = "0001";
}

std::string earlier_name(const testing::TestParamInfo<EarlierBuild::ParamType>& info) {
  const Earlier form = std::get<0>(info.param);
  return std::string{kKinds[std::get<1>(info.param)].routine} +
         (form == Earlier::without_digest ? "WithoutADigest"
          : form == Earlier::with_digest  ? "WithADigest"
                                          : "WithThisBuildsChecksums");
}

class EarlierBuildByItsRoutine : public EarlierBuild {};

TEST_P(EarlierBuildByItsRoutine, AFileOfAnEarlierBuildWorksAndTakesThisBuildsFormAtItsFirstWrite) {
  const Strings records = loaded(kind);
  CommandResult dumped = kuva_host({"dump", root, kind.routine});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, std::accumulate(records.begin(), records.end(), std::string{}));

  // The layout's checksum and the tables' names tell the form. A refused first write gives the
  // form all the same, since it comes in a commit of its own.
  EXPECT_THAT(numbers(path, "SELECT checksum FROM layout"),
              testing::ElementsAre(
                  std::get<0>(GetParam()) == Earlier::with_checksums ? 1499089391 : 1668237769));
  std::string record = records[0];
  EXPECT_EQ(send_to(kind, *common, "00002", record), "0000005");
  // The log held every page of the file for a moment, and no longer does.
  EXPECT_LT(fs::file_size(path.string() + "-wal"), fs::file_size(path) / 4);
  restart_host();
  EXPECT_THAT(numbers(path, "SELECT checksum FROM layout3"), testing::ElementsAre(1499089391));

  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  EXPECT_EQ(record, records[0]);
  std::string added = kind.record("0001", kPerEntity);
  EXPECT_EQ(send_to(kind, *common, "00002", added), "0000000");
  record = records[1];
  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  record.replace(34, 20, padded("NUEVO", 20));
  EXPECT_EQ(send_to(kind, *common, "00003", record), "0000000");
  record = records[2];
  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  EXPECT_EQ(send_to(kind, *common, "00004", record), "0000000");
  restart_host();

  std::string expected = records[0] + record_of(54, {{0, "0001"}, {4, "11011001"}, {34, "NUEVO"}});
  for (std::size_t i = 3; i < 150; ++i) expected += records[i];
  expected += added;
  for (std::size_t i = 150; i < 300; ++i) expected += records[i];
  dumped = kuva_host({"dump", root, "FLDGA21"});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, expected);

  // A lost commit of this build's form is found, like any other.
  const std::string before = read_file(path);
  record = records[3];
  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  EXPECT_EQ(send_to(kind, *common, "00004", record), "0000000");
  restart_host();
  write_file(path, lost_commit(path, before, read_file(path)));
  dumped = kuva_host({"dump", root, "FLDGA21"});
  EXPECT_EQ(dumped.exit_code, 1) << "a lost commit went unseen";
}

// Files whose form commit rewrites every row.
class EarlierChecksums : public EarlierBuild {};

// A full disk stops the commit that gives the form. The next write, when there is room again,
// gives it, and makes its change.
TEST_P(EarlierChecksums, AWriteAfterAFullDiskStoppedTheFormGivesItThen) {
  const Strings records = loaded(kind);
  const std::string added = padded("0003", 54);
  write_file(folder / "added", added);
  // The write that comes next is this process's, or another's, which the failed write must not
  // have left waiting for a transaction that is still open.
  for (const bool another_writes_first : {false, true}) {
    SCOPED_TRACE(another_writes_first ? "another process writes first" : "this one writes again");
    restart_host();
    fs::copy_file(earlier_file(std::get<0>(GetParam()), kind), path,
                  fs::copy_options::overwrite_existing);
    std::string record = records[0];
    EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
    record.replace(34, 20, padded("NUEVO", 20));

    // Past this length no file grows: the log can hold three pages, not the whole file.
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const rlimit full{3 * (kPage + 24) + 32, unlimited.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const std::string refused = send_to(kind, *common, "00003", record);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(refused, "0000002");

    if (another_writes_first) {
      const CommandResult loaded = kuva_host({"load", root, kind.routine, folder / "added"});
      EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
    }
    EXPECT_EQ(send_to(kind, *common, "00003", record), "0000000");
    restart_host();
    EXPECT_THAT(numbers(path, "SELECT checksum FROM layout3"), testing::ElementsAre(1499089391));
    std::string expected = record;
    for (std::size_t i = 1; i < 300; ++i) expected += records[i];
    if (another_writes_first) expected += added;
    const CommandResult dumped = kuva_host({"dump", root, "FLDGA21"});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, expected);
  }
}

// What the build before this one does at its first write to a file of the first form, in a commit
// of its own: new checksums for the layout and every row, and a digest, under the same names.
void give_the_second_form(const fs::path& path) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  const auto second = [](sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    sqlite3_result_int64(context, host::checksum({bytes, size}, host::Form::second));
  };
  sqlite3_create_function(database, "second", 1, SQLITE_UTF8, nullptr, second, nullptr, nullptr);
  EXPECT_EQ(sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_exec(database, "ALTER TABLE layout ADD COLUMN digest", nullptr, nullptr, nullptr);
  std::uint64_t digest = 0;
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(database, "SELECT serial, record FROM records", -1, &rows, nullptr);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, 1));
    digest ^= host::share_of(sqlite3_column_int64(rows, 0),
                             {bytes, static_cast<std::size_t>(sqlite3_column_bytes(rows, 1))});
  }
  sqlite3_finalize(rows);
  const std::string sql =
      "UPDATE records SET checksum = second(record);"
      "UPDATE layout SET checksum = second(file_spec), digest = " +
      std::to_string(static_cast<std::int64_t>(digest)) + "; COMMIT";
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(database);
  sqlite3_close(database);
}

// Files of the first form, each of its kinds: one key, and two with duplicates.
class SecondFormBeside : public EarlierBuild {};

// This process has checked the file in the first form, and the build before this one gives it
// that build's: the checksum of every row changes under this process's reads, which go on.
TEST_P(SecondFormBeside, AReaderGoesOnWhenTheBuildBeforeThisOneGivesTheFileItsForm) {
  const Strings records = loaded(kind);
  std::string record = records[0];
  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  const auto first_form = numbers(path, "SELECT checksum FROM layout");
  give_the_second_form(path);
  EXPECT_NE(numbers(path, "SELECT checksum FROM layout"), first_form);

  EXPECT_EQ(send_to(kind, *common, "00006", record), "0000000");
  EXPECT_EQ(record, records[1]);
  record = records[200];
  EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
  EXPECT_EQ(record, records[200]);
  record.replace(kind.outside_keys.offset, kind.outside_keys.length,
                 padded("NUEVO", kind.outside_keys.length));
  EXPECT_EQ(send_to(kind, *common, "00003", record), "0000000");
  restart_host();

  std::string expected;
  for (std::size_t i = 0; i < 300; ++i) expected += i == 200 ? record : records[i];
  const CommandResult dumped = kuva_host({"dump", root, kind.routine});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(dumped.out, expected);
}

// This process has checked the file in the earlier form, and another gives it this build's. Then
// this one's first write, or its first read, must see the new form.
TEST_P(EarlierBuildByItsRoutine, AReaderOfTheEarlierFormGoesOnWhenAnotherProcessChangesIt) {
  const Strings records = loaded(kind);
  // The other process writes once this one has opened the file, or has read from it, or in this
  // one's open, once it has read the tables' names, or in this one's first check, once the check
  // has begun or once it has read the rows.
  using Moment = host::KeyedFile::Moment;
  const struct {
    const char* name;
    bool reads_first;
    bool in_open;
    std::optional<Moment> in_check;
    bool writes_first;
  } cases[] = {
      {"opened, then a read", false, false, {}, false},
      {"read, then a read", true, false, {}, false},
      {"read, then a write", true, false, {}, true},
      {"in the open, its names read, then a read", false, true, {}, false},
      {"in the open, its names read, then a write", false, true, {}, true},
      {"in the check of a read, once begun", false, false, Moment::check_begun, false},
      {"in the check of a write, once begun", false, false, Moment::check_begun, true},
      {"in the check of a read, its rows read", false, false, Moment::rows_read, false},
      {"in the check of a write, its rows read", false, false, Moment::rows_read, true},
  };
  for (const auto& [name, reads_first, in_open, in_check, writes_first] : cases) {
    SCOPED_TRACE(name);
    restart_host();
    fs::copy_file(earlier_file(std::get<0>(GetParam()), kind), path,
                  fs::copy_options::overwrite_existing);
    OtherProcess other{{[&] {
      std::string record = records[5];
      if (send_to(kind, *common, "00005", record) != "0000000") return false;
      record.replace(34, 20, padded("OTRO", 20));
      return send_to(kind, *common, "00003", record) == "0000000";
    }}};
    std::string record = records[0];
    host::SharedFile file;
    host::Store& store = host::current_host().store;
    if (in_open) store.while_opening = [&other] { EXPECT_TRUE(other.take_turn()); };
    if (reads_first) {
      EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
    } else {
      ASSERT_EQ(store.open(path, file), Status::ok);
    }
    store.while_opening = nullptr;
    if (in_check) {
      file->during_check = [&other, at = *in_check](Moment now) {
        EXPECT_TRUE(now != at || other.take_turn());
      };
    } else if (!in_open) {
      EXPECT_TRUE(other.take_turn());
    }

    std::string expected = records[0];
    if (writes_first) {
      if (!reads_first) {
        EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
      }
      record.replace(34, 20, padded("NUEVO", 20));
      EXPECT_EQ(send_to(kind, *common, "00003", record), "0000000");
      expected = record_of(54, {{0, "0001"}, {4, "11011000"}, {34, "NUEVO"}});
    } else {
      record = records[1];
      EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
      EXPECT_EQ(record, records[1]);
    }
    EXPECT_TRUE(other.finished());
    file.reset();
    restart_host();
    for (std::size_t i = 1; i < 5; ++i) expected += records[i];
    expected += record_of(54, {{0, "0001"}, {4, "11011005"}, {34, "OTRO"}});
    for (std::size_t i = 6; i < 300; ++i) expected += records[i];
    const CommandResult dumped = kuva_host({"dump", root, "FLDGA21"});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, expected);
  }
}

// The first write to a file of an earlier form empties the log after the form commit. A read of
// the log that fails there, with an error or with nothing read, fails that write alone, and says
// so: it is no damage, and the write that follows makes its change.
TEST_P(EarlierBuildByItsRoutine, AReadOfTheLogThatFailsAfterTheFormCommitIsNoDamage) {
  using Failure = FailingDisk::Failure;
  const Strings records = loaded(kind);
  std::string changed = records[0];
  changed.replace(34, 20, padded("NUEVO", 20));
  std::string expected = changed;
  for (std::size_t i = 1; i < 300; ++i) expected += records[i];
  FailingDisk disk;
  int failed = 0;
  for (int each = 0;; ++each) {
    const int read = each / 2 + 1;
    const Failure how = each % 2 == 0 ? Failure::error : Failure::nothing_read;
    SCOPED_TRACE("read " + std::to_string(read) +
                 (how == Failure::error ? " fails" : " gives nothing"));
    restart_host();
    for (const char* beside : {"-wal", "-shm"}) fs::remove(path.string() + beside);
    fs::copy_file(earlier_file(std::get<0>(GetParam()), kind), path,
                  fs::copy_options::overwrite_existing);
    disk.fail_reads("FLDGA21.DAT-wal", read, 1, how);
    std::string record = records[0];
    ASSERT_EQ(send_to(kind, *common, "00005", record), "0000000");
    record = changed;
    testing::internal::CaptureStderr();
    const std::string first = send_to(kind, *common, "00003", record);
    const std::string said = testing::internal::GetCapturedStderr();
    if (disk.reads() < read) break;  // the write read the log less often
    if (first != "0000000") {
      ++failed;
      EXPECT_EQ(first, "0000002");
      EXPECT_THAT(said, testing::AnyOf(HasSubstr("a page could not be read from the disk"),
                                       HasSubstr("disk I/O error")));
      EXPECT_EQ(send_to(kind, *common, "00003", record), "0000000");
    }
    restart_host();
    const CommandResult dumped = kuva_host({"dump", root, "FLDGA21"});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, expected);
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
}

class FailedSync : public Installation {};

// After a sync that failed, the kernel may drop the pages that it was to write: the last commits
// can be gone with no power loss. The sync of a file's close, which copies its log into it, is
// made while the run can still fail, and its failure fails the run and says so: in a re-keying
// run as kuva-host bundles it, in a caller whose every write is committed, and where the file is
// let go in the middle of the run, as the ninth that no call uses.
TEST_F(FailedSync, ASyncThatFailsWhenTheFileIsLetGoFailsTheRunAndSaysSo) {
  enum class Run { bundled, each_write_committed, let_go_midway };
  const Kind& kind = kKinds[0];
  const std::string rekeyed = record_of(54, {{0, "0001"}, {4, "2101.1000"}, {34, "SALDO1000"}});
  std::string changed = kind.record("0001", 7);
  changed.replace(34, 20, padded("NUEVO", 20));
  FailingDisk disk;
  for (const Run run : {Run::bundled, Run::each_write_committed, Run::let_go_midway}) {
    int failed = 0;
    for (int sync = 1;; ++sync) {
      SCOPED_TRACE("run " + std::to_string(static_cast<int>(run)) + ", sync " +
                   std::to_string(sync) + " fails");
      disk.fail_syncs("", 0, 0);
      start_afresh();
      Strings records = loaded(kind);
      load(kind.routine, records);
      for (const auto& [routine, others] : kind.other_files) load(routine, others);
      restart_host();
      disk.fail_syncs("FLDGA21.DAT", sync);

      host::Host& host = host::current_host();
      testing::internal::CaptureStderr();
      if (run == Run::bundled) {
        host.bundle_writes();
        convert(FMVTR90);
        records.erase(records.begin());
        records.insert(records.begin() + kPerEntity - 1, rekeyed);
      } else {
        std::string record = kind.record("0001", 7);
        EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
        EXPECT_EQ(send_to(kind, *common, "00003", changed), "0000000");
        records[7] = changed;
      }
      if (run == Run::let_go_midway) {
        std::string record = changed;
        send_to(kind, *common, "00001", record);  // a close, which answers no status
        const auto layout = host::Layout::with_one_key(10, {1, 4}, Duplicates::no);
        for (int i = 0; i < 8; ++i) {
          const fs::path other = path_of(R"(C:\KUVA\DATOS\OTHER)" + std::to_string(i) + ".DAT");
          host::SharedFile file;
          EXPECT_EQ(host.store.create(other, layout, false), Status::ok);
          EXPECT_EQ(host.store.open(other, file), Status::ok);
        }
        EXPECT_EQ(host.runtime.failed(), disk.syncs() >= sync) << "not told before the end";
      }
      host.finish();  // as the run unit's end, and kuva-host, make it
      const std::string said = testing::internal::GetCapturedStderr();
      if (disk.syncs() < sync) break;  // the run synced less often
      ++failed;
      EXPECT_TRUE(host.runtime.failed());
      EXPECT_THAT(said, testing::EndsWith("C/KUVA/DATOS/FLDGA21.DAT: disk I/O error; the last "
                                          "writes may not be on the disk\n"));
      disk.fail_syncs("", 0, 0);
      restart_host();
      EXPECT_EQ(dump(kind.routine), records) << "this disk loses nothing";
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
  }
}

// A reader whose snapshot began on a log that was copied whole, as a dump of a quiet file does,
// holds back every frame written after it: the write back copies none, and a sync of the file
// syncs none of them. So the log itself is synced, and a failure there fails the run and says so.
TEST_F(FailedSync, ASyncOfTheLogThatAReaderHoldsBackFailsTheRunAndSaysSo) {
  const Kind& kind = kKinds[0];
  std::string changed = kind.record("0001", 7);
  changed.replace(34, 20, padded("NUEVO", 20));
  FailingDisk disk;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the sync fails" : "the sync succeeds");
    disk.fail_syncs("", 0, 0);
    start_afresh();
    Strings records = loaded(kind);
    load(kind.routine, records);
    restart_host();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path_of(R"(C:\KUVA\DATOS\FLDGA21.DAT)").c_str(), &reader), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(reader, "PRAGMA wal_checkpoint(TRUNCATE); BEGIN; SELECT * FROM sqlite_master",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);

    host::Host& host = host::current_host();
    std::string record = kind.record("0001", 7);
    EXPECT_EQ(send_to(kind, *common, "00005", record), "0000000");
    EXPECT_EQ(send_to(kind, *common, "00003", changed), "0000000");
    records[7] = changed;
    disk.fail_syncs("FLDGA21.DAT-wal", fails ? 1 : 0, fails ? 1 : 0);
    testing::internal::CaptureStderr();
    host.finish();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.runtime.failed(), fails);
    if (fails) {
      EXPECT_THAT(said, testing::EndsWith("C/KUVA/DATOS/FLDGA21.DAT: disk I/O error; the last "
                                          "writes may not be on the disk\n"));
    } else {
      EXPECT_EQ(said, "");
    }
    sqlite3_close(reader);
    disk.fail_syncs("", 0, 0);
    restart_host();
    EXPECT_EQ(dump(kind.routine), records) << "this disk loses nothing";
  }
}

// A caller that loads the host as a library may never end its run unit: its files are written back
// at its exit, where a failure makes the exit status 1, not the 0 that the caller exits with.
TEST_F(FailedSync, ACallerThatNeverEndsItsRunUnitExitsWith1WhereItsWriteBackFails) {
  const Kind& kind = kKinds[0];
  load(kind.routine, loaded(kind));
  const fs::path err = folder / "err";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the sync fails" : "the sync succeeds");
    std::string changed = kind.record("0001", 7);
    changed.replace(34, 20, padded(fails ? "NUEVO" : "OTRO", 20));
    restart_host();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), STDERR_FILENO);
      auto* disk = new FailingDisk;  // kept for the exit
      std::string record = kind.record("0001", 7);
      send_to(kind, *common, "00005", record);
      record = changed;
      const bool updated = send_to(kind, *common, "00003", record) == "0000000";
      disk->fail_syncs("FLDGA21.DAT", fails ? 1 : 0, fails ? 1 : 0);
      std::exit(updated ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), fails ? 1 : 0);
    if (fails) {
      EXPECT_THAT(read_file(err), testing::EndsWith("C/KUVA/DATOS/FLDGA21.DAT: disk I/O error; the "
                                                    "last writes may not be on the disk\n"));
    } else {
      EXPECT_EQ(read_file(err), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, EarlierBuild,
                         testing::Combine(testing::Values(Earlier::without_digest,
                                                          Earlier::with_digest,
                                                          Earlier::with_checksums),
                                          testing::Values(0U, 1U, 2U)),
                         earlier_name);
INSTANTIATE_TEST_SUITE_P(EveryForm, EarlierBuildByItsRoutine,
                         testing::Combine(testing::Values(Earlier::without_digest,
                                                          Earlier::with_digest,
                                                          Earlier::with_checksums),
                                          testing::Values(0U)),
                         earlier_name);
INSTANTIATE_TEST_SUITE_P(EveryForm, SecondFormBeside,
                         testing::Combine(testing::Values(Earlier::without_digest,
                                                          Earlier::with_digest),
                                          testing::Values(0U, 1U, 2U)),
                         earlier_name);
INSTANTIATE_TEST_SUITE_P(EveryForm, EarlierChecksums,
                         testing::Combine(testing::Values(Earlier::without_digest,
                                                          Earlier::with_digest),
                                          testing::Values(0U)),
                         earlier_name);

}  // namespace
}  // namespace kuva::test
