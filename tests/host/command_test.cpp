// The project as other programs meet it: the kuva-host command and the two libraries.
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "host/installation.hpp"
#include "host/storage/lock_file.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

// Adjacent literals and macros join into one shell command: the program and the paths of the two
// libraries as its arguments. Each is in single quotes, so that a path with a space stays one
// word. Callers put KUVA_ROOT='...' in front to set the variable for this command alone.
constexpr const char* kForeignCaller =
    "'" FOREIGN_CALLER "' '" HOST_LIBRARY "' '" MIROVANT_LIBRARY "'";

// The entity code takes bytes 0 to 3, and the two padded fields follow without a gap: 4 + 30 = 34
// and 34 + 30 = 64. The padding makes a short or empty value cover its whole field, so the '.'
// given to record_of can show only from byte 64 on.
std::string budget_line(std::string_view code, std::string_view account) {
  return record_of(84, {{0, "0001"}, {4, padded(code, 30)}, {34, padded(account, 30)}}, '.');
}

// Has the length and offsets of budget_line, with the old account where that has its code. Two
// equivalences of one entity with the same old account therefore clash on their key, and so do the
// same bytes loaded as budget lines.
std::string equivalence(std::string_view old_account, std::string_view new_account) {
  return record_of(84, {{0, "0001"}, {4, old_account}, {34, new_account}});
}

// testing::Value takes a plain string or another matcher as the message: a string must equal the
// whole of standard error, while HasSubstr needs a part. Standard output is not looked at, so
// tests check it apart. The listener puts what really came into the failure message.
MATCHER_P2(Ends, exit_code, message, "") {
  *result_listener << "exit " << arg.exit_code << ", standard error: " << arg.err;
  return arg.exit_code == exit_code && testing::Value(arg.err, message);
}

// Asks for an empty standard error too, so a run that ends with 0 but gives a notice does not
// match. Such runs are checked with Ends(0, notice).
auto succeeds() { return Ends(0, ""); }

class Command : public Installation {
 protected:
  // The counter gives each call a new name, so a test can hold several inputs at once, as the
  // tables of cases do. The file is written when the call is evaluated, not when the command reads
  // it.
  std::string input(std::string_view bytes) {
    const fs::path path = folder / ("input-" + std::to_string(++inputs_));
    write_file(path, bytes);
    return path;
  }

  // Gives entity 0001 one account that has an equivalence, 110102345, and one that has none, 1199.
  // A conversion thus meets both outcomes, and its work file gets two records.
  static void load_budget() {
    load("FMVTA130", {equivalence("110102345", "210103")});
    load("FBGTA05", {budget_line("A", "110102345"), budget_line("B", "1199")});
  }

  // As the command makes it, where the `sync`-th sync of the catalogue fails: after it the writes
  // may not be on the disk. False if the catalogue was synced less often.
  bool init_fails_with_failed_sync(const fs::path& fresh, int sync) {
    // The test's own host lets go of what it holds before the fork, since the child starts another
    // host, on another root.
    restart_host();
    // Output still in a stdio buffer would be copied into the child by the fork and could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // Made in the child, so the failing syncs end with it and the disk of the test process goes
      // on working.
      FailingDisk disk;
      disk.fail_syncs("SLDGA02.DAT", sync);
      host::Host& host = host::start_host(fresh);
      host.bundle_writes();
      // An exception that got out of here would reach the test framework in the child, which would
      // then go on as a second runner of the same tests. Caught, it becomes a complaint, and
      // finish still runs.
      try {
        host::install(host);
      } catch (const std::exception& error) {
        host.runtime.complain(error.what());
      }
      // Comes before the verdict, because the syncs and failures of the finish must be counted as
      // well.
      host.finish();
      // 0 means that there were too few syncs for one to fail, 1 that the failure was reported, 2
      // that a sync failed and the host did not notice. With three syncs in all, `sync` 1 to 3
      // should give 1, and 4 gives 0 as 3 < 4. _exit leaves out the exit handlers inherited from
      // the test process.
      _exit(disk.syncs() < sync ? 0 : host.runtime.failed() ? 1 : 2);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the init did not fail";
    // The wait status is 0 only after a normal exit with code 0, so a child that died of a signal
    // counts as a failed init too.
    return status != 0;
  }

  // Two of these maps are equal only if no path was added or removed and no content changed. The
  // map sorts by path, so the order in which the directory is read does not matter. A directory is
  // held as an empty string, which still shows that it is there.
  std::map<fs::path, std::string> everything_on_disk() {
    restart_host();
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator{root}) {
      files[entry.path()] = entry.is_regular_file() ? read_file(entry.path()) : "";
    }
    return files;
  }

 private:
  int inputs_ = 0;
};

// Goes through a whole use with separate processes, so what one step leaves for the next has to be
// on the disk: init, a dump too early, two loads, a conversion, then dumps of the data, work file,
// trail and log.
TEST_F(Command, ConvertsFromInitToDump) {
  const std::string fresh = folder / "a new root";
  // The s suffix keeps the length of the literal: as a plain C string it would end at the \0 and
  // lose the \xff. The line has a blank account, and the conversion gives it no row and leaves its
  // bytes as they were.
  const std::string odd_bytes = budget_line("C\n\0\xff"s, "");
  ASSERT_THAT(kuva_host({"init", fresh}), succeeds());
  const CommandResult not_yet = kuva_host({"dump", fresh, "FBGTA05"});
  EXPECT_THAT(not_yet,
              Ends(2, "kuva-host: FBGTA05 is not there: " + fresh + "/C/KUVA/DATOS/FBGTA05.DAT\n"));
  EXPECT_EQ(not_yet.out, "");

  ASSERT_THAT(kuva_host({"load", fresh, "Fmvta130", input(equivalence("110102345", "210103"))}),
              succeeds());
  // Loaded in the order C, B, A; the dump further down gives A, B, C, which shows that it follows
  // the key and not the order of loading.
  const std::string budget = odd_bytes + budget_line("B", "1199") + budget_line("A", "110102345");
  ASSERT_THAT(kuva_host({"load", fresh, "FBGTA05", input(budget)}), succeeds());

  const CommandResult call =
      kuva_host({"call", fresh, "fmvtr91", "entity_code=0001", "option_title=Cambio de plan"});
  EXPECT_THAT(call, succeeds());
  EXPECT_EQ(call.out,
            "FILE     OLD ACCOUNT  NEW ACCOUNT  RESULT                        DESCRIPTION\n"
            "Fbgta05  1101.02.345  2101.03      Se realizo el cambio          "
            "Partidas de presupuesto\n"
            "Fbgta05  1199                      Cuenta no tiene equivalencia  "
            "Partidas de presupuesto\n");

  const auto dumped = [&](const char* name) { return kuva_host({"dump", fresh, name}).out; };
  // Only line A has changed, from 110102345 to 210103. B has no equivalence and keeps its account,
  // and the odd bytes come back one for one.
  EXPECT_EQ(dumped("FBGTA05"), budget_line("A", "210103") + budget_line("B", "1199") + odd_bytes);
  // A full path, in whatever case, and the routine's name lead to the same file.
  EXPECT_EQ(dumped(R"(c:\kuva\datos\fbgta05.dat)"), dumped("FBGTA05"));
  // One record of 470 bytes for each of the two rows in the table above, so 940 bytes.
  EXPECT_EQ(dumped("TEMPORAL").size(), 2 * 470);
  EXPECT_THAT(dumped("AUDIT"), AllOf(SizeIs(3571), HasSubstr(budget_line("A", "210103"))));
  const std::string run_log = dumped("RUNLOG");
  // The log has lines of 325 bytes with no separator to look for. Only if its length is a multiple
  // of 325 are its last 325 bytes one whole line.
  ASSERT_EQ(run_log.size() % 325, 0);
  EXPECT_THAT(run_log.substr(run_log.size() - 325),
              AllOf(HasSubstr("Cambio de plan"), HasSubstr("0001Fmvtr91")));
}

