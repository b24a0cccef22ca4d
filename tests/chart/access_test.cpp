/*
 * Drives the store programs through the fixture and compares the status, the record area, the
 * operations sent to Btrieve, the reports and the stored rows. A test picks a program with
 * start_with, or stays with FMVTA130, fills its file with insert, and may then force statuses with
 * answer, which also empties the list of operations sent. The later tests overwrite parts of a
 * file on disk and check that a look-up is either right or answers status 2. The last one relies
 * on the counting operator new defined here.
 */
#include <dlfcn.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "tests/chart/store_fixture.hpp"

namespace {
// Raised by the operator new below and read by the last test, which looks only at differences,
// since the total includes whatever ran before.
std::size_t allocations = 0;
}

// Counts for the whole test program, the library and the host included. It passes the request on,
// so the usual operator delete and the sanitizers' checks still apply.
void* operator new(std::size_t size) {  // NOLINT(misc-new-delete-overloads)
  // _Znwm is the linker's name for operator new(std::size_t) where size_t is unsigned long.
  // RTLD_NEXT finds the definition after this one; calling new here instead would recurse without
  // end.
  static auto* const next_new = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_NEXT, "_Znwm"));
  ++allocations;
  return next_new(size);
}

namespace kuva::test {
namespace {

using testing::Contains;
using testing::IsEmpty;
using Access = Store;

// With a mode that ends in r a file that is not there is not created: see
// AMissingFileIsCreatedOnlyForUpdate, where 00p does create it.
const CallOptions kReadOnly{.mode = "00r"};

// Takes each program through one life of three records, inserted out of order so that the key
// order shows.
TEST_F(Access, EveryProgramKeepsItsRecords) {
  for (const auto& [name, shape] : kStorePrograms) {
    SCOPED_TRACE(name);
    start_with(name);
    // The last byte differs from row to row, so a record cut short or stored with a wrong length
    // does not compare equal.
    const auto row = [length = shape.record_length](const char* key, char last) {
      return padded(key, length - 1) + last;
    };
    insert({row("0003", 'c'), row("0001", 'a'), row("0002", 'b')});

    EXPECT_EQ(call(kGetEqual, "0001"), "0000000");
    EXPECT_EQ(record, row("0001", 'a'));
    EXPECT_EQ(call(kDelete, row("0001", 'a')), "0000000");
    EXPECT_EQ(call(kGetEqual, "0001"), "0000004");
    // Operation 8 reads the first key above the one given. From 0002 that is 0003, so the update
    // that follows changes 0003, and the get next after it finds the end of the file.
    EXPECT_EQ(call("00008", "0002"), "0000000");
    EXPECT_EQ(call(kUpdate, row("0003", 'C')), "0000000");
    EXPECT_EQ(call(kGetNext), "0000009");
    EXPECT_EQ(stored(), (Strings{row("0002", 'b'), row("0003", 'C')}));

    // These two accept a second 0002, while the others answer status 5 for the duplicate key.
    const bool allows_duplicates = name == "FMVTA02" || name == "FMVTA19";
    EXPECT_EQ(call(kInsert, "0002"), allows_duplicates ? "0000000" : "0000005");
    EXPECT_EQ(exists(".ACT"), name == "FMVTA01" || name == "FMVTA19");
    // By now statuses 4 and 9 have been returned, and 5 by most programs' insert; none of them
    // counts as an error to be reported.
    EXPECT_THAT(reports, IsEmpty());

    // Status 2 is a real failure: it is returned, reported under the program's written name with
    // the operation and the status, and SLDGR31 is loaded for it.
    answer(5, {2});
    EXPECT_EQ(call(kGetEqual, "0002"), "0000002");
    EXPECT_EQ(reports, Strings{shape.written_name + " 5 2"});
    EXPECT_THAT(unloaded, Contains("SLDGR31"));
  }
}

TEST_F(Access, EveryProgramIsLoadedAndDumpedByTheHostsCommand) {
  const std::filesystem::path input = folder / "records";
  for (const auto& [name, shape] : kStorePrograms) {
    const std::string first = record_of(shape.record_length, {{0, "0001"}}, 'a');
    const std::string second = record_of(shape.record_length, {{0, "0002"}}, 'b');
    // The input has the higher key first, and the dump must give key order. Records follow each
    // other with no separator, so the two strings are simply joined.
    write_file(input, second + first);
    EXPECT_EQ(kuva_host({"load", root, name, input}).exit_code, 0) << name;
    EXPECT_EQ(kuva_host({"dump", root, name}).out, first + second) << name;
  }
}

TEST_F(Access, AlternateKeysAreReadThroughTheirOwnAreas) {
  // Accounts 3 and 2 share the new account X and are inserted in that order. Key 1 must give them
  // in order of insertion, 3 and then 2, where the main key would give 2 first.
  insert({account("3", "X"), account("1", "Y"), account("2", "X")});
  const CallOptions by_new_account{.key_number = "0001", .key_areas = {account("X")}};
  EXPECT_EQ(call(kGetEqual, "", by_new_account), "0000000");
  EXPECT_EQ(record, account("3", "X"));
  call(kGetNext, "", by_new_account);
  EXPECT_EQ(record, account("2", "X"));

  start_with("FMVTA19");
  insert({"0001001Pasivo", "0001002Activo"});
  // The key is the entity followed by the text, so Activo finds group 002 although 001 was
  // inserted first.
  call(kGetEqual, "", {.key_number = "0001", .key_areas = {"0001Activo"}});
  EXPECT_EQ(record, "0001002Activo");

  start_with("FMVTA01");
  const auto chart_row = [](const char* number, const char* codes, const char* ordering) {
    return record_of(162, {{0, account(number)}, {77, codes}, {161, ordering}});
  };
  insert({chart_row("A", "0020012", "1"), chart_row("B", "0010012", "9"),
          chart_row("C", "0010012", "5"), chart_row("D", "0030011", "1")});
  // The 9999 areas are decoys: a program that took its key from one would start above all four
  // rows and find nothing. B and C have the same codes, so key 1 gives B, inserted first, while
  // key 3 gives C, whose ordering 5 comes before 9.
  const std::pair<CallOptions, std::string> cases[] = {
      {{.key_number = "0001", .key_areas = {"9999", "0001000000"}}, "B"},
      {{.key_number = "0003", .key_areas = {"0001000000", "9999"}}, "C"},
      {{.key_number = "0002", .key_areas = {"9999", "9999"}}, "D"},
  };
  for (const auto& [options, first] : cases) {
    // Operation 9 reads the first key that is equal or greater, so a start below the rows gives
    // the lowest row of each key.
    EXPECT_EQ(call("00009", "00011", options), "0000000");
    // Position 4, just past the entity, holds the first letter of the account.
    EXPECT_EQ(record.substr(4, 1), first);
    EXPECT_EQ(key_number, options.key_number);
  }
}

TEST_F(Access, TextFieldsAreCleanedOneByOneBeforeTheyAreStored) {
  using Fields = std::vector<std::pair<std::size_t, std::size_t>>;
  // Each pair is the offset and length of one text field. The programs with an empty list must
  // store their records unchanged.
  const std::map<std::string, Fields> cases{
      {"FMVTA01",
       {{34, 40},
        {91, 4},
        {95, 2},
        {97, 24},
        {121, 4},
        {125, 2},
        {127, 24},
        {161, 4},
        {165, 2},
        {167, 24}}},
      {"FMVTA02", {{65, 35}}},
      {"FMVTA19", {{7, 45}, {52, 25}}},
      {"FMVTA24", {{8, 45}, {53, 25}}},
      {"FMVTA32", {}},
      {"FMVTA130", {}},
      {"FMVTA900", {}},
  };
  for (const auto& [name, fields] : cases) {
    SCOPED_TRACE(name);
    start_with(name);
    replace("QUITA", [](Arguments arguments) {
      auto* text = static_cast<char*>(arguments[1]);
      text[0] = '<';
      text[static_cast<Binary32*>(arguments[2])->value() - 1] = '>';
    });
    const std::string raw(kStorePrograms.at(name).record_length, 'x');
    std::string cleaned = raw;
    for (const auto& [offset, length] : fields) {
      cleaned[offset] = '<';
      cleaned[offset + length - 1] = '>';
    }

    for (const char* operation : {kInsert, kUpdate}) {
      EXPECT_EQ(call(operation, raw), "0000000");
      EXPECT_EQ(record, cleaned);
      EXPECT_EQ(stored(), Strings{cleaned});
    }
    // The file holds one record and the position is on it, so get next reads nothing. The area
    // must come back as it was passed, with no marks, since only writes clean the text.
    call(kGetNext, raw);
    EXPECT_EQ(record, raw);
  }
}

// Closes each program twice, with a key number that is not a number and then with 9999, which
// alone asks for the deletion.
TEST_F(Access, OnlyTheChartAndTheSubgroupsCanBeDeletedByAClose) {
  for (const auto& [name, shape] : kStorePrograms) {
    SCOPED_TRACE(name);
    start_with(name);
    const bool deletes = name == "FMVTA01" || name == "FMVTA24";
    insert({"0001"});
    // A close gives back no status, so the question marks stay whether it worked or not.
    EXPECT_EQ(call(kClose, "", {.key_number = "12ab"}), "???????");
    // The programs that can delete reset the key number to 0000 even when they delete nothing; the
    // others leave it as it came.
    EXPECT_EQ(key_number, deletes ? "0000" : "12ab");
    EXPECT_EQ(sent.back(), 1);
    EXPECT_TRUE(exists(".DAT"));

    sent.clear();
    EXPECT_EQ(call(kClose, "", {.key_number = "9999"}), "???????");
    EXPECT_EQ(key_number, deletes ? "0000" : "9999");
    EXPECT_EQ(exists(".DAT"), !deletes);
    // The first close already closed the file, so the second sends no operation 1, yet it still
    // deletes.
    EXPECT_THAT(sent, IsEmpty());
    EXPECT_THAT(reports, IsEmpty());
  }
}

// After the failed close the program must take the file for closed. The next read therefore opens
// it again: 1 is the close, 0 the new open and 12 the get first.
TEST_F(Access, AFailedCloseIsReportedAndCountsAsAClose) {
  insert({account("1")});
  answer(1, {2});
  EXPECT_EQ(call(kClose), "???????");
  EXPECT_EQ(call(kGetFirst), "0000000");
  EXPECT_EQ(sent, (Numbers{1, 0, 12}));
  EXPECT_EQ(reports, Strings{"Fmvta130 1 2"});
}

TEST_F(Access, EachGenerationOpensAndUnlocksInItsOwnWay) {
  for (const auto& [name, shape] : kStorePrograms) {
    SCOPED_TRACE(name);
    start_with(name);
    // The older programs differ in three ways below: they send no unlock, pass no extra arguments
    // on the open, and take the owner from another field of the common area.
    const bool older = name == "FMVTA02" || name == "FMVTA900";
    insert({"0001"});
    EXPECT_EQ(std::count(unloaded.begin(), unloaded.end(), "FMVTR05"),
              name == "FMVTA01" || name == "FMVTA02" ? 1 : 0);
    call(kClose);
    sent.clear();
    EXPECT_EQ(call(kGetEqual, "0002", kReadOnly), "0000004");
    // Operation 27 is the unlock. It is sent although the get equal found no record.
    EXPECT_EQ(sent, older ? (Numbers{0, 5}) : (Numbers{0, 5, 27}));

    call(kClose);
    std::optional<BtrieveEvent> open;
    // The handler only watches: an empty result leaves the call to take its usual course.
    on_btrieve([&](const BtrieveEvent& event) {
      if (event.operation == 0 && event.file == program + ".DAT") open = event;
      return std::nullopt;
    });
    call(kGetFirst, "", kReadOnly);
    // Stops here if no open was seen, as the lines below dereference it.
    ASSERT_TRUE(open);
    // In Btrieve an open mode of -2 is read-only.
    EXPECT_EQ(open->key_number, -2);
    EXPECT_EQ(open->has_extra_arguments, !older);
    EXPECT_EQ(open->data_buffer, older ? &common->btrieve_owner_old : &common->btrieve_owner);
  }
}

TEST_F(Access, LocksAndLostConnectionsAreRetriedByEachProgramsRule) {
  // Each case forces the listed answers on one operation, then gives the expected status and every
  // operation sent. With a limit of 0002, FMVTA01 closes and reopens before each retry: 9, 1, 0,
  // 9, 1, 0, 9. With 0001 the second 84 is final and reported. FMVTA130 and FMVTA24 retry a lock
  // even at 0000, and without reopening. For 3006, FMVTA32 reopens without a close. A get next
  // that FMVTA01 repeats after reopening answers 8, because the open lost the position.
  const struct {
    const char* program;
    const char* limit;
    int operation;
    Numbers answers;
    const char* status;
    Numbers sent;
    Strings reports{};
  } cases[] = {
      {"FMVTA130", "0000", 5, {84, 84, 84}, "0000000", {5, 5, 5, 5}},
      {"FMVTA24", "0000", 12, {84}, "0000000", {12, 12}},
      {"FMVTA32", "0000", 5, {3006, 3006}, "0000000", {5, 0, 5, 0, 5}},
      {"FMVTA01", "0002", 9, {84, 84}, "0000000", {9, 1, 0, 9, 1, 0, 9}},
      {"FMVTA01", "0001", 5, {84, 84}, "0000084", {5, 1, 0, 5}, {"Fmvta01 5 84"}},
      {"FMVTA01", "    ", 5, {84}, "0000084", {5}, {"Fmvta01 5 84"}},
      {"FMVTA01", "0009", 12, {84}, "0000084", {12}, {"Fmvta01 12 84"}},
      {"FMVTA01", "0009", 6, {84}, "0000008", {6, 1, 0, 6}, {"Fmvta01 6 8"}},
      {"FMVTA19", "0009", 5, {84}, "0000000", {5, 1, 0, 5}},
      {"FMVTA19", "0009", 6, {84}, "0000084", {6}, {"Fmvta19 6 84"}},
      {"FMVTA32", "0009", 4, {80}, "0000080", {4}, {"FMVTA32 4 80"}},
      {"FMVTA02", "0009", 5, {84}, "0000084", {5}},
      {"FMVTA02", "0009", 3, {80}, "0000080", {3}, {"FMVTA02 3 80"}},
      {"FMVTA900", "0009", 5, {3006}, "0003006", {5}, {"FMVTA900 5 3006"}},
  };
  for (const auto& c : cases) {
    // The index comes from the address, so the loop must take its cases by reference; a copy would
    // give a meaningless number.
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    start_with(c.program);
    common->lock_retry_limit = c.limit;
    insert({"0001"});
    for (int round = 0; round < 2; ++round) {  // the limit is per call
      reports.clear();
      // Also empties the list of operations sent, so the open made by the insert does not count.
      answer(c.operation, c.answers);
      EXPECT_EQ(call(std::string{code_of(static_cast<Operation>(c.operation))}, "0001"), c.status);
      EXPECT_EQ(sent, c.sent);
      EXPECT_EQ(reports, c.reports);
    }
  }
}

TEST_F(Access, AnUpdateInConflictIsSentAgainOnTheSameRecord) {
  insert({account("1", "A"), account("2", "B")});
  call(kGetFirst);
  // The other user's change comes after this caller's read, so the update must meet status 80.
  another_user(Operation::update, account("1", "theirs"));
  EXPECT_EQ(call(kUpdate, account("1", "ours")), "0000000");
  // The first update is refused, a get equal reads the record again, and the second update goes
  // through. The caller sees only the success, and the other user's text is replaced.
  EXPECT_EQ(sent, (Numbers{3, 5, 3}));
  EXPECT_EQ(stored(), (Strings{account("1", "ours"), account("2", "B")}));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Access, AnUpdateInConflictNeverLandsOnAnotherRecord) {
  const struct {
    const char* why;
    Operation theirs;
    std::string ours;
    const char* key_number;
  } cases[] = {
      {"the record is gone", Operation::erase, account("1", "ours"), "0000"},
      {"its new key is another's", Operation::update, account("2", "ours"), "0000"},
      {"its old account is another's new one", Operation::update, account("1", "ours"), "0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    start_with("FMVTA130");
    insert({account("1", "A"), account("2", "1")});
    call(kGetEqual, account("1"));
    another_user(c.theirs, account("1", "theirs"));
    // Taken after the other user's change, since that change must stay and nothing more may be
    // added.
    const Strings before = stored();
    EXPECT_EQ(call(kUpdate, c.ours, {.key_number = c.key_number}), "0000080");

    // Nor does a later write, until a read has succeeded.
    EXPECT_EQ(call(kUpdate, c.ours, {.key_number = c.key_number}), "0000008");
    // A get next that reaches the end is not a successful read, so the delete after it is still
    // refused with status 8.
    answer(6, {9});
    EXPECT_EQ(call(kGetNext), "0000009");
    EXPECT_EQ(call(kDelete), "0000008");
    EXPECT_EQ(reports, (Strings{"Fmvta130 3 80", "Fmvta130 3 8", "Fmvta130 4 8"}));
    EXPECT_EQ(stored(), before);

    // A read that succeeds gives the program a position again, and the next update is accepted.
    call(kGetEqual, account("2"));
    EXPECT_EQ(call(kUpdate, account("2", "ours")), "0000000");
  }
}

TEST_F(Access, AGroupInConflictIsSentAgainOnlyIfNoOtherHasItsCode) {
  // The re-read goes by the group's code, here 0001002, which other groups may share. The twin
  // stands before the caller's group in the third case and after it in the fourth; both times the
  // conflict is returned. The last two cases make the look for a twin, or the second get equal,
  // fail with status 2: what cannot be checked must not be written.
  const struct {
    Strings groups;  // the caller reads and updates the second
    const char* status;
    Strings after;
    Numbers next{};  // answers to the look for a twin, where the file's own would not do
    Numbers back{};  // answers to the get equals of the re-read
  } cases[] = {
      {{"0001001A", "0001002B"}, "0000000", {"0001001A", "0001002ours"}},
      {{"0001001A", "0001002B", "0001003C"}, "0000000", {"0001001A", "0001002ours", "0001003C"}},
      {{"0001002A", "0001002B"}, "0000080", {"0001002A", "0001002B"}},
      {{"0001001A", "0001002B", "0001002C"}, "0000080", {"0001001A", "0001002B", "0001002C"}},
      {{"0001001A", "0001002B"}, "0000080", {"0001001A", "0001002B"}, {2}},
      {{"0001001A", "0001002B", "0001003C"},
       "0000080",
       {"0001001A", "0001002B", "0001003C"},
       {},
       {kHost, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    start_with("FMVTA19");
    insert(c.groups);
    call(kGetFirst);
    call(kGetNext);
    // The answers are queued only after the two reads, because the get next would otherwise use up
    // the first answer meant for operation 6.
    answer(3, {80});
    answer(6, c.next);
    answer(5, c.back);
    EXPECT_EQ(call(kUpdate, "0001002ours"), c.status);
    EXPECT_EQ(stored(), c.after);
    // A case that leaves the groups unchanged is one where the update was refused, and only then
    // is the conflict reported.
    EXPECT_EQ(reports, c.after == c.groups ? Strings{"Fmvta19 3 80"} : Strings{});
  }
}

TEST_F(Access, OnAKeyAreaOnlyTheEquivalenceTableRetriesAConflict) {
  insert({account("1", "1")});
  answer(3, {80});
  // The update is sent again although it changes the very account that key 1 is built on.
  EXPECT_EQ(call(kUpdate, account("1", "2"), {.key_number = "0001"}), "0000000");

  start_with("FMVTA01");
  insert({account("1")});
  answer(3, {80});
  EXPECT_EQ(call(kUpdate, account("1"), {.key_number = "0001"}), "0000080");
  // FMVTA01 returns the conflict after a single update, with no attempt to read the record again.
  EXPECT_EQ(sent, Numbers{3});
}

TEST_F(Access, ItemsThatAreNotNumbersAreRefusedBeforeAnythingIsOpened) {
  EXPECT_EQ(call("0000x"), "0000001");
  // 65540 is 65536 + 4, so cut down to two bytes it would become 4, the delete.
  EXPECT_EQ(call("65540"), "0000001");  // in two bytes, a delete
  EXPECT_EQ(call(kInsert, "0001", {.key_number = "   0"}), "0000006");
  EXPECT_EQ(reports, (Strings{"Fmvta130 0 1", "Fmvta130 0 1", "Fmvta130 2 6"}));
  // The refusal comes before the file is even looked up in the catalogue.
  EXPECT_EQ(catalogue_reads, 0);
}

TEST_F(Access, ACallersOwnOpenGetsANameThatEnds) {
  insert({account("1")});
  std::string name;
  on_btrieve([&](const BtrieveEvent& event) -> std::optional<int> {
    // Answers only the open of the caller's file, with status 12; other events go their usual way.
    if (event.operation != 0 || !event.file.starts_with("X")) return std::nullopt;
    name = trimmed(static_cast<const char*>(event.key_buffer));
    return 12;
  });
  EquivalenceRecord unused;
  // Called directly, not through the fixture, so that the key area has a known neighbour. If the
  // name were passed without an end of its own, it would run on into the neighbour's text; the
  // final zero keeps such a read inside the structure.
  struct {
    EquivalenceKeyArea key;
    Text<8> neighbour{"private"};
    char end = '\0';
  } areas;
  put(bytes_of(areas.key), R"(C:\X.DAT)");
  OperationCode operation{"00000"};
  StatusCode status;
  KeyNumber key{"0001"};
  OpenMode mode{"000"};
  FMVTA130(common.get(), &operation, &unused, &areas.key, &status, &key, &mode);
  EXPECT_EQ(name, R"(C:\X.DAT)");
}

// Location and opening

TEST_F(Access, AMissingFileIsCreatedOnlyForUpdate) {
  EXPECT_EQ(call(kGetEqual, account("1"), kReadOnly), "0000003");
  EXPECT_FALSE(exists(".DAT"));
  EXPECT_EQ(call(kGetEqual, account("1"), {.mode = "00p"}), "0000004");
  EXPECT_TRUE(exists(".DAT"));
  // Both calls looked the file up, so a failed look for it is not remembered.
  EXPECT_EQ(catalogue_reads, 2);

  start_with("FMVTA900");
  // FMVTA900 does not create its file anew, even for an insert: the caller gets status 3.
  std::filesystem::remove(path_of(file_name()));
  EXPECT_EQ(call(kInsert, "0001"), "0000003");
  EXPECT_THAT(unloaded, Contains("FMVTR05"));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Access, ACallThatWasNeverSentIsNeitherASuccessNorAMiss) {
  for (const std::string name : {"FMVTA130", "FMVTA02"}) {
    SCOPED_TRACE(name);
    start_with(name);
    answer(14, {2});
    // The create, operation 14, fails, so the insert is never sent. The caller gets 12, and
    // neither a success nor the create's own status.
    EXPECT_EQ(call(kInsert, "0001"), "0000012");
    EXPECT_EQ(sent, Numbers{14});
    EXPECT_THAT(reports, IsEmpty());

    // An open that answers 2 is passed on as 2. One that answers 4 becomes 12, because a caller
    // would read 4 as a key that was not found; the report still shows the 4.
    answer(0, {2, 4});
    EXPECT_EQ(call(kInsert, "0001"), "0000002");
    EXPECT_EQ(call(kInsert, "0001"), "0000012");
    EXPECT_EQ(sent, (Numbers{14, 0, 0}));
    const std::string label = kStorePrograms.at(name).written_name;
    EXPECT_EQ(reports, (Strings{label + " 0 2", label + " 0 4"}));

    // An empty path in the catalogue leaves nothing to open, in either data mode.
    edit_catalogue = [](CatalogueEntry& entry, StatusCode&) { entry.file_path = ""; };
    for (const char* data_mode : {"1", "2"}) {
      common->data_mode = data_mode;
      EXPECT_EQ(call(kInsert, "0001"), "0000012");
    }
    edit_catalogue = [](CatalogueEntry&, StatusCode& status) { status = "0000004"; };
    // The file is not in the catalogue, and the dictionary routine returns without giving
    // anything.
    replace("SLDGR01", [](Arguments) {});
    EXPECT_EQ(call(kInsert, "0001"), "0000012");
  }
}

TEST_F(Access, ARecordLengthThatCouldOverrunTheCallerIsRefused) {
  // The caller's record is 84 bytes. A length of 85 would write past it, 0 is no length, and
  // blanks make the item no number.
  for (const char* length : {"0085", "0000", " 84 "}) {
    edit_catalogue = [=](CatalogueEntry& entry, StatusCode&) { entry.record_length = length; };
    EXPECT_EQ(call(kInsert, "0001"), "0000022") << length;
  }
  edit_catalogue = [](CatalogueEntry&, StatusCode& status) { status = "0000004"; };
  intercept("SLDGR01", [](Arguments arguments, const std::function<void()>& proceed) {
    proceed();
    // Set after the real routine has run, which would otherwise overwrite it. The dictionary's
    // length must pass the same check as the catalogue's.
    static_cast<Binary16*>(arguments[3])->set(85);
  });
  EXPECT_EQ(call(kInsert, "0001"), "0000022");
  EXPECT_EQ(reports, Strings(4, "Fmvta130 0 22"));
  EXPECT_THAT(sent, IsEmpty());

  // A shorter length is accepted. 64 bytes hold the entity of 4 and two accounts of 30, so the
  // text after them is dropped.
  edit_catalogue = [](CatalogueEntry& entry, StatusCode&) { entry.record_length = "0064"; };
  insert({account("1", padded("A", 30) + "not stored")});
  EXPECT_EQ(stored(), Strings{account("1", "A")});
}

TEST_F(Access, TheCataloguesPathIsFoldedAndThenOfferedToThePathHook) {
  edit_catalogue = [&](CatalogueEntry& entry, StatusCode& status) {
    entry.file_path = std::string(44, 'a');
    // The first three reads meet a lock and the fourth succeeds, which gives the count of 4 below.
    if (catalogue_reads <= 3) status = "0000084";
  };
  std::string offered;
  replace("Sldgr995", [&](Arguments arguments) {
    auto& path = *static_cast<Text<44>*>(arguments[2]);
    offered = path;
    path = R"(C:\KUVA\MOVED.DAT)";
  });
  EXPECT_EQ(call(kInsert, "0001", {.key_number = "0001"}), "0000000");

  EXPECT_EQ(catalogue_reads, 4);
  // Only the first 42 of the 44 characters are folded to upper case.
  EXPECT_EQ(offered, std::string(42, 'A') + "aa");
  // The record is in the file that the hook named, so its answer replaces the catalogue's path.
  EXPECT_EQ(dump(R"(C:\KUVA\MOVED.DAT)").size(), 1);
  EXPECT_THAT(unloaded, Contains("Sldgr995"));
  EXPECT_EQ(key_number, "0001");
  EXPECT_EQ(common->operation_save.view(), "000002");
  EXPECT_EQ(common->saved_key_number.view(), "0001");
}

TEST_F(Access, AFileThatIsNotCataloguedIsFoundThroughTheDictionary) {
  edit_catalogue = [](CatalogueEntry&, StatusCode& status) { status = "0000004"; };
  common->current_program = "CALLER";
  intercept("SLDGR01", [&](Arguments, const std::function<void()>& proceed) {
    // The dictionary is told which program is asking only while the routine runs; afterwards the
    // field is blank again.
    EXPECT_EQ(trimmed(common->dictionary_context), "CALLER");
    proceed();
  });
  insert({account("1")});
  EXPECT_EQ(stored(), Strings{account("1")});
  EXPECT_TRUE(is_blank(common->dictionary_context));
}

TEST_F(Access, AFailingCatalogueEndsTheRunUnit) {
  const auto look_up = [&] {
    replace("SLDGA02",
            [](Arguments arguments) { *static_cast<StatusCode*>(arguments[3]) = "0000002"; });
    // Writes the report's arguments to the error stream, which is where EXPECT_EXIT looks for its
    // pattern. They are the failing program, operation 5, status 2 and the flag S.
    replace("SLDGR31", [&](Arguments arguments) {
      std::cerr << static_cast<Text<8>*>(arguments[1])->view()
                << static_cast<Binary16*>(arguments[2])->value() << ' '
                << static_cast<Binary16*>(arguments[3])->value() << ' '
                << common->catalogue_error_flag.view();
    });
    call(kGetEqual);
  };
  restart_host();
  // Runs in a process of its own, as the failure ends the run unit. It must end by an exit and not
  // by a signal; the exit code itself is left open.
  EXPECT_EXIT(
      look_up(), [](int status) { return WIFEXITED(status); }, "SLDGA02 5 2 S");
}

// The program frame and the run log

TEST_F(Access, CallersShareOnePositionUntilTheProgramIsCancelled) {
  insert({account("1"), account("2"), account("3")});
  call(kGetFirst);
  // The first caller's common area is kept alive while a copy takes its place, so the program
  // really is called with another address.
  const auto first_caller = std::exchange(common, std::make_unique<CommonArea>(*common));
  common->entity_code = "0002";
  EXPECT_EQ(call(kGetNext), "0000000");
  // The position belongs to the program, so the second caller goes on from the first one's record.
  // The run log, though, shows the second caller's entity.
  EXPECT_EQ(record, account("2"));
  EXPECT_EQ(dump("RUNLOG").back().substr(258, 4), "0002");

  sent.clear();
  _mFgCE("Fmvta130");
  EXPECT_EQ(call(kGetNext), "0000008");
  // After _mFgCE the file must be opened again and the position is gone, so get next answers 8.
  EXPECT_EQ(sent, (Numbers{0, 6}));
}

TEST_F(Access, EveryCallLeavesARunLogRecord) {
  start_with("FMVTA900");
  common->run_stamp = "STAMP";
  common->option_title = "Title";
  Strings shown;
  replace("Sldgr974",
          [&](Arguments arguments) { shown.emplace_back(static_cast<char*>(arguments[1]), 325); });
  on_btrieve([](const BtrieveEvent& event) {
    // Moves the clock while the file is in use, so that the start time at 26 and the end time at
    // 42 differ in the record.
    if (event.file == "FMVTA900.DAT") fix_clock("20220306", "00000001");
    return std::nullopt;
  });
  for (const char* operation : {kInsert, kUpdate, kDelete, kGetNext, kGetEqual, kClose}) {
    call(operation, "0001");
  }

  const Strings log = dump("RUNLOG");
  ASSERT_EQ(log.size(), 6);
  // The same 325 bytes that are stored are also handed to Sldgr974.
  EXPECT_EQ(log, shown);
  EXPECT_EQ(log[0], record_of(325, {{0, "STAMP"},
                                    {18, "00000011"},
                                    {26, "2022030514070925"},
                                    {42, "2022030600000001"},
                                    {58, "Title"},
                                    {258, "0001FMVTA900"},
                                    {282, "00000022000000000"},
                                    {303, "0000001000000000000001"}}));
  Strings rest;
  for (std::size_t i = 1; i < log.size(); ++i) {
    // Takes the program name and the three counters of seven digits, for inserts, updates and
    // deletes. The update leaves a 1 in the second counter and the delete in the third. The get
    // next leaves the name blank, and the reads and the close count nothing.
    rest.push_back(log[i].substr(262, 9) + log[i].substr(303, 21));
  }
  EXPECT_EQ(rest, (Strings{"FMVTA900 000000000000010000000", "FMVTA900 000000000000000000001",
                           "         000000000000000000000", "FMVTA900 000000000000000000000",
                           "FMVTA900 000000000000000000000"}));
}

// The keyed files' pages.
constexpr std::size_t kPage = 4096;

// Prepares a file with known answers and its earlier bytes, so that a test can damage the file and
// then ask for every key. prepare must run before look_up_all, which only walks the answers.
class DamagedLookUp : public Access {
 protected:
  // Two entities with new charts of their own; since loaded, a third changed and a sixth deleted.
  // Gives the records as they were before.
  Strings prepare() {
    Strings keys;
    for (const std::string entity : {"0001", "0002"}) {
      for (int i = 0; i < 60; ++i) {
        keys.push_back(entity + padded("1101" + std::to_string(500 + i), 30));
        // The loaded accounts and the updated ones differ in their text, so an old copy cannot be
        // mistaken for a current record.
        const std::string loaded =
            keys.back() + (entity == "0001" ? "2101." : "3101-") + std::to_string(i);
        insert({loaded});
        answers[keys.back()] = padded(loaded, 84);
      }
    }
    restart_host();
    as_loaded = read_file(path_of(file_name()));
    Strings old_copies;
    for (std::size_t n = 0; n < keys.size(); ++n) {
      const std::string& key = keys[n];
      // Of every six keys, 0 and 3 are updated, 1 is deleted, and 2, 4 and 5 stay as loaded.
      if (n % 3 != 0 && n % 6 != 1) continue;
      old_copies.push_back(answers[key]);
      EXPECT_EQ(call(kGetEqual, key), "0000000");
      if (n % 3 == 0) {
        // The key is 34 bytes long, so the new account lands at offset 34, as in the expected
        // record.
        EXPECT_EQ(call(kUpdate, key + "4101/" + std::to_string(n)), "0000000");
        answers[key] = record_of(84, {{0, key}, {34, "4101/" + std::to_string(n)}});
      } else {
        EXPECT_EQ(call(kDelete, key), "0000000");
        answers[key] = "0000004";
      }
    }
    // A key that was never loaded but begins like the others, to have a miss besides the deleted
    // ones.
    answers[padded("00011101", 34)] = "0000004";
    return old_copies;
  }

  // Every hit first, then the misses. Status 2 is always a right answer.
  void look_up_all() {
    for (const bool hits : {true, false}) {
      for (const auto& [key, answer] : answers) {
        // The length tells the two kinds of answer apart: a record has 84 characters, a status 7.
        if ((answer.size() == 84) != hits) continue;
        const std::string status = call(kGetEqual, key);
        if (status == "0000002") continue;
        EXPECT_EQ(status, hits ? "0000000" : answer) << trimmed(key);
        if (hits) {
          EXPECT_EQ(record, trimmed(answer)) << trimmed(key);
        }
      }
    }
  }

  std::map<std::string, std::string> answers;  // by key: the record, or the status
  std::string as_loaded;                       // the file's bytes before the changes
};

TEST_F(DamagedLookUp, AfterOneDamageAnywhereALookUpIsRightOrAnswers2) {
  const Strings old_copies = prepare();
  restart_host();
  const std::filesystem::path path = path_of(file_name());
  const std::string sound = read_file(path);
  // If an old copy were still in the file, a damaged pointer could lead to it and return it as a
  // sound record.
  for (const std::string& copy : old_copies) {
    ASSERT_EQ(sound.find(copy), std::string::npos) << "freed space must be zeroed: " << copy;
  }
  // A first pass over the undamaged file, so that a failure later on can only come from the
  // damage.
  look_up_all();
  ASSERT_FALSE(HasFailure());

  const auto damaged = [&](const std::string& bytes, const std::string& where) {
    SCOPED_TRACE(where);
    restart_host();
    // Starts from the sound bytes each time, so the file never holds more than one damage.
    write_file(path, bytes);
    look_up_all();
    return HasFailure();
  };
  for (std::size_t offset = 0; offset < sound.size(); offset += 512) {
    const std::string zeroed = std::string{sound}.replace(offset, 512, 512, '\0');
    // Stops at the first failure: HasFailure stays true from then on and would blame every later
    // offset as well.
    if (damaged(zeroed, "sector zeroed at " + std::to_string(offset))) return;
  }
  for (std::size_t offset = 0; offset < sound.size(); offset += 97) {
    std::string flipped = sound;
    // 97 leaves a remainder of 1 when divided by 8, so the flipped bit moves on with each step:
    // bit 0 at offset 0, bit 1 at 97, bit 2 at 194.
    flipped[offset] =
        static_cast<char>(static_cast<unsigned char>(flipped[offset]) ^ (1U << (offset % 8)));
    if (damaged(flipped, "bit flipped at " + std::to_string(offset))) return;
  }
}

// What a lost write leaves, or a disk that acknowledged a flush that it never made: pages of an
// older copy among the current ones. Their rows are sound, and only the indexes tell.
TEST_F(DamagedLookUp, APageOfAnOlderCopyIsNeverTakenForTheCurrentOne) {
  prepare();
  restart_host();
  const std::filesystem::path path = path_of(file_name());
  const std::string current = read_file(path);
  std::set<char> kinds;  // of the pages grafted: leaf or interior, of the records or of key 1
  // Goes only over the pages that both copies have in full.
  for (std::size_t page = 0; page + kPage <= std::min(current.size(), as_loaded.size());
       page += kPage) {
    const std::string older = as_loaded.substr(page, kPage);
    // A page that did not change would graft nothing and prove nothing.
    if (current.compare(page, kPage, older) == 0) continue;
    SCOPED_TRACE("page " + std::to_string(page / kPage) + " of the older copy");
    // The byte that tells a page's kind is its first, except on page 0, where 100 bytes of header
    // come before it.
    kinds.insert(older[page == 0 ? 100 : 0]);
    restart_host();
    write_file(path, std::string{current}.replace(page, kPage, older));
    look_up_all();
    if (HasFailure()) return;
  }
  // Shows that the loop did graft pages of both kinds; without this check the test could pass
  // having tried too little.
  EXPECT_THAT(kinds, testing::IsSupersetOf({'\x0a', '\x02'})) << "leaf and interior pages";
}

// The older page holds 101000 before its update, and 101001 before its delete.
TEST_F(DamagedLookUp, ALookUpAndAConversionOverAnOlderPageChangeNothing) {
  const auto equivalence = [](int number) {
    return record_of(84, {{0, "0001"},
                          {4, std::to_string(100'000 + number)},
                          {34, std::to_string(300'000 + number)}});
  };
  Strings equivalences;
  // 2,000 records of 84 bytes make 168,000 bytes, so the table covers many pages and one old page
  // is a small part of it.
  for (int i = 0; i < 2'000; ++i) equivalences.push_back(equivalence(i));
  load("FMVTA130", equivalences);
  // Budget rows that hold the two changed accounts. A conversion that believed the older page
  // would turn 101000 into 301000, where the current record says 399999.
  const std::string budget[] = {record_of(84, {{0, "0001"}, {4, "1"}, {34, "101000"}}),
                                record_of(84, {{0, "0001"}, {4, "2"}, {34, "101001"}})};
  load("FBGTA05", {budget[0], budget[1]});
  restart_host();
  const std::filesystem::path path = path_of(file_name());
  const std::string older = read_file(path);

  ASSERT_EQ(call(kGetEqual, account("101000")), "0000000");
  ASSERT_EQ(call(kUpdate, account("101000", "399999")), "0000000");
  ASSERT_EQ(call(kGetEqual, account("101001")), "0000000");
  ASSERT_EQ(call(kDelete, account("101001")), "0000000");
  restart_host();
  // Rounds the record's offset down to the start of its page: 10,000 would give 2 * 4096 = 8192.
  // If the record were not found, the result would be far beyond the file, which the next check
  // catches.
  const std::size_t page = older.find(equivalence(1'000)) / kPage * kPage;
  ASSERT_LT(page, older.size());
  std::string grafted = read_file(path);
  grafted.replace(page, kPage, older, page, kPage);
  write_file(path, grafted);

  // Neither the old record nor a plain miss is acceptable here; the page does not agree with the
  // rest of the file.
  EXPECT_EQ(call(kGetEqual, account("101000")), "0000002");
  EXPECT_EQ(call(kGetEqual, account("101001")), "0000002");
  restart_host();
  const CommandResult result = kuva_host({"call", root, "FMVTR91", "entity_code=0001"});
  // The conversion must stop and name the damaged file, with both budget rows still as they were
  // loaded.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, testing::HasSubstr(path.string()));
  EXPECT_EQ(dump("FBGTA05"), (Strings{budget[0], budget[1]}));
  EXPECT_EQ(read_file(path), grafted) << "what is left must stay for its rescue";
}

using LookUp = Installation;

TEST_F(LookUp, AllocatesNothingAndLocatesNothingOnceTheFileIsOpen) {
  // Calls the program directly with areas made once on the stack, so the test's own preparation
  // adds nothing to the count.
  load("FMVTA130", {padded(account("1", "A"), 84)});
  EquivalenceRecord record;
  EquivalenceKeyArea key_area;
  OperationCode operation{"00005"};
  StatusCode status;
  KeyNumber key{"0000"};
  OpenMode mode{"00r"};
  const auto look_up = [&](std::string_view old_account) {
    record.entity_code = "0001";
    record.old_account = old_account;
    FMVTA130(common.get(), &operation, &record, &key_area, &status, &key, &mode);
    return status_of(status);
  };
  const std::size_t at_start = allocations;
  // The first call opens the file, and that may allocate and locate libraries. The list is emptied
  // after it, so only the later calls are judged.
  look_up("1");
  libraries.clear();

  const std::size_t before = allocations;
  ASSERT_GT(before, at_start);  // the counter works: the open did allocate
  // The statuses are kept and compared after the count, so that their checks cannot add to it. A
  // miss and a hit are both tried, as each takes its own way back to the caller.
  const Status miss = look_up("2");
  const Status hit = look_up("1");
  EXPECT_EQ(allocations - before, 0);
  EXPECT_EQ(miss, Status::key_not_found);
  EXPECT_EQ(hit, Status::ok);
  EXPECT_THAT(libraries, IsEmpty());
}

}  // namespace
}  // namespace kuva::test
