/*
 * Tests the copy of a chart file that the access programs keep beside it as .ACT, and that a get
 * equal on key 0 reads while file_mode_flag is "|". The fixture notes in `sent` which operations
 * reach the .DAT file, so a cached read that leaves `sent` empty was a hit, while stored() and
 * copied() compare the two files. A mirrored write leaves the copy closed, and the next cached
 * read then asks the file even for a record the copy has. After a hit the file may stand on
 * another record, so a following write must find its record first.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "host/storage/lock_file.hpp"
#include "tests/chart/store_fixture.hpp"

namespace kuva::test {
namespace {

using testing::IsEmpty;

class Cache : public Store {
 protected:
  Cache() { start_with("FMVTA01"); }

  // The record found, or else the status.
  std::string cache_read(std::string_view key) {
    // The flag lies in the common area that later calls share, so it is put back to a space below;
    // otherwise they would run in cache mode too. Clearing `sent` first makes it show what this
    // one read sent.
    common->file_mode_flag = "|";
    sent.clear();
    const std::string status = call(kGetEqual, key);
    common->file_mode_flag = " ";
    return status == "0000000" ? record : status;
  }

  // Writes on a key area pass the copy by.
  void insert_unmirrored(std::string_view text) {
    // Key number 0001 keeps the insert out of the copy, which leaves a record that the file has
    // and the copy lacks.
    ASSERT_EQ(call(kInsert, text, {.key_number = "0001"}), "0000000");
  }

  Strings copied() { return stored(".ACT"); }
};

// The first read sends one get equal (5) and leaves the record in the copy, so the second sends
// nothing. An absent key leaves nothing behind that could answer the next read: both rounds ask
// the file, and the caller's record area comes back as it was passed.
TEST_F(Cache, AMissIsFilledOnceAndAnAbsentKeyIsAskedForEveryTime) {
  insert_unmirrored(account("1", "Caja"));
  EXPECT_FALSE(exists(".ACT"));
  EXPECT_EQ(cache_read(account("1")), account("1", "Caja"));
  EXPECT_EQ(sent, Numbers{5});
  EXPECT_EQ(cache_read(account("1")), account("1", "Caja"));
  EXPECT_THAT(sent, IsEmpty());

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cache_read(account("2", "untouched")), "0000004");
    EXPECT_EQ(record, account("2", "untouched"));
    EXPECT_EQ(sent, Numbers{5});
  }
  EXPECT_EQ(catalogue_reads, 2);  // the file and the copy
}

TEST_F(Cache, OnlyAGetEqualOnKey0InCacheModeSeesTheCopy) {
  insert({account("1", "Caja")});
  // Without this close the cached read below would ask the file and find "Bancos". After it the
  // copy answers first, and its old name proves where the record came from.
  call(kClose);
  another_user(Operation::update, account("1", "Bancos"));
  EXPECT_EQ(cache_read(account("1")), account("1", "Caja"));
  EXPECT_THAT(sent, IsEmpty());

  call(kGetEqual, account("1"));
  EXPECT_EQ(record, account("1", "Bancos"));
  // The flag stays on for the next two calls, so it is the operation and then the key number that
  // keep them from the copy.
  common->file_mode_flag = "|";
  call("00009", account("1"));
  EXPECT_EQ(record, account("1", "Bancos"));
  // The key area for key 1 is left blank, so the file finds nothing. An answer from the copy would
  // have been 0000000.
  EXPECT_EQ(call(kGetEqual, account("1"), {.key_number = "0001"}), "0000004");
}

TEST_F(Cache, WritesOnKey0AreMirrored) {
  insert({account("1", "one"), account("2", "two"), account("3", "three")});
  EXPECT_EQ(call(kUpdate, account("3", "renamed")), "0000000");
  // A refused insert must leave the copy alone, so account 3 is still "renamed" in both files at
  // the end.
  EXPECT_EQ(call(kInsert, account("3", "refused")), "0000005");
  insert_unmirrored(account("4", "four"));
  // The copy has no account 4 yet, so mirroring an update has to add the record where there is
  // none to replace.
  EXPECT_EQ(call(kUpdate, account("4", "gained")), "0000000");

  call(kGetEqual, account("1"));
  // The update changes the key from account 1 to 5. The copy must lose the old key as well as gain
  // the new one, or account 1 would live on there.
  EXPECT_EQ(call(kUpdate, account("5", "moved")), "0000000");
  call(kGetEqual, account("2"));
  // The caller's record is blank here, so the key to remove from the copy has to come from the
  // record the file stands on, account 2.
  EXPECT_EQ(call(kDelete, ""), "0000000");

  const Strings expected{account("3", "renamed"), account("4", "gained"), account("5", "moved")};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(copied(), expected);
}

// Key 0 of FMVTA19 allows duplicates in the file, while the copy holds one record for a code. The
// second insert succeeds but does not replace "First" in the copy.
TEST_F(Cache, TheCopyKeepsTheFirstOfTwoGroupsWithOneCode) {
  start_with("FMVTA19");
  insert({"0001001First", "0001001Second", "0001002Other"});
  EXPECT_EQ(copied(), (Strings{"0001001First", "0001002Other"}));
  EXPECT_EQ(cache_read("0001001"), "0001001First");
}

// The file stands on account 2, and the caller has last read account 1, from the copy.
class AfterAHit : public Cache {
 protected:
  AfterAHit() {
    insert({account("1", "one"), account("2", "two"), account("3", "three")});
    // This read goes to the file, as the inserts left the copy closed, and puts the file on
    // account 2. The next read is then a hit and does not move it.
    cache_read(account("2"));
    EXPECT_EQ(cache_read(account("1")), account("1", "one"));
    EXPECT_THAT(sent, IsEmpty());
  }
};

TEST_F(AfterAHit, AnUpdateActsOnItsRecordWhateverKeyTheCallerBrings) {
  EXPECT_EQ(call(kUpdate, account("4", "moved")), "0000000");
  EXPECT_EQ(record, account("4", "moved"));
  EXPECT_EQ(call(kUpdate, account("4", "again")), "0000000");
  // The first update sends a get equal (5) for account 1 to move the file off account 2, then the
  // update (3). The second needs no search, because the file already stands on the record just
  // written.
  EXPECT_EQ(sent, (Numbers{5, 3, 3}));
  const Strings expected{account("2", "two"), account("3", "three"), account("4", "again")};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(copied(), expected);
}

TEST_F(AfterAHit, ADeleteWritesNothingUntilItsRecordIsFound) {
  // The first three searches for account 1 fail, and each status goes to the caller with no delete
  // (4) sent. The hit stays in force throughout, so the fourth call still deletes account 1. The 0
  // in `sent` is the file being opened again after 3006. Status 4 is not reported, unlike 2 and
  // 3006.
  answer(5, {4, 2, 3006});
  for (const char* status : {"0000004", "0000002", "0003006", "0000000"}) {
    EXPECT_EQ(call(kDelete), status);
  }
  EXPECT_EQ(sent, (Numbers{5, 5, 5, 0, 5, 4}));
  EXPECT_EQ(reports, (Strings{"Fmvta01 5 2", "Fmvta01 5 3006"}));
  EXPECT_EQ(stored(), (Strings{account("2", "two"), account("3", "three")}));
}

TEST_F(AfterAHit, AGetNextGoesOnFromTheFilesPositionAndCountsOnlyIfItFindsARecord) {
  // The file stands on account 2, so the next record is 3, not the 2 that would follow the hit on
  // account 1. Having found it, the get next replaces the hit, and the update lands on account 3.
  EXPECT_EQ(call(kGetNext), "0000000");
  EXPECT_EQ(call(kUpdate, account("3", "last")), "0000000");
  cache_read(account("2"));
  EXPECT_EQ(cache_read(account("1")), account("1", "one"));
  // The get next fails this time and so does not replace the hit: the delete takes account 1.
  answer(6, {9});
  EXPECT_EQ(call(kGetNext), "0000009");
  EXPECT_EQ(call(kDelete), "0000000");
  EXPECT_EQ(stored(), (Strings{account("2", "two"), account("3", "last")}));
}

TEST_F(AfterAHit, AFailedSearchOrACloseLeavesNoRecordToDelete) {
  EXPECT_EQ(cache_read(account("9")), "0000004");
  EXPECT_EQ(call(kDelete), "0000008");
  cache_read(account("1"));
  call(kClose);
  EXPECT_EQ(call(kDelete), "0000008");

  // With the file closed the copy alone answers the read, and the delete has to open the file and
  // find account 1 by itself.
  call(kClose);
  cache_read(account("1"));
  EXPECT_EQ(call(kDelete), "0000000") << "a hit needs no open file";
  EXPECT_EQ(stored(), (Strings{account("2", "two"), account("3", "three")}));
}

TEST_F(Cache, AWriteAfterAHitOnAGroupNeverLandsOnItsTwin) {
  start_with("FMVTA19");
  insert({"0001001First", "0001001Second"});
  ASSERT_EQ(call(kUpdate, "0001001Renamed"), "0000000");  // now the copy holds the second
  // Looking for an absent code opens the copy again without touching 0001001. A first read of
  // 0001001 itself would go to the file and fetch "First".
  cache_read("0001009");
  ASSERT_EQ(cache_read("0001001"), "0001001Renamed");
  // A search by code finds "First", which is not the copied "Renamed", and the next group has the
  // same code. The delete is refused with 80, as nothing tells which of the two was meant.
  EXPECT_EQ(call(kDelete), "0000080");
  answer(6, {2});  // nor when the look for the twin fails
  EXPECT_EQ(call(kDelete), "0000080");
  EXPECT_EQ(reports, (Strings{"Fmvta19 5 80", "Fmvta19 5 80"}));
  EXPECT_EQ(stored(), (Strings{"0001001First", "0001001Renamed"}));
}

// A write after a hit goes to the file's first group of that code. Where that is not the copied
// one, it goes there only once the file has shown that no other group has the code.
TEST_F(Cache, AWriteAfterAHitLandsOnlyOnAGroupKnownToBeTheCopiedOne) {
  const struct {
    const char* why;
    Strings groups;      // the copy holds the first
    bool renamed;        // by another user, before the caller's hit on it
    Numbers next;        // answers to the look for a twin, where the file's own would not do
    // In {kHost, 2} the host answers the search for the group, and the 2 meets the second get
    // equal, which returns to it after the look at the next group.
    Numbers back;        // answers to the get equals on the group
    const char* status;  // of the caller's update
    Strings after;
  } cases[] = {
      {"the file ends after it", {"0001001One"}, true, {}, {}, "0000000", {"0001001Ours"}},
      {"another code follows",
       {"0001001One", "0001002Two"},
       true,
       {},
       {},
       "0000000",
       {"0001001Ours", "0001002Two"}},
      {"a twin follows",
       {"0001001One", "0001001Twin"},
       true,
       {},
       {},
       "0000080",
       {"0001001Theirs", "0001001Twin"}},
      {"a twin follows the unchanged group",
       {"0001001One", "0001001Twin"},
       false,
       {},
       {},
       "0000000",
       {"0001001Ours", "0001001Twin"}},
      {"the look for a twin fails",
       {"0001001One", "0001002Two"},
       true,
       {2},
       {},
       "0000080",
       {"0001001Theirs", "0001002Two"}},
      {"the way back from another code fails",
       {"0001001One", "0001002Two"},
       true,
       {},
       {kHost, 2},
       "0000080",
       {"0001001Theirs", "0001002Two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new installation for each case also drops answers left unused by the case before, along
    // with its reports.
    start_with("FMVTA19");
    insert(c.groups);
    if (c.renamed) another_user(Operation::update, "0001001Theirs");
    cache_read("0001009");
    ASSERT_EQ(cache_read("0001001"), "0001001One");
    // The answers are set after the cached reads, which send get equals of their own and would use
    // them up.
    answer(6, c.next);
    answer(5, c.back);
    const std::string status = call(kUpdate, "0001001Ours");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stored(), c.after);
    EXPECT_EQ(reports, status == "0000080" ? Strings{"Fmvta19 5 80"} : Strings{});
  }
}

TEST_F(Cache, AFillIsTriedOnceAndThenTheCopyHasTheLastWord) {
  insert({account("1", "copied")});
  insert_unmirrored(account("2"));
  // The first 84 goes to the read of account 1, which the copy can still answer. The other three
  // go to the rounds for account 2, which the copy lacks, so each failure becomes 0000004.
  answer(5, {84, 84, 2, 3006});
  EXPECT_EQ(cache_read(account("1")), account("1", "copied"));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(cache_read(account("2")), "0000004");
    EXPECT_EQ(sent, Numbers{5});
  }
  EXPECT_EQ(reports, Strings{"Fmvta01 5 2"});
  EXPECT_EQ(cache_read(account("2")), account("2"));
  // The open (0) comes one call late: the round that met 3006 sent nothing more, and this read
  // opens the file again before its search.
  EXPECT_EQ(sent, (Numbers{0, 5}));
}

TEST_F(Cache, AHitAfterAFailedFillIsWhereTheNextUpdateLands) {
  insert({account("1", "one"), account("2", "two"), account("3", "three")});
  // The last mirror left the copy closed, and the file stands on account 3.
  answer(5, {84});
  EXPECT_EQ(cache_read(account("1")), account("1", "one"));
  EXPECT_EQ(sent, Numbers{5});
  // The file still stands on account 3, since the search for account 1 failed. Without the second
  // get equal the update would overwrite account 3.
  EXPECT_EQ(call(kUpdate, account("1", "renamed")), "0000000");
  EXPECT_EQ(sent, (Numbers{5, 5, 3}));
  EXPECT_THAT(reports, IsEmpty());
  const Strings expected{account("1", "renamed"), account("2", "two"), account("3", "three")};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(copied(), expected);
}

TEST_F(Cache, AHitIsTheReadThatAConflictLeftOwing) {
  insert({account("1", "one"), account("2", "two"), account("3", "three")});
  EXPECT_EQ(cache_read(account("1")), account("1", "one"));
  // The re-read after the conflict finds nothing, so the caller must read before writing again.
  another_user(Operation::erase, account("1"));
  EXPECT_EQ(call(kUpdate, account("1", "ours")), "0000080");
  EXPECT_EQ(call(kUpdate, account("1", "ours")), "0000008");

  // The hit counts as the read that was owing, so the update that follows is no longer refused
  // with 0000008.
  EXPECT_EQ(cache_read(account("2")), account("2", "two"));
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(call(kUpdate, account("2", "renamed")), "0000000");
  EXPECT_EQ(sent, (Numbers{5, 3}));
  EXPECT_EQ(reports, (Strings{"Fmvta01 3 80", "Fmvta01 3 8"}));
  EXPECT_EQ(stored(), (Strings{account("2", "renamed"), account("3", "three")}));
  // Account 1 is still in the copy, because the other user's erase went to the file alone.
  EXPECT_EQ(copied(),
            (Strings{account("1", "one"), account("2", "renamed"), account("3", "three")}));
}

TEST_F(Cache, ACopyThatCannotBeWrittenHidesNoRecord) {
  // The damaged copy is put in place before the chart has its first record, so both the mirroring
  // of the insert and the cached reads meet it.
  write_file(path_of(file_name(".ACT")), "damaged");
  insert({account("1", "Caja")});
  EXPECT_EQ(cache_read(account("1")), account("1", "Caja"));
  EXPECT_EQ(cache_read(account("2")), "0000004");
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Cache, ADeletedChartTakesItsCopyAlong) {
  insert({account("1", "old chart")});
  EXPECT_EQ(cache_read(account("1")), account("1", "old chart"));
  // A close with key number 9999 deletes the chart. A copy left behind would answer for account 1
  // of the old chart in the new one.
  call(kClose, "", {.key_number = "9999"});
  EXPECT_FALSE(exists(".ACT"));

  insert({account("2", "new chart")});
  EXPECT_EQ(cache_read(account("1")), "0000004");
}

TEST_F(Cache, ACancelClosesTheCopyButNotTheFile) {
  insert({account("1")});
  cache_read(account("1"));
  std::vector<FileOperation> operations;
  on_file_handler([&](FileOperation operation, const FileControlDescription&) {
    operations.push_back(operation);
    return std::nullopt;
  });
  sent.clear();
  _mFgCE("FMVTA01");
  // The copy goes through the file handler and the chart through Btrieve, so one close here and
  // nothing in `sent` means that the cancel closed the copy alone.
  EXPECT_EQ(operations, std::vector{FileOperation::close});
  EXPECT_THAT(sent, IsEmpty());
}

TEST_F(Cache, TheCopyIsNamedAfterTheFileAndIsNeverTheFileItself) {
  // In the first path only the last .DAT is replaced. The second fills all 44 characters, and its
  // copy's name ends after 42, at ".D", which still differs from the file's. The third has no
  // extension, so no name is seen and the reads come from the file.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\KUVA\A.DAT.DAT)", R"(C:\KUVA\A.DAT.ACT)"},
      {R"(C:\KUVA\A-NAME-OF-FORTY-FOUR-CHARACTERS1.DAT)",
       R"(C:\KUVA\A-NAME-OF-FORTY-FOUR-CHARACTERS1.D)"},
      {R"(C:\KUVA\CHART)", ""},
  };
  for (const auto& names : cases) {
    start_with("FMVTA01");
    // start_with clears edit_catalogue, so the path is set after it and before the insert that
    // first opens the file.
    edit_catalogue = [&](CatalogueEntry& entry, StatusCode&) { entry.file_path = names.first; };
    std::string copy_name;
    on_file_handler([&](FileOperation, const FileControlDescription& file) {
      copy_name = trimmed({file.name, file.name_length});
      return std::nullopt;
    });
    insert({account("1", "Caja")});
    EXPECT_EQ(cache_read(account("1")), account("1", "Caja"));
    EXPECT_EQ(copy_name, names.second);
    restart_host();
  }
}

TEST_F(Cache, LocatingTheCopyNeverChangesTheStatusOfAWrite) {
  edit_catalogue = [](CatalogueEntry&, StatusCode& status) { status = "0000004"; };
  insert({account("1", "by the dictionary")});
  EXPECT_EQ(copied(), Strings{account("1", "by the dictionary")});

  call(kClose);
  // This opens the file while the catalogue still answers 0000004, so the empty path set next is
  // met when the copy is located, not when the file is opened.
  call(kGetFirst);
  edit_catalogue = [](CatalogueEntry& entry, StatusCode&) { entry.file_path = ""; };
  insert({account("2")});
  EXPECT_EQ(cache_read(account("2")), "0000012");
}

// A writer that is stopped holds the lock of ROOT. A read of a chart that has this build's form
// needs no lock, through its copy too.
TEST_F(Cache, AHitNeedsNoLockOfRoot) {
  insert({account("1", "Caja")});
  ASSERT_EQ(cache_read(account("1")), account("1", "Caja"));
  // The child thus starts with nothing open and has to open the copy while the lock is held.
  restart_host();
  host::LockFile held{root / "kuva.lock"};
  held.acquire(0);
  // Output still buffered at the fork would be in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // it would wait for the lock as long as it is held
    // _exit ends the child without the exit handlers and destructors that belong to the parent's
    // test run.
    _exit(cache_read(account("1")) == account("1", "Caja") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  held.release(0);
}

}  // namespace
}  // namespace kuva::test