// An init is broken off in four ways: by a limit on file size, by a failed sync, by a kill amid
// the catalogue and by a kill before a commit. After each the same three things must hold: the
// root is refused, a second init succeeds, and its catalogue equals that of a sound installation.
TEST_F(Command, AFailedOrKilledInitIsRefusedUntilInitHasRunAgain) {
  // Taken from the fixture's complete installation, as the measure for the catalogue of each
  // mended one.
  const std::string catalogue = kuva_host({"dump", root, "SLDGA02"}).out;
  const std::string fresh = folder / "fresh";
  const std::string init = command_line({"init", fresh});
  // The order matters: the refusals are checked while the root is still unfinished, then init
  // mends it. The removal at the end lets the next broken init begin with nothing, as init refuses
  // a root that is complete.
  const auto expect_refused_then_mended = [&] {
    EXPECT_THAT(kuva_host({"dump", fresh, "SLDGA02"}), Ends(2, HasSubstr("no installation")));
    EXPECT_THAT(shell("KUVA_ROOT='" + fresh + "' " + kForeignCaller),
                Ends(1, HasSubstr("KUVA_ROOT")));
    EXPECT_THAT(shell(init), succeeds());
    EXPECT_EQ(kuva_host({"dump", fresh, "SLDGA02"}).out, catalogue);
    fs::remove_all(fresh);
  };

  // No file can be made; then, the catalogue is made but cannot be filled.
  for (const int blocks : {1, 40}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks of 512 bytes");
    // The limit holds for the shell and the init it starts: 1 block is 512 bytes, 40 are 20480. A
    // write beyond it raises SIGXFSZ, which kills a process by default, so exit code 1 also shows
    // that the command took it as an ordinary failed write.
    EXPECT_EQ(shell("ulimit -f " + std::to_string(blocks) + "; " + init).exit_code, 1);
    expect_refused_then_mended();
  }

  // Every file is made, and a sync of the catalogue fails, the last one included.
  int sync = 1;
  // The number of syncs need not be known: the loop goes on until an init is through before its
  // `sync`-th one. HasFailure ends it at the first failed check, so that a broken init cannot keep
  // it going.
  for (; init_fails_with_failed_sync(fresh, sync) && !HasFailure(); ++sync) {
    SCOPED_TRACE("sync " + std::to_string(sync) + " of the catalogue fails");
    expect_refused_then_mended();
  }
  // The round that ended the loop left a complete installation, which the inits below would refuse
  // to touch.
  fs::remove_all(fresh);
  // If `sync` is still 1, the loop body never ran and nothing was tested.
  EXPECT_GT(sync, 1) << "no sync failed";

  // As the command makes it, with its writes bundled. False if it was not killed.
  const auto killed = [&](int call, int commit) {
    restart_host();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      host::Host& host = host::start_host(fresh);
      host.bundle_writes();
      // The counter lives in the lambda and is raised before the comparison, so the first call is
      // number 1 and a `call` of 0 never matches. That is how killed(30, 0) dies only at the 30th
      // operation and killed(0, 2) only before the second commit.
      on_btrieve([call, calls = 0](const BtrieveEvent&) mutable {
        // SIGKILL cannot be caught: no destructor, handler or finish runs, and the next init finds
        // just what had been written by then.
        if (++calls == call) std::raise(SIGKILL);
        return std::nullopt;
      });
      host.store.before_commit = [commit, commits = 0](const fs::path&) mutable {
        if (++commits == commit) std::raise(SIGKILL);
      };
      host::install(host);
      // Reached only if neither hook struck. The child then ends normally, killed gives false, and
      // the loop over the commits stops.
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  EXPECT_TRUE(killed(30, 0)) << "half way through the catalogue";
  expect_refused_then_mended();
  int commit = 1;
  // Works as the loop over the syncs does: it moves the kill one commit further until an init
  // outlives them all.
  for (; killed(0, commit) && !HasFailure(); ++commit) {
    SCOPED_TRACE("killed before commit " + std::to_string(commit));
    expect_refused_then_mended();
  }
  EXPECT_GT(commit, 1) << "never killed before a commit";
}

// A ROOT that is not there yet keeps its trailing slash in its canonical form, as does one below a
// link.
TEST_F(Command, InitMakesARootGivenWithATrailingSlash) {
  fs::create_directory(folder / "real");
  // `sub` does not exist below the link, so init has to make it in the directory that the link
  // leads to; the last check looks for it under real/.
  fs::create_directory_symlink(folder / "real", folder / "link");
  const std::string chart = input(record_of(213, {{0, "00012101"}}));
  // The list holds paths, and each becomes a string. With the slash already at its end, fresh +
  // "kuva.unfinished" is a path inside the root, not a name beside it.
  for (const std::string fresh : {folder / "new/", folder / "link/sub/"}) {
    SCOPED_TRACE(fresh);
    EXPECT_THAT(kuva_host({"init", fresh}), succeeds());
    EXPECT_THAT(kuva_host({"load", fresh, "FMVTA01", chart}), succeeds());
    EXPECT_THAT(kuva_host({"dump", fresh, "FMVTA01"}).out, record_of(213, {{0, "00012101"}}));
    EXPECT_FALSE(fs::exists(fresh + "kuva.unfinished"));
  }
  EXPECT_TRUE(fs::is_directory(folder / "real/sub/C/KUVA/CONTABIL"));
}

TEST_F(Command, InitNeverTouchesAnInstallationThatWasCompleted) {
  const std::string fresh = folder / "fresh";
  const std::string init = command_line({"init", fresh});
  // Four inits race for one root. Each prints "made" only if it succeeded, so a single line means
  // that exactly one did. The wait keeps the shell until the last has ended, before its output is
  // compared.
  EXPECT_EQ(shell("for i in 1 2 3 4; do (" + init + " && echo made) & done; wait").out, "made\n");

  // Without its catalogue the root looks damaged, yet it was completed once. Init must refuse it
  // all the same, and the equal snapshots show that it does not put the file back either.
  fs::remove(path_of(R"(C:\KUVA\SISTEMAS\SLDGA02.DAT)"));
  const auto before = everything_on_disk();
  EXPECT_THAT(kuva_host({"init", root}), Ends(2, HasSubstr("already holds an installation")));
  // Compared inside EXPECT_TRUE, so that a failure does not print the bytes of every file.
  EXPECT_TRUE(everything_on_disk() == before);
}

TEST_F(Command, EachCallStartsWithAnEmptyWorkFileOfItsOwn) {
  load_budget();
  // Entity 0002 gets an equivalence but no budget line as yet. Without the equivalence its call
  // would be refused; with it the call runs and finds nothing to convert.
  load("FMVTA130", {record_of(84, {{0, "0002"}, {4, "1199"}, {34, "2199"}})});
  const std::string own = R"(C:\KUVA\MIO.DAT)";
  ASSERT_THAT(kuva_host({"call", root, "FMVTR91", "entity_code=0001", "--work-file", own}),
              succeeds());
  EXPECT_THAT(dump(own), SizeIs(2));
  EXPECT_THAT(dump("TEMPORAL"), IsEmpty());

  ASSERT_THAT(kuva_host({"call", root, "FMVTR91", "entity_code=0002", "--work-file", own}),
              succeeds());
  // The two records of the first call are gone although the second had none to write: the file is
  // emptied at the start and not merely written over.
  EXPECT_THAT(dump(own), IsEmpty());

  // Forward slashes name the same file.
  load("FBGTA05", {record_of(84, {{0, "0002"}, {4, "A"}, {34, "1199"}})});
  ASSERT_THAT(
      kuva_host({"call", root, "FMVTR91", "entity_code=0002", "--work-file", "C:/KUVA/MIO.DAT"}),
      succeeds());
  const Strings lines = dump(own);
  ASSERT_THAT(lines, SizeIs(1));
  // The old and the new account lie side by side in the work record, 35 bytes each: 85 to 119 and
  // 120 to 154.
  EXPECT_EQ(lines[0].substr(85, 70), padded("1199", 35) + padded("2199", 35));
  EXPECT_THAT(dump("TEMPORAL"), IsEmpty());
}

TEST_F(Command, SaysWhereTheBooksTextCopyIs) {
  load("FMVTA01", {record_of(213, {{0, "00012101"}, {34, "Caja chica"}, {77, "0010011000"}})});
  const CommandResult call = kuva_host({"call", root, "FMVTT175A", "entity_code=0001"});
  EXPECT_THAT(call, succeeds());

  const std::string lead = "Text copy: ";
  ASSERT_THAT(call.out, testing::StartsWith(lead));
  // Cuts out what is between the lead and the end of the first line. For "Text copy: /a/b" the
  // lead has 11 characters and the newline is at 15, so 15 - 11 = 4 are taken: "/a/b".
  const std::string path = call.out.substr(lead.size(), call.out.find('\n') - lead.size());
  EXPECT_THAT(read_file(path), HasSubstr("Caja chica"));
}

// Another user may plant a link below ROOT, here where the book's folder would be, which is named
// after the process: the book writes nothing through it, and no link names a copy not written.
TEST_F(Command, TheBookWritesNoCopyThroughALinkNorWhereItsFolderCannotBeMade) {
  load("FMVTA01", {record_of(213, {{0, "00012101"}, {34, "Caja chica"}, {77, "0010011000"}})});
  restart_host();
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  const fs::path texts = path_of(R"(C:\KUVA\TEXTOS)");
  const std::string book = command_line({"call", root, "FMVTT175A", "entity_code=0001"});
  const fs::path script = folder / "plant";
  // The link must carry the process number of a command that has not started yet. The script makes
  // it from its own number, $$, and then execs the command, which keeps that number: 4321 gives
  // TEXTOS/00004321. The path is in single quotes but $(...) stands outside them, or the shell
  // would not expand it.
  write_file(script, "ln -s '" + outside.string() + "' '" + texts.string() +
                         "'/$(printf %08d $$); exec " + book + "\n");
  const CommandResult planted = shell("sh '" + script.string() + "'");
  EXPECT_EQ(planted.exit_code, 1);
  EXPECT_THAT(planted.err, testing::MatchesRegex(".*/TEXTOS/[0-9]{8}: a symbolic link is in its "
                                                 "way, and is not followed\n.*"));
  EXPECT_EQ(planted.out, "No text copy was written.\n");
  EXPECT_TRUE(fs::is_empty(outside));

  // With identifier_1=55 the book's folder is 00000055, the number filled up to eight digits. A
  // plain file of that name is in its place, so the folder cannot be made.
  write_file(texts / "00000055", "");
  const CommandResult blocked =
      kuva_host({"call", root, "FMVTT175A", "entity_code=0001", "identifier_1=55"});
  EXPECT_THAT(blocked, Ends(1, testing::StartsWith("kuva-host: " + (texts / "00000055").string() +
                                                   ": Not a directory\n")));
  EXPECT_EQ(blocked.out, "No text copy was written.\n");
  // Both runs left a record, numbered 1 and 2, though neither wrote a copy. The key takes the
  // first 11 bytes, and the rest has to be blank, as there is no copy to name.
  EXPECT_THAT(dump("SRVWA03"),
              ElementsAre(testing::StartsWith("00100000001"), testing::StartsWith("00100000002")));
  for (const std::string& link : dump("SRVWA03")) EXPECT_TRUE(is_blank(link.substr(11))) << link;
}

// No read or write goes through a link below ROOT, which another user could have put there, and the
// refusal says why. ROOT itself may be one.
TEST_F(Command, ALinkBelowRootIsRefusedAndSaidButRootMayBeOne) {
  const std::string record = record_of(213, {{0, "00012101"}});
  load("FMVTA01", {record});
  restart_host();
  const fs::path chart = path_of(R"(C:\KUVA\CONTABIL\FMVTA01.DAT)");
  const fs::path moved = folder / "FMVTA01.DAT";
  // The chart itself stays whole and readable in its new place, so the link is the one reason for
  // the refusals.
  fs::rename(chart, moved);
  fs::create_symlink(moved, chart);
  const std::string refusal =
      "kuva-host: " + chart.string() + ": a symbolic link is in its way, and is not followed\n";
  // Two lines are expected in this order: first the cause, then the plain I/O status that the read
  // ends with.
  EXPECT_THAT(kuva_host({"dump", root, "FMVTA01"}),
              Ends(1, refusal + "kuva-host: cannot read FMVTA01: status 2 (I/O error or damaged "
                                "file)\n"));
  EXPECT_THAT(kuva_host({"load", root, "FMVTA01", input(record)}),
              Ends(1, testing::StartsWith(refusal)));
  // Removes the link and not the file it leads to, which then goes back to its place for the check
  // through a linked root.
  fs::remove(chart);
  fs::rename(moved, chart);

  const fs::path linked = folder / "linked";
  fs::create_directory_symlink(root, linked);
  EXPECT_EQ(kuva_host({"dump", linked, "FMVTA01"}).out, record);
}

// The book prints no line without a chart, or without an account of the entity: call tells which.
TEST_F(Command, SaysWhenTheBookHasNoChartOrNoAccountOfItsEntity) {
  const std::string chart = path_of(R"(C:\KUVA\CONTABIL\FMVTA01.DAT)");
  const Strings book{"call", root, "FMVTT175A", "entity_code=0001"};
  // With no chart at all the run fails with 1, yet a text copy is still named on standard output.
  CommandResult call = kuva_host(book);
  EXPECT_THAT(call, Ends(1, "kuva-host: FMVTA01 is not there: " + chart + "\n"));
  EXPECT_THAT(call.out, testing::StartsWith("Text copy: "));

  // The chart is there now, but only with an account of entity 0002. For 0001 that is an empty
  // book and a notice with exit code 0, not an error.
  load("FMVTA01", {record_of(213, {{0, "00022101"}, {34, "Caja chica"}})});
  restart_host();
  call = kuva_host(book);
  EXPECT_THAT(call, Ends(0,
                         "kuva-host: entity_code '0001' has no account in FMVTA01, so the book "
                         "is empty\n"));
  EXPECT_THAT(kuva_host({"call", root, "FMVTT175A", "entity_code=0002"}), succeeds());

  // SQLite may keep two more files beside a database, named after it with -wal and -shm, and they
  // have to go along with it. fs::remove does not mind if one is not there.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(chart + suffix);
  EXPECT_THAT(kuva_host(book), Ends(1, "kuva-host: FMVTA01 is not there: " + chart + "\n"));
}

// A writer that is stopped holds the lock of ROOT: one that waits for it says so, and goes on.
TEST_F(Command, AWaitForTheLockOfRootIsSaidAfterASecond) {
  host::LockFile held{root / "kuva.lock"};
  held.acquire(0);
  // Standard error goes to a file because the message must be read while the load is still
  // waiting; the result of shell comes only when the load has ended.
  const std::string err = folder / "waiting";
  const std::string chart = input(record_of(213, {{0, "00012101"}}));
  CommandResult load;
  // shell blocks until the load ends, and the load waits for the lock held here, so it needs a
  // thread of its own. `load` belongs to that thread until the join.
  std::thread waiter{[&] {
    load = shell(command_line({"load", root, "FMVTA01", chart}) + " 2>'" + err + "'");
  }};
  const std::string message = "kuva-host: waiting for the lock in " +
                              (root / "kuva.lock").string() + ", which process " +
                              std::to_string(getpid()) + " holds\n";
  // Looks up to 2000 times, 10 ms apart, so for some 20 seconds at most, and goes on as soon as
  // the message is complete.
  for (int tries = 0; tries < 2000 && read_file(err) != message; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  // These are EXPECTs and not ASSERTs: an early return would destroy a thread that was not joined,
  // which ends the whole test program.
  EXPECT_EQ(read_file(err), message);
  EXPECT_THAT(dump("FMVTA01"), IsEmpty());
  // Has to come before the join, as the waiter cannot end while the lock is held.
  held.release(0);
  waiter.join();
  EXPECT_EQ(load.exit_code, 0);
  // The same text as before, so the wait was announced once and not again.
  EXPECT_EQ(read_file(err), message);
  EXPECT_THAT(dump("FMVTA01"), SizeIs(1));
}

// The kernel names a locked file by its device's major and minor numbers, in hex, and its inode: a
// file of another device with the same inode is another file, whose holder is not this one's.
TEST(LockFile, TellsALockOfItsFileByItsDeviceAndInode) {
  struct stat file {};
  file.st_dev = makedev(0x103, 0x0a);
  file.st_ino = 10957138;
  // Byte 5 is asked for, and both ends of a range belong to it: 4 to 6 and 5 to EOF cover it, 6 to
  // 6 and 1 to 4 do not. The other refusals differ in minor number, major number or inode, where
  // 110957138 ends in the digits of 10957138 and would deceive a search for text; the last line
  // lacks its end.
  const struct {
    const char* line;
    bool covers;
  } cases[] = {
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:10957138 4 6", true},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:10957138 5 EOF", true},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0b:10957138 4 6", false},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:0a:10957138 4 6", false},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:110957138 4 6", false},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:10957138 6 6", false},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:10957138 1 4", false},
      {"lock:\t1: OFDLCK ADVISORY  WRITE -1 103:0a:10957138 4", false},
  };
  for (const auto& [line, covers] : cases) {
    EXPECT_EQ(host::lock_line_covers(line, file, 5), covers) << line;
  }
}

