// What only the accounting and foreign-exchange conversions do.
#include "platform/suite_routines.hpp"
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

// No two bytes near each other are alike, so a field that moves by one shows.
std::string pending_entry(char serial, const char* account, const char* entity = kEntity) {
  // The entity must have four characters, so that with the serial it fills bytes 0 to 4 and the
  // later offsets hold. The account then fills bytes 10 to 39. The filler takes the values 65 to
  // 254 and starts again at byte 190.
  std::string entry(429, ' ');
  for (std::size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<char>('A' + i % 190);
  return entry.replace(0, 5, std::string{entity} + serial).replace(10, 30, padded(account, 30));
}

// Builds what the run should make of the same entry: its fields in the journal's order. The
// account moves from byte 10 to byte 34 (7 + 3 + 3 + 6 + 8 + 7), and bytes 124 to 148 of the entry
// are left out, so 429 bytes become 404.
std::string journal_record(char serial, const char* account, const char* entity = kEntity) {
  const std::string entry = pending_entry(serial, account, entity);
  return entry.substr(0, 7) + entry.substr(40, 3) + entry.substr(7, 3) + entry.substr(51, 6) +
         entry.substr(43, 8) + entry.substr(57, 7) + entry.substr(10, 30) + entry.substr(65, 4) +
         entry.substr(64, 1) + entry.substr(69, 55) + entry.substr(149);
}

class Accounting : public ConversionTest {
 protected:
  void load_pending_entries() {
    // Account 1101 has a different equivalent in each entity, 2201 and 3301, so a conversion under
    // the wrong chart shows. Accounts 1102 and 9901 have none and must come through unchanged.
    load("Fmvta130", {equivalence("1101", "2201"), equivalence("1101", "3301", "0002")});
    load("Fldga07", pending);
  }

  // Entities 0000 and 0002 lie on either side of the one under test, so a run that starts too
  // early or reads too far copies an entry too many.
  const Strings pending = {pending_entry('A', "1101", "0000"),
                           pending_entry('A', "1101"),
                           pending_entry('B', ""),
                           pending_entry('C', "9901"),
                           pending_entry('A', "1101", "0002"),
                           pending_entry('D', "1102", "0002")};
};

TEST_F(Accounting, CopiesPendingEntriesIntoTheJournalAndConvertsThemThere) {
  load_pending_entries();

  convert(FMVTR90);

  EXPECT_THAT(dump("Fldga02"), ElementsAre(journal_record('A', "2201"), journal_record('B', ""),
                                           journal_record('C', "9901")));
  EXPECT_EQ(dump("Fldga07"), pending);
  // The insertions in order: the three copies with their old accounts, then the one that the
  // conversion of the journal inserted again as 2201.
  EXPECT_THAT(audited("00"), ElementsAre(journal_record('A', "1101"), journal_record('B', ""),
                                         journal_record('C', "9901"), journal_record('A', "2201")));
  for (const std::string& record : dump("AUDIT")) {
    EXPECT_EQ(record.substr(18, 10) + record.substr(51, 10), "FLDGA02   FMVTR90   ");
  }
  EXPECT_EQ(outcome(), "0");

  // The other entity's, under its own chart; and nothing more of the first.
  common->entity_code = "0002";
  convert(FMVTR90);
  EXPECT_THAT(
      dump("Fldga02"),
      ElementsAre(journal_record('A', "2201"), journal_record('B', ""), journal_record('C', "9901"),
                  journal_record('A', "3301", "0002"), journal_record('D', "1102", "0002")));
  EXPECT_EQ(dump("Fldga07"), pending);
  EXPECT_EQ(outcome(), "0");
}

TEST_F(Accounting, SendsThePendingEntriesTheirKeyAndAreas) {
  load("Fldga07", {pending_entry('A', "1101")});
  for (const auto& [routine, shown] :
       {std::pair{"Fldga07", 65U}, {"Fldga53", 34U}, {"Fldga02", 4U}}) {
    // Notes each call before it goes on: the operation, the start of the last argument, how many
    // arguments there are beyond six, and the start of the record area. A call with fifteen
    // arguments shows a 9.
    intercept(routine, [this, shown = shown](Arguments call, const auto& proceed) {
      calls.push_back(text_at(call[1], 5) + " " + text_at(call.back(), 3) + " " +
                      std::to_string(call.size() - 6) + " " + text_at(call[2], shown));
      proceed();
    });
  }

  convert(FMVTR90);

  // The first four calls are the start, the lookup of the account, the insertion and the next
  // read; those of the conversion follow. Had there been fewer, resize would add empty strings,
  // which match nothing below.
  calls.resize(4);
  EXPECT_THAT(calls,
              ElementsAre("00009 00r 9 0001" + zeros(6) + spaces(30) + zeros(17) + " " + zeros(7),
                          "00005 000 0 0001" + padded("1101", 30), "00002 000 7 0001",
                          StartsWith("00006 00r 9 ")));
}

TEST_F(Accounting, AnEntryAlreadyInTheJournalStopsEverything) {
  load_pending_entries();
  load("Fldga02", {journal_record('B', "")});

  convert(FMVTR90);

  EXPECT_EQ(outcome(), "1 Movimiento contable a pasar a movimiento diario duplicado");
  // Entry A went in before B was refused, and it stays there with its old account, since neither C
  // nor the conversion had its turn.
  EXPECT_THAT(dump("Fldga02"), ElementsAre(journal_record('A', "1101"), journal_record('B', "")));
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_EQ(column(dump("RUNLOG").back(), 262, 20), "Fmvtr90");
}

TEST_F(Accounting, AFlagLeftSetLetsTheEntriesThroughButConvertsNothing) {
  load_pending_entries();
  common->error_flag = "7";
  common->error_text = "Anterior";
  watch("Sldga02");
  WorkFileName never_opened{R"(C:\KUVA\NINGUNO.DAT)"};

  // Called directly, because convert would first create the work file. The name given here leads
  // to no file, so the run must not need it.
  FMVTR90(common.get(), &never_opened);

  EXPECT_THAT(calls, ElementsAre(StartsWith("Sldga02 00001")));
  EXPECT_THAT(dump("Fldga02"), ElementsAre(journal_record('A', "1101"), journal_record('B', ""),
                                           journal_record('C', "9901")));
  EXPECT_EQ(outcome(), "7 Anterior");
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Accounting, AFailureAmongThePendingEntriesEndsTheRunBeforeAnyConversion) {
  struct Case {
    const char* routine;
    std::size_t operation;
    std::size_t status;
    Strings reported;
    const char* flag_and_text;
  };
  // Statuses 3 and 4 from a read, and 4 from the start, are the ordinary end of the entries, and a
  // failed lookup in Fldga53 is passed over; those runs go on to convert. Status 3 from an
  // insertion is a failure, so the operation decides as much as the status does.
  for (const Case& failure : {
           Case{"Fldga07",
                9,
                2,
                {"FLDGA07 9 2"},
                "1 Conversion interrumpida en Fldga07, estado 0000002"},
           Case{"Fldga07",
                6,
                84,
                {"FLDGA07 6 84"},
                "1 Conversion interrumpida en Fldga07, estado 0000084"},
           Case{"Fldga02",
                2,
                3,
                {"FLDGA02 2 3"},
                "1 Conversion interrumpida en Fldga02, estado 0000003"},
           Case{"Fldga07", 9, 4, {}, "0"},
           Case{"Fldga07", 6, 3, {}, "0"},
           Case{"Fldga07", 6, 4, {}, "0"},
           Case{"Fldga53", 5, 2, {}, "0"},
       }) {
    SCOPED_TRACE(failure.routine + digits(failure.operation, 2) + digits(failure.status, 3));
    start_case();
    load_pending_entries();
    load("Fldga191", {module_record("Fldga191", 'A', {"1101"})});
    fail(failure.routine, failure.operation, failure.status);

    convert(FMVTR90);

    EXPECT_EQ(reports, failure.reported);
    EXPECT_EQ(outcome(), failure.flag_and_text);
    EXPECT_EQ(lines().empty(), !failure.reported.empty());
  }
}

TEST_F(Accounting, ARecordNotFoundAgainEndsTheRunWithItsFilesMessage) {
  load("Fmvta130", {equivalence("1101", "2201")});
  std::size_t status = 3;
  for (const ModuleFile& file : accounting()) {
    if (file.rekey_length == 0) continue;
    SCOPED_TRACE(file.routine);
    load(file.routine, {module_record(file, 'A', {"1101"})});
    // Turns 3 and 4 about, beginning with 4, as either status means that the record was not found.
    status = status == 3 ? 4 : 3;
    fail(file.routine, 5, status);
    watch("Fldga191");
    // A flag left by the previous file's run would keep this one from converting, and a message
    // that did not replace the whole text would leave # behind.
    common->error_flag = "0";
    common->error_text = std::string(200, '#');

    convert(FMVTR90);

    EXPECT_EQ(outcome(), "1 " + file.not_found_message);
  }
  EXPECT_THAT(calls, Not(Contains(StartsWith("Fldga191"))));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Accounting, AnEarlyEndInAFileConvertedInPlaceSetsTheFlag) {
  load("Fldga78", {module_record("Fldga78", 'A', {""})});
  fail("Fldga78", 3, 80);

  convert(FMVTR90);

  EXPECT_THAT(reports, ElementsAre("FLDGA78 3 80"));
  EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga78, estado 0000080");
}

using ForeignExchange = ConversionTest;

TEST_F(ForeignExchange, LocatesItsLibraryBeforeEachCallOfTheModule) {
  load("Ofxca08", {module_record("Ofxca08", 'A', {"1101"}), module_record("Ofxca08", 'B', {""})});
  libraries.clear();
  std::ptrdiff_t module_calls = 0;
  const auto locations = [this] {
    return std::count(libraries.begin(), libraries.end(), library_name::kForeignExchange);
  };
  for (const ModuleFile& file : foreign_exchange()) {
    intercept(file.routine.c_str(), [&](Arguments, const auto& proceed) {
      // Equality at each call shows that one location comes before it, and that none is made in
      // advance or left out.
      EXPECT_EQ(locations(), ++module_calls);
      proceed();
    });
  }

  convert(FMVTR89);

  EXPECT_EQ(locations(), 12);  // eight starts, two rewrites and two reads
}

}  // namespace
}  // namespace kuva::test
