// Whatever goes wrong in a conversion, no record is lost and no failure passes for a success.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "copys/records.hpp"
#include "host/host.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A record before and after its conversion.
struct Change {
  // An empty `after`, as the pending entries of one test have, suits only a file that is never
  // given to `expect_all_there`.
  std::string before;
  std::string after;
};
using Changes = std::vector<Change>;
using Files = std::map<std::string, Changes>;  // by routine

// Ten accounts an entity, unless each record is to have one of its own.
constexpr int kAccounts = 10;

// The number wraps at `accounts`: number 13 gives "11013" with ten accounts and "110113" with 600.
// The field must be exactly 30 wide, because `records` puts it over 30 bytes of the image.
std::string account(const char* prefix, int number, int accounts = kAccounts) {
  return padded(prefix + std::to_string(number % accounts), 30);
}

// Each entity has a new chart of its own.
std::string new_account(std::string_view entity, int number, int accounts = kAccounts) {
  // The same old account leads to a different new one in each entity, so an equivalence taken from
  // the wrong entity shows up as a lost record.
  return account(entity == "0001" ? "2101" : "3101", number, accounts);
}

// The offset of a million keeps all serials seven digits wide, so that their order as text is
// their order as numbers.
std::string serial(int number) { return std::to_string(1'000'000 + number); }

// Builds both images of each record, which differ only in the 30 bytes at each of the offsets. The
// records must differ from one another for `expect_all_there` to count them. Where an account
// covers the serial, as at offset 4, that takes no more records than there are accounts.
Changes records(int count, std::size_t length, std::initializer_list<std::size_t> account_offsets,
                std::string_view entity = "0001", int accounts = kAccounts) {
  Changes changes;
  for (int i = 0; i < count; ++i) {
    // The serial is in the key, unless an account covers it.
    Change change{record_of(length, {{0, entity}, {4, serial(i)}}, '0'), {}};
    change.after = change.before;
    for (const std::size_t offset : account_offsets) {
      change.before.replace(offset, 30, account("1101", i, accounts));
      change.after.replace(offset, 30, new_account(entity, i, accounts));
    }
    changes.push_back(change);
  }
  return changes;
}

// Ten accounts recur through the journal, so only the serial in bytes 4 to 10 tells record 3 from
// record 13.
Changes journal(int count, std::string_view entity = "0001") {
  return records(count, 404, {34}, entity);
}

// A test calls `prepare` once for its data, then `restore` before each further run on it. After a
// run made in another process it restarts the host where needed, and then compares what the files
// hold with the expected images.
class NothingLost : public Installation {
 protected:
  // Loads the files, with equivalences for two entities, and keeps a copy for `restore`.
  void prepare(const Files& files, int accounts = kAccounts) {
    // One 84-byte record for each entity and account: entity at 0, old account at 4, new account
    // at 34. The default ten accounts make 20 records, or 1,680 bytes.
    std::string equivalences;
    for (const char* entity : {"0001", "0002"}) {
      for (int i = 0; i < accounts; ++i) {
        equivalences += record_of(84, {{0, entity},
                                       {4, account("1101", i, accounts)},
                                       {34, new_account(entity, i, accounts)}});
      }
    }
    load_in_bulk("FMVTA130", equivalences);
    for (const auto& [routine, changes] : files) {
      std::string bytes;
      for (const Change& change : changes) bytes += change.before;
      load_in_bulk(routine, bytes);
    }
    restart_host();
    // A test may prepare more than once, and this copy does not overwrite: a file left from the
    // time before would make it throw.
    fs::remove_all(folder / "prepared");
    fs::copy(root, folder / "prepared", fs::copy_options::recursive);
  }

  // Needs an earlier `prepare`. The whole tree is replaced, so files that a run has added go away
  // too, and its audit records and lines do not count towards the next run.
  void restore() {
    restart_host();
    fs::remove_all(root);
    fs::copy(folder / "prepared", root, fs::copy_options::recursive);
  }