TEST_F(Command, ShortDigitValuesAreTakenAsNumbers) {
  // Thirty accounts: three pages of 20 lines, or one of 60.
  Strings chart;
  for (int number = 10; number < 40; ++number) {
    chart.push_back(
        record_of(213, {{0, "0001"}, {4, "11" + std::to_string(number)}, {77, "0000001000"}}));
  }
  load("FMVTA01", chart);
  // The page count shows which pair of values was used. In the third case the limit of 179 takes
  // in the book's 179 columns, so the narrow 20 lines apply and give three pages. In the last it
  // does not; had the narrow 99 lines applied, there would be one page, as with 60.
  const struct {
    Strings fields;
    std::size_t pages;
    const char* identifiers;  // as the run log holds them
  } cases[] = {
      {{"identifier_1=123", "identifier_2=4567"}, 1, "00000123 00004567"},
      {{"wide_lines_per_page=20", "identifier_1=11", "identifier_2=22"}, 3, "00000011 00000022"},
      {{"narrow_width_limit=0179", "narrow_lines_per_page=20", "identifier_1=7", "identifier_2=0"},
       3,
       "00000007 00000000"},
      // The book has 179 columns, so a limit of 178 keeps the wide pair.
      {{"narrow_width_limit=178", "narrow_lines_per_page=0099", "wide_lines_per_page=0020",
        "identifier_1=0", "identifier_2=5"},
       3,
       "00000000 00000005"},
  };
  for (const auto& [fields, pages, identifiers] : cases) {
    Strings arguments{"call", root, "FMVTT175A", "entity_code=0001"};
    arguments.insert(arguments.end(), fields.begin(), fields.end());
    SCOPED_TRACE(command_line(arguments));
    const CommandResult call = kuva_host(arguments);
    ASSERT_THAT(call, succeeds());

    const std::string lead = "Text copy: ";
    const std::string text_copy = call.out.substr(lead.size(), call.out.find('\n') - lead.size());
    const std::string text = read_file(text_copy);
    // The heading's text stands once on each page, so its occurrences count the pages.
    std::size_t headings = 0;
    for (std::size_t at = text.find("PAGINA.-"); at != std::string::npos;
         at = text.find("PAGINA.-", at + 1)) {
      ++headings;
    }
    EXPECT_EQ(headings, pages);
    const std::string run_log = kuva_host({"dump", root, "RUNLOG"}).out;
    // The newest run is in the last 325 bytes of the log. The identifiers are eight digits each,
    // at bytes 18 and 282, and are joined here with a space to compare them in one go.
    const std::string last_line = run_log.substr(run_log.size() - 325);
    EXPECT_EQ(last_line.substr(18, 8) + " " + last_line.substr(282, 8), identifiers);
  }
}

