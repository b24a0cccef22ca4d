// A process of an earlier build that has a keyed file open while this build gives the file its
// form: every statement that it prepared, as that build wrote it, fails from then on, and writes
// nothing.
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "copys/entry_programs.hpp"
#include "copys/records.hpp"
#include "host/host.hpp"
#include "platform/runtime.hpp"
#include "tests/support/installation.hpp"
#include "tests/support/other_process.hpp"
#include "tests/system/earlier_files.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// What a process of that build runs on a file of `keys` keys, as that build wrote it. Left out: the
// page check and the look-up of the digest column, which name no table and only read, and what
// that build runs only on a file of another form than these (adding the digest column, and
// giving the rows new checksums).
Strings statements_of(Earlier build, std::size_t keys) {
  std::string columns;
  std::string assignments;
  std::string values = "?, ?, ?";
  for (std::size_t key = 0; key < keys; ++key) {
    const std::string column = "k" + std::to_string(key);
    columns += column + ", ";
    assignments += column + " = ?, ";
    values += ", ?";
  }
  const std::string where = build == Earlier::without_digest
                                ? " WHERE k0 = ? AND record = ?"
                                : " WHERE k0 = ? AND record = ? AND serial = ?";
  Strings all{
      "SELECT file_spec, checksum FROM layout",
      "UPDATE layout SET last_serial = last_serial + 1 RETURNING last_serial",
      "INSERT OR IGNORE INTO records VALUES (" + values + ")",
      "UPDATE records SET checksum = ?, record = ?" + where,
      "UPDATE records SET " + assignments + "serial = ?, checksum = ?, record = ?" + where,
      "DELETE FROM records" + where,
      "SELECT serial, checksum, record, " + columns +
          "(SELECT last_serial FROM layout) FROM records ORDER BY k0",
  };
  for (std::size_t key = 0; key < keys; ++key) {
    const std::string column = "k" + std::to_string(key);
    for (const char* test_and_order : {" >= ? ORDER BY # ASC", " < ? ORDER BY # DESC"}) {
      std::string sql = "SELECT serial, checksum, record, # FROM records WHERE #";
      sql.append(test_and_order);
      for (std::size_t at = sql.find('#'); at != std::string::npos; at = sql.find('#')) {
        sql.replace(at, 1, column);
      }
      all.push_back(sql);
    }
  }
  if (build != Earlier::without_digest) {
    all.emplace_back("SELECT digest FROM layout");
    all.emplace_back("UPDATE layout SET digest = ?");
  }
  return all;
}

// A connection of its own, with each statement prepared, as an earlier build's process holds them.
class EarlierConnection {
 public:
  EarlierConnection(const fs::path& path, const Strings& sql) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const std::string& one : sql) {
      sqlite3_stmt* statement = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(database_, one.c_str(), -1, &statement, nullptr), SQLITE_OK)
          << one << ": " << sqlite3_errmsg(database_);
      statements_.emplace_back(one, statement);
    }
  }
  EarlierConnection(const EarlierConnection&) = delete;
  EarlierConnection& operator=(const EarlierConnection&) = delete;
  ~EarlierConnection() {
    for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(database_);
  }

  // Each statement, with a blob of the record's length for every parameter, must fail.
  void expect_every_statement_fails(std::size_t record_length) {
    expect_failures(record_length, false);
  }
  // Each that only reads.
  void expect_every_read_fails() { expect_failures(0, true); }

 private:
  void expect_failures(std::size_t record_length, bool reads_only) {
    const std::string blob(record_length, '0');
    for (const auto& [sql, statement] : statements_) {
      if (reads_only && sqlite3_stmt_readonly(statement) == 0) continue;
      for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
        sqlite3_bind_blob(statement, i, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      }
      EXPECT_EQ(sqlite3_step(statement), SQLITE_ERROR) << sql;
      EXPECT_THAT(sqlite3_errmsg(database_), HasSubstr("no such table")) << sql;
      sqlite3_reset(statement);
    }
  }

  sqlite3* database_ = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
};

struct File {
  const char* name;  // for dump and load
  const char* at;    // under ROOT/C/KUVA
  std::size_t keys;
  std::size_t length;
};