  // Expects each record once, old or new, and no other. Gives those that have changed.
  static Changes expect_all_there(const Files& files) {
    Changes changed;
    for (const auto& [routine, changes] : files) {
      const Strings found = dump(routine);
      // The set tells which images are there but hides duplicates, so the size of the dump is
      // checked as well. If one of three records is stored twice and another is gone, the size is
      // still 3 but one is lost; if a record is there both old and new, the size is 4.
      const std::set<std::string> present(found.begin(), found.end());
      EXPECT_EQ(found.size(), changes.size()) << routine;
      // The predicate also collects the changed records as it counts, in the order of the expected
      // ones. A record whose two images are equal, such as a pending entry, counts as changed as
      // soon as it is there.
      const auto lost = std::ranges::count_if(changes, [&](const Change& change) {
        if (present.contains(change.after)) changed.push_back(change);
        return !present.contains(change.before) && !present.contains(change.after);
      });
      EXPECT_EQ(lost, 0) << routine;
    }
    return changed;
  }

  // For re-keyed records: the old image under "99" and the new one under "00". For the others,
  // the new one under "01".
  static void expect_audited(const Changes& changed, bool rekeyed = true) {
    std::set<std::string> audited;
    for (std::string& bytes : dump("AUDIT")) {
      const auto& audit = as<AuditRecord>(bytes);
      // Operation and image make one key, such as "99" followed by the old record. Trimming takes
      // off the padding of the wider image field, so a record that itself ended in blanks would
      // not be found again.
      audited.insert(std::string{audit.audit_operation.view()}.append(trimmed(audit.record_image)));
    }
    // This looks one way only: a change without its audit record fails, an audit record without a
    // change does not. A test that needs the other direction compares the counts itself.
    const auto unaudited = std::ranges::count_if(changed, [&](const Change& change) {
      if (!rekeyed) return !audited.contains("01" + change.after);
      return !audited.contains("99" + change.before) || !audited.contains("00" + change.after);
    });
    EXPECT_EQ(unaudited, 0);
  }

  // Each change of the account at `offset` has its line "Se realizo el cambio".
  static void expect_lines(const Changes& changed, std::size_t offset) {
    // As a set, one line answers for all changes with the same pair of accounts. Only where each
    // record has an account of its own does this prove a line for each change.
    std::set<std::pair<std::string, std::string>> lines;
    for (std::string& bytes : dump("TEMPORAL")) {
      const auto& line = as<ConversionLine>(bytes);
      const auto account = [](const auto& display) {
        std::string digits{trimmed(display)};
        // The displayed accounts have dots that the stored ones lack, so both must be brought to
        // bare digits before they can be compared.
        std::erase(digits, '.');
        return digits;
      };
      if (trimmed(line.message) == "Se realizo el cambio") {
        lines.emplace(account(line.old_account_display), account(line.new_account_display));
      }
    }
    const auto unlisted = std::ranges::count_if(changed, [&](const Change& change) {
      return !lines.contains({std::string{trimmed(change.before.substr(offset, 30))},
                              std::string{trimmed(change.after.substr(offset, 30))}});
    });
    EXPECT_EQ(unlisted, 0);
  }

  // The message must be on the error output. Most callers pass a path, so that the run has to name
  // the file at fault and not merely fail.
  void expect_failure(const std::string& command, const std::string& message) const {
    const CommandResult result = shell(command);
    EXPECT_EQ(result.exit_code, 1) << command;
    EXPECT_THAT(result.err, HasSubstr(message)) << command;
    EXPECT_THAT(result.err, Not(HasSubstr("Sanitizer"))) << "its exit code is 1 too";
  }

  // The journal as docs/files.md puts it back without a backup, from the audit trail and what the
  // journal holds now: each "99" image in place of its "00" image's record, where the journal holds
  // that, and then the copies of the `pending` pending entries taken out. Or in the other order.
  static Strings put_back_journal(std::size_t pending, bool copies_first) {
    // Both lists keep the order of the audit trail, on which the pairing below depends.
    Strings deleted;
    Strings inserted;
    for (std::string& bytes : dump("AUDIT")) {
      const auto& audit = as<AuditRecord>(bytes);
      if (trimmed(audit.routine_id) != "FLDGA02") continue;
      const std::string image{audit.record_image.view().substr(0, 404)};
      (audit.audit_operation == "99" ? deleted : inserted).push_back(image);
    }
    // The first "00" images are those of the copied pending entries, which have no "99" image
    // before them. A run killed early may have left fewer of them than there are pending entries,
    // or none.
    const std::size_t copied = std::min(pending, inserted.size());
    const std::set<std::string> copies(inserted.begin(),
                                       inserted.begin() + static_cast<std::ptrdiff_t>(copied));
    Strings journal = dump("FLDGA02");
    const auto take_out_copies = [&] {
      std::erase_if(journal, [&](const std::string& record) { return copies.contains(record); });
    };
    if (copies_first) take_out_copies();
    // The "99" image number k belongs to the "00" image number `copied` + k. With three copies,
    // five "00" and two "99" images, the fourth and fifth "00" images give way to the first and
    // second "99" images. The second bound covers a "99" image whose partner was not written.
    for (std::size_t k = 0; k < deleted.size() && copied + k < inserted.size(); ++k) {
      // Where the journal does not hold the new image, because the kill came before that change
      // was stored, this changes nothing.
      std::ranges::replace(journal, inserted[copied + k], deleted[k]);
    }
    // A copy that was itself re-keyed equals its first image again only after the replacement
    // above. Taken out earlier, it would not be recognised, and would then be put back as a record
    // that the journal never had.
    if (!copies_first) take_out_copies();
    return journal;
  }