// Missing files do not fail the run: it converts what is there, ends with 0 and lists the others
// after the table. FBKRA02 shows the case between: it exists but has only entity 0002, so it gets
// neither a row nor a mention.
TEST_F(Command, NamesEachModuleFileOfTheRunThatIsNotThere) {
  load("FMVTA130", {equivalence("1101", "2101")});
  load("FBKRA02", {record_of(257, {{0, "0002"}, {70, padded("1101", 30)}}, '0')});
  load("FBKRA25", {record_of(58, {{0, "0001"}, {7, padded("1101", 30)}}, '0')});
  // FBKRA02 is there, without records of the entity.
  const CommandResult call = kuva_host({"call", root, "FMVTR97", "entity_code=0001"});
  EXPECT_THAT(call, succeeds());
  EXPECT_EQ(call.out,
            "FILE     OLD ACCOUNT  NEW ACCOUNT  RESULT                DESCRIPTION\n"
            "Fbkra25  1101         2101         Se realizo el cambio  Cuentas de tesoreria\n"
            "Not found, so passed over: FBKRA03 (C:\\KUVA\\DATOS\\FBKRA03.DAT)\n"
            "Not found, so passed over: FBKRA08 (C:\\KUVA\\DATOS\\FBKRA08.DAT)\n"
            "Not found, so passed over: FBKRA13 (C:\\KUVA\\DATOS\\FBKRA13.DAT)\n");
}