constexpr File kModuleFile{"FLDGA21", "DATOS/FLDGA21.DAT", 1, 54};
constexpr File kEquivalences{"FMVTA130", "CONTABIL/FMVTA130.DAT", 2, 84};
constexpr File kAuditTrail{"AUDIT", "SISTEMAS/AUDIT.DAT", 1, sizeof(AuditRecord)};

class EarlierProcess : public Installation {
 protected:
  fs::path path_of_file(const File& file) const { return root / "C" / "KUVA" / file.at; }

  CommandResult dumped(const File& file) const { return kuva_host({"dump", root, file.name}); }

  // This build's first write: one record more, or a conversion that writes the audit trail.
  void write_with_this_build(const File& file) {
    if (&file != &kAuditTrail) {
      write_file(folder / "one", padded("0003", file.length));
      const CommandResult loaded = kuva_host({"load", root, file.name, folder / "one"});
      EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
      return;
    }
    const CommandResult run = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  }

  void prepare_conversion() {
    load("FBGTA05", {record_of(84, {{0, "0001"}, {4, "P1"}, {34, "110101"}}),
                     record_of(84, {{0, "0001"}, {4, "P2"}, {34, "110102"}})});
    load("FMVTA130", {record_of(84, {{0, "0001"}, {4, "110101"}, {34, "210101"}}),
                      record_of(84, {{0, "0001"}, {4, "110102"}, {34, "210102"}})});
    restart_host();
  }
};

// A module file of one key, the equivalences with a second key that allows duplicates, and the
// audit trail, which is written without a check before each insert: of each earlier build.
TEST_F(EarlierProcess, EveryStatementOfAnEarlierBuildFailsOnceThisBuildGaveTheFileItsForm) {
  prepare_conversion();
  const fs::path budget = path_of(R"(C:\KUVA\DATOS\FBGTA05.DAT)");
  const std::string budget_before = read_file(budget);
  const std::string equivalences = read_file(path_of_file(kEquivalences));
  for (const Earlier build : kEveryEarlierBuild) {
    for (const File* file : {&kModuleFile, &kEquivalences, &kAuditTrail}) {
      SCOPED_TRACE(earlier_folder(build).filename().string() + " " + file->name);
      restart_host();
      const fs::path path = path_of_file(*file);
      write_file(budget, budget_before);
      write_file(path_of_file(kEquivalences), equivalences);
      fs::copy_file(earlier_folder(build) / path.filename(), path,
                    fs::copy_options::overwrite_existing);
      const CommandResult before = dumped(*file);
      ASSERT_EQ(before.exit_code, 0) << before.err;

      EarlierConnection earlier{path, statements_of(build, file->keys)};
      write_with_this_build(*file);
      // The earlier connection keeps the log, which would take its writes.
      const auto on_disk = [&] { return read_file(path) + read_file(path.string() + "-wal"); };
      const std::string written = on_disk();
      earlier.expect_every_statement_fails(file->length);
      EXPECT_TRUE(on_disk() == written) << "an earlier statement wrote to the file";

      const CommandResult after = dumped(*file);
      EXPECT_EQ(after.exit_code, 0) << after.err;
      if (file == &kAuditTrail) {
        EXPECT_EQ(after.out.size(), before.out.size() + 2 * sizeof(AuditRecord));
        for (std::size_t at = 0; at < before.out.size(); at += sizeof(AuditRecord)) {
          EXPECT_NE(after.out.find(before.out.substr(at, sizeof(AuditRecord))), std::string::npos);
        }
      } else {
        EXPECT_TRUE(after.out == before.out + padded("0003", file->length));
      }
    }
  }
}