  // Runs it as kuva-host does, until it is killed just before its commit number `commit`. False
  // if it ended before.
  bool killed_before_commit(ConversionProgram& program, int commit) {
    return Installation::killed_before_commit(commit, [&] { convert(program); });
  }

  // The work file carries the entity in its name, so that two runs at once do not share one.
  std::string accounting(const std::string& entity = "0001") const {
    return command_line(
        {"call", root, "FMVTR90", "entity_code=" + entity, "--work-file", R"(C:\KUVA\W)" + entity});
  }

 private:
  // Goes through the host's own `load` command in a separate process. The one input file is
  // written anew for each routine.
  void load_in_bulk(const std::string& routine, const std::string& bytes) {
    write_file(folder / "input", bytes);
    const CommandResult result = kuva_host({"load", root, routine, folder / "input"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
};

// First counts the calls of a run without failures, then repeats the run once for each call, with
// just that call failing. Each run starts from the prepared files, so the nth call is meant to be
// the same one as in the clean run.
class EveryCallFailsOnce : public NothingLost {
 protected:
  void prove(ConversionProgram& program, const Files& files) {
    prepare(files);
    // Calls are counted from 1, so a failing call of 0 never comes up. The audit and line counts
    // of this run are the measure for the later ones.
    const Outcome clean = run_failing(program, 0);
    ASSERT_TRUE(clean.returned && !clean.reported);
    std::size_t record_count = 0;
    for (const auto& file : files) record_count += file.second.size();
    ASSERT_EQ(expect_all_there(files).size(), record_count);
    const std::size_t audit_count = dump("AUDIT").size();
    const std::size_t line_count = dump("TEMPORAL").size();

    // A clean run of 50 calls leads to 50 more conversions, which is why the files of these tests
    // hold one or two records. The loop stops at the first call that breaks a rule.
    for (int n = 1; n <= clean.calls && !HasFailure(); ++n) {
      const Outcome outcome = run_failing(program, n);
      SCOPED_TRACE("call " + std::to_string(n) + ": " + std::string{trimmed(outcome.failed_call)});
      const Changes changed = expect_all_there(files);
      // A run that reported its failure may stop half way, as long as no record is lost. One that
      // reported nothing must have done all that the clean run did, down to the number of audit
      // records and lines.
      if (outcome.reported) continue;
      EXPECT_TRUE(outcome.returned);
      EXPECT_EQ(changed.size(), record_count);
      EXPECT_EQ(dump("AUDIT").size(), audit_count);
      EXPECT_EQ(dump("TEMPORAL").size(), line_count);
    }
  }

 private:
  // Lives in memory shared by two processes. The text has to be of fixed size inside the struct:
  // the buffer of a std::string would be on the child's heap, out of the parent's reach.
  struct Outcome {
    int calls = 0;
    bool reported = false;
    bool returned = false;
    bool ended_run_unit = false;
    Text<80> failed_call;
  };

  // In a process of its own, because some failures end the run unit.
  Outcome run_failing(ConversionProgram& program, int failing_call) {
    restore();
    // A shared mapping is needed because after the fork the child's writes to ordinary memory stay
    // in the child.
    void* memory =
        mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Outcome& shared = *new (memory) Outcome;
    // Output still in the buffers would otherwise be copied by the fork and could be printed
    // twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // The handler runs on exit() but not on _exit(), so the flag is set when the program ends
      // the run unit itself and not by the child's normal end below.
      on_exit([](int, void* flag) { *static_cast<bool*>(flag) = true; }, &shared.ended_run_unit);
      // Set up after the fork, so the replaced routine and the failing calls never reach the
      // parent, which has to read the files afterwards.
      inject(failing_call, shared);
      convert(program);
      // Adds to what the replaced SLDGR31 may have noted; a plain assignment would wipe out a
      // report made there.
      shared.reported |= common->error_flag != "0";
      shared.returned = true;
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // A death by signal fails here, and so does an exit that set neither flag.
    EXPECT_TRUE(WIFEXITED(status) && (shared.returned || shared.ended_run_unit))
        << "a crash at call " << failing_call;
    const Outcome outcome = shared;
    munmap(memory, sizeof(Outcome));
    return outcome;
  }

  static void inject(int failing_call, Outcome& outcome) {
    // Both hooks count in the same `calls`, so n runs through the Btrieve and the file handler
    // calls in the order in which the program makes them.
    const auto fails = [failing_call, &outcome](std::string_view file, int operation) {
      if (++outcome.calls != failing_call) return false;
      outcome.failed_call = "operation " + std::to_string(operation) + " on " + std::string{file};
      return true;
    };
    replace("SLDGR31", [&outcome](Arguments /*arguments*/) { outcome.reported = true; });
    // A status given here makes the call fail; an empty optional lets it go ahead.
    on_btrieve([fails](const BtrieveEvent& call) {
      return fails(call.file, call.operation) ? std::optional{2} : std::nullopt;
    });
    on_file_handler([fails](FileOperation operation, const FileControlDescription& file) {
      return fails({file.name, file.name_length}, static_cast<int>(operation))
                 ? std::optional{FileStatus::io_error}
                 : std::nullopt;
    });
  }
};

TEST_F(EveryCallFailsOnce, InASmallConversion) {
  prove(FMVTR86, {{"OKSTA08", records(1, 140, {40, 70})}, {"OKSTA138", records(1, 117, {74})}});
}

TEST_F(EveryCallFailsOnce, InGeneralAccounting) {
  // The pending entry stays as it is. Its copy in the journal shows in the audit records.
  const std::string pending = records(1, 429, {10}).front().before;
  // With both images equal, the pending entry is expected unchanged and still counts in the total
  // that `prove` asks for.
  prove(FMVTR90, {{"FLDGA07", {{pending, pending}}},
                  {"FLDGA21", records(2, 54, {4})},
                  {"FLDGA32", records(1, 94, {4, 34, 64})},
                  {"FLDGA191", records(1, 119, {17, 69})}});
}

TEST_F(EveryCallFailsOnce, InCredits) {
  prove(FMVTR87, {{"OLNSA01", records(1, 770, {34})},
                  {"OLNSA396", records(2, 377, {168})},
                  {"OLNSA549", records(1, 55, {4})}});
}

TEST_F(NothingLost, WhenRekeyingIsKilled) {
  // A run may finish before the kill reaches it. That proves nothing, so try a longer one.
  for (int count = 3'000; count < 100'000; count *= 2) {
    const Files files{{"FLDGA02", journal(count)}};
    start_afresh();
    prepare(files);
    // With exec the shell becomes the host, so the child's process number is the host's. Without
    // it the signal could end the shell alone and leave the conversion running.
    const std::string command = "exec " + accounting() + " >/dev/null";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(execl("/bin/sh", "sh", "-c", command.c_str(), nullptr));

    // The journal's first record is the first to be re-keyed.
    bool is_running = true;
    while (is_running && dump("FLDGA02").front() != files.at("FLDGA02").front().after) {
      // waitpid gives 0 while the child runs. Once it has ended, this call has also collected it,
      // so the kill and the second wait must be left out.
      is_running = waitpid(child, nullptr, WNOHANG) == 0;
    }
    if (is_running) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }

    restart_host();
    const Changes changed = expect_all_there(files);
    ASSERT_THAT(changed, Not(IsEmpty()));
    expect_audited(changed);
    for (const char* name : {"FMVTA130", "SLDGA02", "RUNLOG", R"(C:\KUVA\W0001)"}) {
      EXPECT_THAT(dump(name), Not(IsEmpty())) << name;
    }
    // Fewer changed records than there are means the kill came in the middle. Otherwise the next
    // round has twice as many: 3,000, 6,000 and so on up to 96,000.
    if (std::ssize(changed) < count) return;
  }
  FAIL() << "no run was caught half way";
}

TEST_F(NothingLost, WhenKilledBetweenTwoCommits) {
  struct Case {
    ConversionProgram& program;
    const char* routine;
    std::size_t record_length;
    bool rekeyed;
  };
  // One program rewrites its records in place and the other re-keys them, which leaves different
  // audit records; hence the flag for `expect_audited`.
  const Case cases[] = {{FMVTR91, "FBGTA05", 84, false}, {FMVTR90, "FLDGA02", 404, true}};
  constexpr std::size_t kAccountAt = 34;
  constexpr int kCount = 600;

  for (const auto& [program, routine, record_length, rekeyed] : cases) {
    SCOPED_TRACE(routine);
    // An account of its own for each record, so that each change has a line of its own.
    const Files files{{routine, records(kCount, record_length, {kAccountAt}, "0001", kCount)}};
    start_afresh();
    prepare(files, kCount);
    // Each bundle commits three files. Four bundles are enough, however the run is cut.
    int kills = 0;
    for (int commit = 1; commit <= 12; ++commit) {
      SCOPED_TRACE("killed before commit " + std::to_string(commit));
      restore();
      if (!killed_before_commit(program, commit)) break;
      ++kills;
      restart_host();
      // Before an early commit nothing may have changed yet, and then the next two checks pass on
      // an empty list. What they prove is that no change is stored ahead of its audit record and
      // its line.
      const Changes changed = expect_all_there(files);
      expect_audited(changed, rekeyed);
      expect_lines(changed, kAccountAt);
      if (HasFailure()) return;
    }
    EXPECT_GE(kills, 3) << "the run is too short to be caught between two commits";
  }
}

// A re-keying of the journal, with copies of pending entries, killed between two commits, or
// run to its end: the journal is put back exact from the audit trail in the order that
// docs/files.md gives. Taking out the copies first leaves those that were re-keyed.
TEST_F(NothingLost, WhenKilledWithoutABackupTheJournalIsPutBackAsTheDocsSay) {
  constexpr int kCount = 600;
  // Accounts 3, 4 and 5 have equivalences, so the copies that reach the journal are re-keyed there
  // like any other record.
  const auto pending_entry = [](int i) {
    return record_of(429, {{0, "0001"},
                           {4, "000000"},
                           {10, account("1101", i, kCount)},
                           {40, std::string(17, '0')},
                           {57, " 00000" + std::to_string(i) + "0"},
                           {65, "0001"}});
  };
  const Changes pending{{pending_entry(3), {}}, {pending_entry(4), {}}, {pending_entry(5), {}}};
  const Files files{{"FLDGA02", journal(kCount)}, {"FLDGA07", pending}};
  prepare(files, kCount);
  restart_host();
  const Strings before = dump("FLDGA02");
  bool run_to_its_end = false;
  int kills = 0;
  // Kills one commit later each time until a run gets through. That last, complete run is checked
  // too.
  for (int commit = 1; !run_to_its_end; ++commit) {
    SCOPED_TRACE("killed before commit " + std::to_string(commit));
    restore();
    run_to_its_end = !killed_before_commit(FMVTR90, commit);
    kills += run_to_its_end ? 0 : 1;
    restart_host();
    const Strings put_back = put_back_journal(pending.size(), false);
    if (run_to_its_end) {
      // If both orders gave the same journal, no copy would have been re-keyed and the test would
      // prove nothing about the order.
      EXPECT_FALSE(put_back_journal(pending.size(), true) == put_back) << "the order is no matter";
    }
    restart_host();
    // The journal is removed first, so that it holds the put-back records alone when it is
    // compared with the one from before.
    ASSERT_EQ(host::current_host().store.remove(path_of(R"(C:\KUVA\DATOS\FLDGA02.DAT)")),
              Status::ok);
    load("FLDGA02", put_back);
    EXPECT_TRUE(dump("FLDGA02") == before);
    if (HasFailure()) return;
  }
  EXPECT_GE(kills, 3) << "the run is too short to be caught between two commits";
}

TEST_F(NothingLost, WhenAFailedReadCostAChangedFileItsTransactionTheRunEnds) {
  constexpr int kCount = 40;
  const Files files{{"FBGTA05", records(kCount, 84, {34}, "0001", kCount)}};
  prepare(files, kCount);
  std::fflush(nullptr);
  // The conversion is expected to end its process, which must not be that of the test. The hooks
  // below stay in the child as well.
  const pid_t child = fork();
  if (child == 0) {
    host::Host& host = host::current_host();
    host.bundle_writes();
    // The first read after a rewrite that is not yet committed fails, and takes the file's
    // transaction with it, as SQLite does on a full disk.
    static bool uncommitted = false;
    // Marks the file as holding a rewrite that is not yet committed, and lets the call itself go
    // on. The flag is static because three hooks, none of which captures anything, share it.
    on_btrieve([](const BtrieveEvent& call) {
      if (call.file == "FBGTA05.DAT" && call.operation == 3) uncommitted = true;
      return std::optional<int>{};
    });
    host.store.before_commit = [](const fs::path& path) {
      if (path.filename() == "FBGTA05.DAT") uncommitted = false;
    };
    host.store.before_read = [](host::KeyedFile& file) {
      if (file.database().path().filename() != "FBGTA05.DAT" || !uncommitted) return;
      // The rollback really discards the uncommitted rewrites before the error is thrown, so a run
      // that carried on would list changes that the file does not have.
      file.database().execute("ROLLBACK");
      throw host::StoreError(file.database().path(), "disk I/O error");
    };
    convert(FMVTR91);
    host.finish();
    // Reached only if the run survives the failed read. The 0 then differs from the 1 expected
    // below.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the run unit must end";

  // Each change that was stored has its audit record and its line, and only those.
  restart_host();
  const Changes changed = expect_all_there(files);
  EXPECT_LT(changed.size(), kCount);
  expect_audited(changed, false);
  expect_lines(changed, 34);
  // With equal counts, and each change known to have its record, nothing is left over in the audit
  // for a change that was rolled back.
  EXPECT_EQ(dump("AUDIT").size(), changed.size());
  EXPECT_EQ(dump("TEMPORAL").size(), changed.size());
}

TEST_F(NothingLost, WhenTwoEntitiesAreConvertedAtOnce) {
  Changes both = journal(1'500, "0001");
  for (const Change& change : journal(1'500, "0002")) both.push_back(change);
  const Files files{{"FLDGA02", both}};
  prepare(files);
  // The audit and the run log are only counted, so the order in which two runs at once write to
  // them does not matter. The journal and the work files must be equal record for record.
  const auto results = [&] {
    return std::tuple{dump("FLDGA02"), dump(R"(C:\KUVA\W0001)"), dump(R"(C:\KUVA\W0002)"),
                      dump("AUDIT").size(), dump("RUNLOG").size()};
  };
  ASSERT_EQ(shell(accounting("0001") + " && " + accounting("0002")).exit_code, 0);
  const auto one_after_the_other = results();

  restore();
  // The first run goes to the background. The status of the second is kept before `wait` replaces
  // it with that of the first, and the shell exits with 0 only if both did.
  const CommandResult together = shell(accounting("0001") + " & " + accounting("0002") +
                                       "; second=$?; wait $! && exit $second");
  EXPECT_EQ(together.exit_code, 0);
  EXPECT_EQ(together.err, "");
  EXPECT_TRUE(results() == one_after_the_other);
  EXPECT_EQ(expect_all_there(files).size(), both.size());
  expect_audited(both);
}

TEST_F(NothingLost, WhenAFileIsDamagedTheRunSaysSo) {
  using Damage = void (*)(std::string&);
  const std::pair<const char*, Damage> damages[] = {
      {"emptied", [](std::string& bytes) { bytes.clear(); }},
      {"last byte cut", [](std::string& bytes) { bytes.pop_back(); }},
      {"last page cut", [](std::string& bytes) { bytes.resize(bytes.size() - 4096); }},
      {"start overwritten", [](std::string& bytes) { bytes.replace(0, 100, 100, 'x'); }},
      {"records overwritten",
       [](std::string& bytes) { std::fill(bytes.begin() + 8192, bytes.end(), 'x'); }},
  };
  const std::pair<const char*, const char*> files[] = {
      {"FLDGA02", R"(C:\KUVA\DATOS\FLDGA02.DAT)"},
      {"FMVTA130", R"(C:\KUVA\CONTABIL\FMVTA130.DAT)"},
      {"SLDGA02", R"(C:\KUVA\SISTEMAS\SLDGA02.DAT)"},
      {"AUDIT", R"(C:\KUVA\SISTEMAS\AUDIT.DAT)"},
  };
  prepare({{"FLDGA02", journal(40)}});
  for (const auto& [name, path] : files) {
    for (const auto& [description, damage] : damages) {
      SCOPED_TRACE(std::string{name} + ", " + description);
      restore();
      std::string bytes = read_file(path_of(path));
      // The damages cut 4,096 bytes off the end or write from byte 8,192 on, so a smaller file
      // would put them out of range.
      ASSERT_GT(bytes.size(), 8192);
      damage(bytes);
      write_file(path_of(path), bytes);

      // Reading alone must notice the damage, and so must a whole conversion. Both run on the same
      // damaged file, which neither may alter.
      for (const std::string& command : {command_line({"dump", root, name}), accounting()}) {
        expect_failure(command, path_of(path).string());
      }
      EXPECT_TRUE(read_file(path_of(path)) == bytes) << "what is left must stay for its rescue";
    }
  }
}

TEST_F(NothingLost, WhicheverSectorIsZeroedTheRunSaysSoOrIsComplete) {
  const Files files{{"FBGTA05", records(90, 84, {34})}};
  prepare(files);
  for (const char* name : {R"(C:\KUVA\DATOS\FBGTA05.DAT)", R"(C:\KUVA\CONTABIL\FMVTA130.DAT)"}) {
    restore();
    const std::string sound = read_file(path_of(name));
    for (std::size_t offset = 0; offset < sound.size(); offset += 512) {
      SCOPED_TRACE(name + (" at " + std::to_string(offset)));
      const std::string bytes = std::string{sound}.replace(offset, 512, 512, '\0');
      // A sector that was all zeros already is no damage, so the round is skipped.
      if (bytes == sound) continue;
      restore();
      write_file(path_of(name), bytes);

      const CommandResult result = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
      // Success is allowed where the zeroed sector did not matter to the run, but then all 90
      // records must be there and converted.
      if (result.exit_code == 0) {
        EXPECT_EQ(expect_all_there(files).size(), 90);
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, AllOf(HasSubstr(path_of(name)), Not(HasSubstr("Sanitizer"))));
      }
    }
  }
}

TEST_F(NothingLost, WhenTheRunLogIsCutTheRunSaysSo) {
  prepare({{"FLDGA02", journal(2)}});
  const fs::path run_log = path_of(R"(C:\KUVA\SISTEMAS\RUNLOG.TXT)");
  fs::resize_file(run_log, fs::file_size(run_log) - 1);
  for (const std::string& command : {command_line({"dump", root, "RUNLOG"}), accounting()}) {
    expect_failure(command, "run log is damaged");
  }
}

TEST_F(NothingLost, WhenTheRunLogOrTheTextCopyCannotBeWrittenTheRunSaysSo) {
  prepare({{"FLDGA02", journal(2)}});
  const fs::path run_log = path_of(R"(C:\KUVA\SISTEMAS\RUNLOG.TXT)");
  fs::remove(run_log);
  // This device can be opened but refuses every write as if the disk were full, so the failure
  // comes at the write and not at the opening.
  fs::create_symlink("/dev/full", run_log);
  expect_failure(accounting(), run_log.string());

  // Brings back the real run log; otherwise the next commands could fail because of the link and
  // not because of the folder.
  restore();
  fs::remove(path_of(R"(C:\KUVA\TEXTOS)"));
  const std::string book = command_line({"call", root, "FMVTT175A", "entity_code=0001"});
  expect_failure(book, "TEXTOS");
  expect_failure(book + " data_drive=/", "not a valid path");
}

TEST_F(NothingLost, WhenTheDiskRefusesAWriteTheRunSaysSo) {
  const Files files{{"FLDGA02", journal(600)}};
  prepare(files);
  // From "no file can be made" to "the audit file fills up near the end".
  for (const int blocks : {1, 40, 100, 400, 2'000, 8'000}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks of 512 bytes");
    restore();
    // The limit is on the size of each file, not on the total, and holds only in the shell of this
    // command. The run must end with its own exit code of 1, not by the signal that passing the
    // limit can raise.
    expect_failure("ulimit -f " + std::to_string(blocks) + "; " + accounting(), root.string());
    // Wherever the limit struck, the records must all be there, and those already changed must
    // have their audit records.
    expect_audited(expect_all_there(files));
  }
}

}  // namespace
}  // namespace kuva::test