TEST_F(Command, NamesAMissingFileOnceHoweverOftenTheRunOpensIt) {
  load("FMVTA130", {equivalence("1199", "2199")});
  // The copy of each pending entry into the journal looks its account up in FLDGA53.
  Strings pending;
  // Three entries with the same account mean three look-ups in FLDGA53, which may still be named
  // only once.
  for (const char* entry : {"0000001", "0000002", "0000003"}) {
    pending.push_back(record_of(429, {{0, "0001"}, {10, "1199"}, {57, entry}}, '0'));
  }
  load("FLDGA07", pending);
  const CommandResult call = kuva_host({"call", root, "FMVTR90", "entity_code=0001"});
  EXPECT_THAT(call, succeeds());
  std::string expected;
  for (const std::string name :
       {"FLDGA53",  "FLDGA21",  "FLDGA22",  "FLDGA27",  "FLDGA28",  "FLDGA32",  "FLDGA35",
        "FLDGA67",  "FLDGA78",  "FLDGA104", "FLDGA108", "FLDGA113", "FLDGA138", "FLDGA146",
        "FLDGA170", "FLDGA174", "FLDGA177", "FLDGA180", "FLDGA183", "FLDGA185", "FLDGA191"}) {
    expected.append("Not found, so passed over: ").append(name);
    expected.append(R"( (C:\KUVA\DATOS\)").append(name).append(".DAT)\n");
  }
  // Compares everything from the first notice to the end of the output, so a repeated name,
  // another order or any text after the list fails.
  const std::size_t first = call.out.find("Not found");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(call.out.substr(first), expected);
}

TEST_F(Command, AConversionWithoutEquivalencesIsRefusedBeforeAnythingIsWritten) {
  load("FBGTA05", {budget_line("A", "110102345")});
  // The snapshot is of the whole root, so it would also show a work file, a trail or a line in the
  // run log left by the refused call.
  const auto before = everything_on_disk();
  const CommandResult call = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
  EXPECT_THAT(call, Ends(2,
                         "kuva-host: entity_code '0001' has no equivalence in FMVTA130, so "
                         "nothing would be converted\n"));
  EXPECT_EQ(call.out, "");
  EXPECT_TRUE(everything_on_disk() == before);
}