// No file that this build makes can be written by an earlier build, whether this build has
// written it or not (init makes FMVTA900 empty): none of that build's statements prepares on it.
TEST_F(EarlierProcess, NoStatementOfAnEarlierBuildPreparesOnAFileThisBuildMade) {
  prepare_conversion();
  load(kModuleFile.name, {padded("0001", kModuleFile.length)});
  const CommandResult run = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  restart_host();
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".DAT") files.insert(entry.path().filename());
    if (entry.path().extension() != ".DAT") continue;
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(entry.path().c_str(), &database), SQLITE_OK);
    for (const Earlier build : kEveryEarlierBuild) {
      // The column of a second key is no matter: a statement that names no such table fails.
      for (const std::string& sql : statements_of(build, 1)) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr), SQLITE_ERROR)
            << entry.path().filename() << ": " << sql;
        sqlite3_finalize(statement);
      }
    }
    sqlite3_close(database);
  }
  EXPECT_THAT(files, testing::IsSupersetOf({"FMVTA900.DAT", "SLDGA02.DAT", "FBGTA05.DAT",
                                            "FLDGA21.DAT", "FMVTA130.DAT", "AUDIT.DAT"}));
}

// The budget items of earlier_files/, and their new accounts.
std::string budget_item(std::string_view entity, int i, bool converted) {
  const std::string number = std::to_string(1000 + i);
  const std::string account = converted ? (entity == "0001" ? "2101." : "3101-") + number
                                        : (entity == "0001" ? "1101" : "1201") + number;
  return record_of(84, {{0, entity}, {4, "P" + number}, {34, account}});
}

// A run of this build, bundled as kuva-host runs it, meets files of an earlier form that another
// process gives this build's form in the middle of it: the tables it reads, its module file and
// the audit trail, all with new names. It goes on, and converts every record once.
TEST_F(EarlierProcess, ARunGoesOnWhenAnotherProcessGivesItsFilesThisBuildsFormMidway) {
  const fs::path budget = path_of(R"(C:\KUVA\DATOS\FBGTA05.DAT)");
  const struct {
    const char* name;
    Strings command;
    bool converts_entity_0002;
  } kOthers[] = {
      {"another run converts entity 0002",
       {"call", root, "FMVTR91", "entity_code=0002", "--work-file", R"(C:\KUVA\W0002)"},
       true},
      {"another process loads an equivalence", {"load", root, "FMVTA130", folder / "one"}, false},
  };
  write_file(folder / "one", padded("0003", 84));
  for (const Earlier build : kEveryEarlierBuild) {
    for (const auto& [name, command_line, converts_entity_0002] : kOthers) {
      const Strings& command = command_line;  // a lambda cannot take a structured binding
      SCOPED_TRACE(earlier_folder(build).filename().string() + ", " + name);
      restart_host();
      for (const File* file : {&kEquivalences, &kAuditTrail}) {
        fs::copy_file(earlier_folder(build) / fs::path{file->at}.filename(), path_of_file(*file),
                      fs::copy_options::overwrite_existing);
      }
      fs::copy_file(earlier_folder(build) / "FBGTA05.DAT", budget,
                    fs::copy_options::overwrite_existing);
      const std::size_t trail = dump("AUDIT").size();
      restart_host();
      OtherProcess other{{[&] {
        const CommandResult result = kuva_host(command);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        return result.exit_code == 0;
      }}};

      // Slowed until the first bundle is committed, and the other's turn comes at the next read.
      host::Host& host = host::current_host();
      host.bundle_writes();
      bool committed = false;
      bool took_turn = false;
      host.store.before_commit = [&](const fs::path&) { committed = true; };
      host.store.before_read = [&](host::KeyedFile&) {
        if (!committed) std::this_thread::sleep_for(std::chrono::milliseconds{1});
        if (committed && !std::exchange(took_turn, true)) {
          EXPECT_TRUE(other.take_turn());
        }
      };
      convert(FMVTR91);
      host.finish();
      EXPECT_TRUE(took_turn) << "the run ended in its first bundle";
      EXPECT_TRUE(other.finished());
      EXPECT_THAT(reports, testing::IsEmpty());
      reports.clear();
      restart_host();

      Strings expected;
      for (const char* entity : {"0001", "0002"}) {
        const bool converted = entity == std::string_view{"0001"} || converts_entity_0002;
        for (int i = 0; i < 150; ++i) expected.push_back(budget_item(entity, i, converted));
      }
      EXPECT_EQ(dump("FBGTA05"), expected);
      EXPECT_EQ(dump("AUDIT").size(), trail + (converts_entity_0002 ? 300 : 150));
    }
  }
}