TEST_F(Command, BadInputGivesOneLineAndChangesNothing) {
  load_budget();
  // A run is finished first, so that the snapshot is taken of an installation that has been used,
  // and a refused command could be seen to change what that run left.
  convert(FMVTR91);
  write_file(path_of(R"(C:\KUVA\NOTAS.TXT)"), "not a work file");
  const std::string record = budget_line("C", "1101");
  // Puts the words of a valid call in front, so that the extra argument is the one thing wrong
  // with the case.
  const auto call_with = [&](Strings rest) {
    rest.insert(rest.begin(), {"call", root, "FMVTR91", "entity_code=0001"});
    return rest;
  };
  // Each case is a command line and a part of its message. For some the exact value matters: 43
  // characters are one above the limit of 42, O001 has a letter O and sorts above 0001, and the
  // field name with a newline in it must still give a message of one line.
  const std::pair<Strings, std::string> cases[] = {
      {{}, "--help"},
      {{"convert", root}, "--help"},
      {{"init", root}, "already holds an installation"},
      {{"dump", folder / "nowhere", "AUDIT"}, "no installation"},
      {{"dump", root, "FBGTA99"}, "FBGTA99"},
      {{"dump", root, R"(C:\..\..\X)"}, "not a path inside"},
      // Known, but not there yet: a module's file, the library's, the spool's, a cache copy.
      {{"dump", root, "FLDGA22"},
       "FLDGA22 is not there: " + root.string() + "/C/KUVA/DATOS/FLDGA22.DAT"},
      {{"dump", root, "fmvta01"},
       "fmvta01 is not there: " + root.string() + "/C/KUVA/CONTABIL/FMVTA01.DAT"},
      {{"dump", root, "SRVWA01"},
       "SRVWA01 is not there: " + root.string() + "/C/KUVA/SPOOL/SRVWA01.DAT"},
      {{"dump", root, R"(C:\KUVA\CONTABIL\FMVTA01.ACT)"},
       "is not there: " + root.string() + "/C/KUVA/CONTABIL/FMVTA01.ACT"},
      {{"load", root, "FBGTA99", input(record)}, "unknown routine 'FBGTA99'"},
      {{"load", root, "FBGTA05", folder / "missing"}, "cannot read"},
      {{"load", root, "FBGTA05", folder}, "cannot read"},
      {{"load", root, "FBGTA05", input(record + "\n")}, "record length 84"},
      {{"call", root, "FMVTR99", "entity_code=0001"}, "FMVTR99"},
      {{"call", root, "FMVTA130", "entity_code=0001"}, "FMVTA130"},
      {{"call", root, "FMVTR91"}, "entity_code"},
      {{"call", root, "FMVTR91", "entity_code=00001"}, "entity_code is too long"},
      {{"call", root, "FMVTR91", "entity_code=001"}, "entity_code takes 4 characters"},
      {{"call", root, "FMVTT175A", "entity_code=1"}, "entity_code takes 4 characters"},
      // A conversion of an entity that has no equivalence, below or above those that have.
      {{"call", root, "FMVTR91", "entity_code=0000"},
       "entity_code '0000' has no equivalence in FMVTA130, so nothing would be converted"},
      {{"call", root, "FMVTR90", "entity_code=O001"}, "entity_code 'O001' has no equivalence"},
      {call_with({"col\nour=red"}), "unknown field"},
      {call_with({"audit_switch"}), "field=value"},
      {call_with({"process_date=2022-3-5"}), "process_date takes digits"},
      {call_with({R"(audit_file_path=..\..\X)"}), "not a path inside"},
      {call_with({"--work-file", R"(C:\..\..\X)"}), "not a path inside"},
      {call_with({"--work-file", std::string(43, 'X')}), "42 characters"},
      {call_with({"--work-file", "/datos/wf"}), R"(give a suite name, such as 'C:\KUVA\W0001')"},
      {call_with({"--work-file", "C:KUVAW0001"}),
       R"('C:KUVAW0001' has no backslash after its drive; put a suite name in single quotes)"},
      {call_with({"--work-file", R"(C:\KUVA\NOTAS.TXT)"}), "not a work file"},
      {call_with({"--work-file", R"(C:\KUVA\DATOS\FBGTA05.DAT)"}), "not a work file"},
      {call_with({"--work-file", R"(C:\KUVA\DATOS\FLDGA02.DAT)"}), "not a work file"},
      {call_with({"--work-file", R"(C:\KUVA\CONTABIL\FMVTA01.ACT)"}), "not a work file"},
  };
  const auto before = everything_on_disk();
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(command_line(arguments));
    const CommandResult result = kuva_host(arguments);
    EXPECT_THAT(result, Ends(2, HasSubstr(message)));
    // Counts the newlines, so a message that repeats an argument with a raw newline in it would
    // fail.
    EXPECT_EQ(std::ranges::count(result.err, '\n'), 1);
    EXPECT_EQ(result.out, "");
    // An ASSERT, because the cases share one snapshot: after a change each later case would fail
    // as well and hide which one made it.
    ASSERT_TRUE(everything_on_disk() == before);
  }
  // The dump of a root that does not exist must not have created it.
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST_F(Command, DumpSaysWhereItLookedForEachKindOfFileThatIsNotThere) {
  // A new installation holds neither a run log nor anything of a run; this one lost its trail.
  restart_host();
  // Unlike the others in the table, this file does exist in a new installation, so it has to be
  // removed to be missing.
  fs::remove(root / "C/KUVA/SISTEMAS/AUDIT.DAT");
  // The message repeats the name as it was typed, "srvwa03" or "c:/kuva/...", but gives the place
  // in the spelling used on the disk.
  const std::pair<std::string, std::string> cases[] = {
      {"RUNLOG", "/C/KUVA/SISTEMAS/RUNLOG.TXT"},
      {"runlog", "/C/KUVA/SISTEMAS/RUNLOG.TXT"},
      {"AUDIT", "/C/KUVA/SISTEMAS/AUDIT.DAT"},
      {"TEMPORAL", "/C/KUVA/TEMPORAL.DAT"},
      {"srvwa03", "/C/KUVA/SPOOL/SRVWA03.DAT"},
      {"Fmvta19", "/C/KUVA/CONTABIL/FMVTA19.DAT"},
      {R"(C:\KUVA\SISTEMAS\RUNLOG.TXT)", "/C/KUVA/SISTEMAS/RUNLOG.TXT"},
      {"c:/kuva/sistemas/audit.dat", "/C/KUVA/SISTEMAS/AUDIT.DAT"},
      {R"(C:\KUVA\SPOOL\SRVWA02.DAT)", "/C/KUVA/SPOOL/SRVWA02.DAT"},
  };
  const auto before = everything_on_disk();
  for (const auto& [name, where] : cases) {
    const CommandResult result = kuva_host({"dump", root, name});
    std::string message = "kuva-host: " + name;
    message.append(" is not there: ").append(root.string()).append(where).append("\n");
    EXPECT_THAT(result, Ends(2, message));
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(everything_on_disk() == before) << name;
  }
}

// The shell makes C:X of C:\X typed without quotes, and C:X must not pass for a name of C:\.
TEST_F(Command, ANameWhoseDriveLostItsBackslashIsRefusedAtEveryLength) {
  load_budget();
  const auto dumping = [&](const std::string& name) { return Strings{"dump", root, name}; };
  const auto loading = [&](const std::string& name) {
    return Strings{"load", root, name, input(budget_line("C", "1101"))};
  };
  const auto calling = [&](Strings rest) {
    rest.insert(rest.begin(), {"call", root, "FMVTR91", "entity_code=0001"});
    return rest;
  };
  const auto working = [&](const std::string& name) { return calling({"--work-file", name}); };
  const auto auditing = [&](const std::string& name) {
    return calling({"audit_file_path=" + name});
  };
  const std::string lost =
      R"( has no backslash after its drive; put a suite name in single quotes, such as 'C:\KUVA\W0001')";
  const std::string unknown = " is neither a routine nor a file of the installation";
  // The whole message is compared here. A dump repeats the name in capitals, 'C:X' for c:x, while
  // a work file or audit path keeps its case. "c:" has nothing after the drive, so it gets no hint
  // about a backslash, and neither does load, which takes routine names alone.
  const std::pair<Strings, std::string> cases[] = {
      {dumping(""), "'' is not a path inside the installation"},
      {working(""), "'' is not a path inside the installation"},
      {auditing(""), "'' is not a path inside the installation"},
      {loading(""), "unknown routine ''"},
      {dumping("x"), "'X'" + unknown},
      {dumping("c:"), "'C:'" + unknown},
      {working("c:"), "work file c:: that is not a work file, and it is left as it is"},
      {dumping("C:X"), "'C:X'" + lost},
      {dumping("c:x"), "'C:X'" + lost},
      {working("C:X"), "'C:X'" + lost},
      {working("c:x"), "'c:x'" + lost},
      {auditing("D:X"), "'D:X'" + lost},
      {loading("C:X"), "unknown routine 'C:X'"},
      {dumping(R"(C:\)"), R"('C:\')" + unknown},
      {working("C:/"), "work file C:/: that is not a work file, and it is left as it is"},
      {dumping(R"(c:\x)"), R"('C:\X')" + unknown},
      {dumping("c:kuvadatosfbgta05.dat"), "'C:KUVADATOSFBGTA05.DAT'" + lost},
      {working(R"(C:KUVA\W0001)"), R"('C:KUVA\W0001')" + lost},
      {auditing("c:kuvasistemasaudit.dat"), "'c:kuvasistemasaudit.dat'" + lost},
  };
  const auto before = everything_on_disk();
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(command_line(arguments));
    const CommandResult result = kuva_host(arguments);
    EXPECT_THAT(result, Ends(2, "kuva-host: " + message + "\n"));
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(everything_on_disk() == before);
  }

  // With its separator kept, as short a name is taken.
  for (const std::string name : {"x", R"(c:\x)", "C:/X"}) {
    SCOPED_TRACE(name);
    // The three spellings all mean C:\X, so the file of the round before is removed and must be
    // made anew.
    fs::remove(root / "C/X");
    EXPECT_THAT(kuva_host(working(name)), succeeds());
    // Two records in each round, though the first has already turned 110102345 into 210103: a line
    // whose account has no equivalence gets a record too.
    EXPECT_THAT(dump(R"(C:\X)"), SizeIs(2));
  }
}

TEST_F(Command, RefusesAWorkFileThatAnotherRunIsUsing) {
  load_budget();
  const Strings call{"call", root, "FMVTR91", "entity_code=0001"};
  // The claim is made by the host of the test process, so the command, being another process,
  // meets a work file in use. restart_host gives the claim up, and the same call then succeeds.
  ASSERT_TRUE(host::current_host().store.claim(path_of(R"(C:\KUVA\TEMPORAL.DAT)")));
  EXPECT_THAT(kuva_host(call), Ends(2, HasSubstr("another run is using it")));
  restart_host();
  EXPECT_THAT(kuva_host(call), succeeds());
}

TEST_F(Command, ARefusedRecordStopsTheLoadAndKeepsThoseBeforeIt) {
  const std::string first = equivalence("1101", "2101");
  // The second record repeats the key of the first, 0001 with 1101. The third would be accepted by
  // itself, so its absence shows that the load stops at the refusal and does not skip over it.
  const std::string records = first + equivalence("1101", "2102") + equivalence("1103", "2103");
  for (const char* routine : {"FMVTA130", "FBGTA05"}) {
    EXPECT_THAT(kuva_host({"load", root, routine, input(records)}),
                Ends(1, HasSubstr(routine + " refused record 2: status 5 (duplicate key)"s)));
    EXPECT_THAT(dump(routine), ElementsAre(first));
  }
}

// No bytes make no records, which is no error: the exit code is 0, and the notice keeps it from
// passing for a load that did something.
TEST_F(Command, AnEmptyFileLoadsNothingAndSaysSo) {
  const std::string empty = input("");

  EXPECT_THAT(kuva_host({"load", root, "FMVTA130", empty}),
              Ends(0, "kuva-host: " + empty + " is empty, so nothing was loaded\n"));
  EXPECT_THAT(dump("FMVTA130"), IsEmpty());
}