// A chart that an earlier build made, whose cache copy this build makes anew in cache mode. The
// chart takes this build's form before the copy is read, and so before the chart is read for the
// copy: a rename of the account by that build, between that read and the copy's write, fails at
// the chart too, and cannot leave the copy with the old name.
TEST_F(EarlierProcess, TheChartTakesThisBuildsFormBeforeItIsReadForItsCacheCopy) {
  const std::string cash = record_of(213, {{0, "0001"}, {4, "111103"}, {34, "CAJA CHICA"}});
  const std::string banks = record_of(213, {{0, "0002"}, {4, "1121"}, {34, "BANCOS"}});
  write_file(folder / "chart", cash + banks);
  const fs::path chart = path_of(R"(C:\KUVA\CONTABIL\FMVTA01.DAT)");
  const fs::path copy = path_of(R"(C:\KUVA\CONTABIL\FMVTA01.ACT)");
  for (const auto& [commit, build, bundled] :
       {std::tuple{"344284b", Earlier::without_digest, true},
        std::tuple{"865c2bd", Earlier::with_digest, true},
        std::tuple{"a2dcb6c", Earlier::with_checksums, true},
        std::tuple{"a2dcb6c", Earlier::with_checksums, false}}) {
    SCOPED_TRACE(std::string{commit} + (bundled ? ", bundled" : ", each write committed"));
    const CommandResult built = shell(
        "'" BUILD_EARLIER "' '" SOURCE_FOLDER "' '" EARLIER_BUILDS "' " + std::string{commit});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const fs::path old = fs::path{built.out.substr(0, built.out.find('\n'))} / "kuva-host";
    const fs::path made = folder / (std::string{commit} + (bundled ? "" : "-alone"));
    const CommandResult loaded =
        shell("'" + old.string() + "' init '" + made.string() + "' >/dev/null && '" + old.string() +
              "' load '" + made.string() + "' FMVTA01 '" + (folder / "chart").string() + "'");
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    restart_host();
    // The copy deleted while nothing runs, as a stale copy may be.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(copy.string() + suffix);
      fs::remove(chart.string() + suffix);
    }
    fs::copy_file(made / "C" / "KUVA" / "CONTABIL" / "FMVTA01.DAT", chart);
    EarlierConnection earlier{chart, statements_of(build, 5)};

    common->file_mode_flag = "|";
    std::string code = "00005";
    std::string record = padded("0001111103", 213);
    std::string key_area(73, ' ');
    std::string name_area(40, ' ');
    std::string status = "???????";
    std::string key_number = "0000";
    std::string mode = "000";
    std::vector<void*> arguments{common.get(),      code.data(),      record.data(),
                                 key_area.data(),   name_area.data(), status.data(),
                                 key_number.data(), mode.data()};
    // Bundled, as kuva-host runs it, or as a caller of the library. The chart's form is a commit
    // of its own, and the bundle then commits the copy alone, as nothing else changed in the chart.
    host::Host& host = host::current_host();
    if (bundled) host.bundle_writes();
    Strings committed;
    host.store.before_commit = [&](const fs::path& path) { committed.push_back(path.filename()); };
    // The copy's record is written once the chart was read for it. The bundle holds the chart
    // then, and the earlier build's reads show what its writes meet once they may write.
    int writes = 0;
    on_file_handler([&](FileOperation operation, const FileControlDescription& control) {
      const std::string_view name{control.name, control.name_length};
      if (operation == FileOperation::open_input_output &&
          name.find("FMVTA01.ACT") != std::string_view::npos) {
        ++writes;
        earlier.expect_every_read_fails();
      }
      return std::optional<FileStatus>{};
    });
    kuva_call(_mFfindp("FMVTA01"), arguments.data(), arguments.size());
    host.finish();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(status, "0000000");
    EXPECT_EQ(record, cash);
    EXPECT_EQ(committed, Strings{"FMVTA01.ACT"});

    earlier.expect_every_statement_fails(213);
    restart_host();
    const CommandResult dumped = kuva_host({"dump", root, "FMVTA01"});
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_TRUE(dumped.out == cash + banks);
    EXPECT_EQ(kuva_host({"dump", root, R"(C:\KUVA\CONTABIL\FMVTA01.ACT)"}).out, cash);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kuva::test