TEST_F(Command, AReportAnErrorFlagOrLostOutputGivesExit1) {
  load_budget();
  // NO.DAT is a valid name of a file that does not exist, so the run starts and meets the error on
  // opening its trail, unlike a malformed path, which is refused with 2 beforehand.
  EXPECT_THAT(kuva_host({"call", root, "FMVTR91", "entity_code=0001", "audit_file_path=NO.DAT"}),
              Ends(1, HasSubstr("SLDGR31: INTEGRA1, operation 0, status 12: file not found\n")));

  load("FLDGA07", {record_of(429, {{0, "0001"}, {10, "1199"}}, '0')});
  const Strings accounting{"call", root, "FMVTR90", "entity_code=0001"};
  EXPECT_THAT(kuva_host(accounting), succeeds());
  // The first run has already copied the entry into the journal, so the same entry is a duplicate
  // now. The program reports that itself, and the command turns it into exit code 1.
  EXPECT_THAT(kuva_host(accounting),
              Ends(1, "kuva-host: Movimiento contable a pasar a movimiento diario duplicado\n"));

  // Writes to /dev/full fail as on a full disk. Output that was lost must not end in a 0, or a
  // cut-off dump would pass for a whole one.
  EXPECT_THAT(shell(command_line({"dump", root, "FBGTA05"}) + " >/dev/full"),
              Ends(1, HasSubstr("standard output")));
}

TEST_F(Command, HelpExplainsEachCommand) {
  const CommandResult help = kuva_host({"--help"});
  EXPECT_THAT(help, succeeds());
  EXPECT_THAT(help.out,
              AllOf(HasSubstr("init"), HasSubstr("load"), HasSubstr("dump"), HasSubstr("call")));
  EXPECT_THAT(kuva_host({"call", "--help"}).out,
              AllOf(HasSubstr("audit_switch"), HasSubstr(R"(in single quotes: 'C:\KUVA\W0001')")));
}

using RunUnitDeathTest = Installation;

// EXPECT_EXIT runs its statement in a child process and fails if that returns instead of exiting.
// GoogleTest runs suites named ...DeathTest before the others, which is what the alias of the
// fixture is for.
TEST_F(RunUnitDeathTest, AnUnknownNameEndsItWithAMessage) {
  EXPECT_EXIT(_mFfindp("Fmvtr99"), ExitedWithCode(1), "no program is named FMVTR99");
}

TEST_F(RunUnitDeathTest, ItsEndStoresTheBundleAndKeepsTheReturnCode) {
  // The child bundles its writes and then stops with 7. Memory is not shared with the parent, so
  // the record can be found below only if stopping stored the bundle on the disk.
  const auto write_and_stop = [&] {
    host::current_host().bundle_writes();
    load("FBGTA05", {budget_line("A", "1101")});
    kuva_stop_run(7);
  };
  EXPECT_EXIT(write_and_stop(), ExitedWithCode(7), "");
  EXPECT_THAT(dump("FBGTA05"), ElementsAre(budget_line("A", "1101")));
}

TEST_F(RunUnitDeathTest, TheReturnOfItsFirstProgramEndsIt) {
  // Once the first program is named, its return has to end the process. If convert came back to
  // this lambda, the statement would return and EXPECT_EXIT would fail.
  const auto convert_as_first_program = [&] {
    host::current_host().runtime.set_first_program("Fmvtr91");
    load("FMVTA130", {equivalence("1101", "2101")});
    load("FBGTA05", {budget_line("A", "1101")});
    convert(FMVTR91);
  };
  EXPECT_EXIT(convert_as_first_program(), ExitedWithCode(0), "");
  // The look-up, which had a caller, returned to it.
  EXPECT_THAT(dump("FBGTA05"), ElementsAre(budget_line("A", "2101")));
}

TEST_F(RunUnitDeathTest, APositionOutsideItsFieldEndsIt) {
  // Positions count from 1, so 1 to 4 are inside a Text<4>; 0 and 5 are the nearest ones outside
  // on either side.
  Text<4> field;
  EXPECT_EXIT(field.at(0), ExitedWithCode(1), "run-time error 153 at .*command_test.cpp");
  EXPECT_EXIT(field.at(5), ExitedWithCode(1), "run-time error 153");
}

using Libraries = Installation;

TEST_F(Libraries, AForeignProgramNeedsNoSetUpCall) {
  // The root comes from the environment alone. The program prints the record twice, while the file
  // holds it once and the run log has two lines.
  const CommandResult result = shell("KUVA_ROOT='" + root.string() + "' " + kForeignCaller);
  EXPECT_THAT(result, succeeds());
  EXPECT_EQ(result.out, "0000000 0001escrito desde afuera.\n0000000 0001escrito desde afuera.\n");
  EXPECT_THAT(dump("FMVTA900"), ElementsAre("0001escrito desde afuera."));
  EXPECT_THAT(dump("RUNLOG"), SizeIs(2));

  // The variable is unset in the command itself, in case the tests were started with one in their
  // environment.
  EXPECT_THAT(shell("unset KUVA_ROOT; "s + kForeignCaller), Ends(1, HasSubstr("KUVA_ROOT")));
}

TEST_F(Libraries, TheLibraryExportsItsEntriesAndNeedsNoHost) {
  // nm lists the symbols that the library defines for others, with the name first, and cut keeps
  // only the name. The comparison ignores the order but not the number, so an extra exported
  // symbol fails as a missing one does.
  std::istringstream symbols{
      shell("nm -D --defined-only --format=posix '" MIROVANT_LIBRARY "' | cut -d ' ' -f 1").out};
  EXPECT_THAT(Strings(std::istream_iterator<std::string>{symbols}, {}),
              testing::UnorderedElementsAreArray(Strings{
                  "FMVTA01",  "FMVTA02",  "FMVTA19",  "FMVTA24",  "FMVTA32", "FMVTA130", "FMVTA900",
                  "FMVTR05",  "FMVTR86",  "FMVTR87",  "FMVTR88",  "FMVTR89", "FMVTR90",  "FMVTR91",
                  "FMVTR92",  "FMVTR93",  "FMVTR94",  "FMVTR95",  "FMVTR96", "FMVTR97",  "FMVTR98",
                  "FMVTR101", "FMVTR102", "FMVTR103", "FMVTT175A"}));

  // The NEEDED entries name the libraries that the loader brings in by itself. Neither the host
  // nor SQLite may be among them, so that a program can load this library with a host of its own
  // choice.
  EXPECT_THAT(shell("readelf -d '" MIROVANT_LIBRARY "' | grep NEEDED").out,
              AllOf(HasSubstr("libc.so"), Not(HasSubstr("kuva")), Not(HasSubstr("sqlite"))));
}

}  // namespace
}  // namespace kuva::test
