// What only the credits conversion does.
#include "platform/suite_routines.hpp"
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

// A record whose key is the entity and the account.
std::string keyed(const char* account) { return module_record("Olnsa549", 'A', {account}); }

// Fills the account up to 30 characters with the padding, so "2204~~6" is followed by 23 more
// tildes.
std::string typed(char serial, const char* type, std::string account, char padding = '~') {
  account.resize(30, padding);
  return module_record("Olnsa267", serial, {account}).replace(kRecordTypeOffset, 3, type);
}

std::string named(char serial, const char* account, std::string_view name) {
  return module_record("Olnsa556", serial, {account})
      .replace(kAccountNameOffset, kAccountNameLength, padded(name, kAccountNameLength));
}

class Credits : public ConversionTest {
 protected:
  void SetUp() override {
    // 1101 and 1103 share an equivalent, so converting both makes two equal keys in
    // PutsBackARecordWhoseNewKeyIsTaken. The spaces inside 1104 and 2204 serve the tilde test.
    load("Fmvta130", {equivalence("1101", "2201"), equivalence("1102", "2202"),
                      equivalence("1103", "2201"), equivalence("1104  5", "2204  6")});
    common->error_text = "Del llamador";
  }

  // Checked after each test here, early ends included: the status is 0 and the caller's text is
  // left as it was.
  void TearDown() override { EXPECT_EQ(outcome(), "0 Del llamador"); }
};

TEST_F(Credits, ConvertsOnlyType002AndStoresItsSpacesAsTildes) {
  // E is stored with spaces to show that they are accepted on reading and written back as tildes.
  // D, nothing but tildes, is still looked up as an empty account.
  load("Olnsa267",
       {typed('A', "002", "1104~~5"), typed('B', "001", "1102"), typed('C', "002", "9901"),
        typed('D', "002", ""), typed('E', "002", "1101", ' '), typed('F', "012", "1102")});
  watch("Fmvta130");

  convert(FMVTR87);

  EXPECT_THAT(looked_up, ElementsAre("1104  5", "9901", "", "1101"));
  EXPECT_THAT(dump("Olnsa267"), ElementsAre(typed('A', "002", "2204~~6"), typed('B', "001", "1102"),
                                            typed('C', "002", "9901"), typed('D', "002", ""),
                                            typed('E', "002", "2201"), typed('F', "012", "1102")));
  EXPECT_THAT(audited("01"), ElementsAre(typed('A', "002", "2204~~6"), typed('E', "002", "2201")));
  EXPECT_THAT(lines(), ElementsAre("Olnsa267|||Cuenta no tiene equivalencia",
                                   "Olnsa267|1101|2201|Se realizo el cambio",
                                   "Olnsa267|1104.  .5|2204.  .6|Se realizo el cambio",
                                   "Olnsa267|9901||Cuenta no tiene equivalencia"));
}

TEST_F(Credits, RefreshesTheNameOfAConvertedAccountFromTheNewChart) {
  const std::string name = "Creditos vigentes a la pequena empresa 1";
  const std::string old_name(45, '#');
  // The name takes 40 characters from offset 34, so the X's at 74 would show a copy that runs too
  // far. 2202 is in the chart just for entity 0002, which leaves B without a name.
  load("Fmvta01", {record_of(213, {{0, "00011106"}, {34, "Cartera propia"}}),
                   record_of(213, {{0, "00012201"}, {34, name}, {74, "XXXXX"}}),
                   record_of(213, {{0, "00022202"}, {34, "De otra entidad"}})});
  // An account that keeps its number is replaced all the same, and takes the chart's name.
  load("Fmvta130", {equivalence("1105", ""), equivalence("1106", "1106")});
  load("Olnsa556",
       {named('A', "1101", old_name), named('B', "1102", old_name), named('C', "9901", old_name),
        named('D', "1105", old_name), named('E', "1106", old_name)});
  watch("Fmvta01");

  convert(FMVTR87);

  // Four reads, for A, B, D and E. C has no equivalent and so needs no name.
  EXPECT_THAT(calls, ElementsAre("Fmvta01 00005 0000 00r", "Fmvta01 00005 0000 00r",
                                 "Fmvta01 00005 0000 00r", "Fmvta01 00005 0000 00r"));
  // The account stands in for a name that the chart lacks, and so an erased account erases it.
  EXPECT_THAT(dump("Olnsa556"), ElementsAre(named('A', "2201", name), named('B', "2202", "2202"),
                                            named('C', "9901", old_name), named('D', "", ""),
                                            named('E', "1106", "Cartera propia")));
  EXPECT_THAT(audited("01"), ElementsAre(named('A', "2201", name), named('B', "2202", "2202"),
                                         named('D', "", ""), named('E', "1106", "Cartera propia")));

  // Another entity has its own equivalences and names.
  load("Fmvta130", {equivalence("1101", "2202", "0002")});
  load("Olnsa556", {named('A', "1101", old_name).replace(8, 4, "0002")});
  common->entity_code = "0002";
  convert(FMVTR87);
  EXPECT_EQ(dump("Olnsa556").back(), named('A', "2202", "De otra entidad").replace(8, 4, "0002"));
}

TEST_F(Credits, AFailedReadOfTheChartKeepsTheNameAndEndsTheRun) {
  load("Olnsa556", {named('A', "1101", "Caja"), named('B', "1102", "Bancos")});
  fail("Fmvta01", 5, 2);

  convert(FMVTR87);

  // The name is read before the record is stored, so a failure there leaves the account unchanged
  // as well, and B is not reached.
  EXPECT_THAT(dump("Olnsa556"),
              ElementsAre(named('A', "1101", "Caja"), named('B', "1102", "Bancos")));
  EXPECT_THAT(dump("AUDIT"), IsEmpty());
  EXPECT_THAT(reports, ElementsAre("FMVTA01 5 2"));
}

TEST_F(Credits, SkipsARecordThatIsNotFoundAgain) {
  load("Olnsa549", {keyed("1101"), keyed("1102")});
  // A record of this file is read again by its old key before the delete and insert. The first
  // such read fails with status 4, so 1101 is passed over without a report and 1102 still
  // converts.
  fail("Olnsa549", 5, 4);

  convert(FMVTR87);

  EXPECT_THAT(dump("Olnsa549"), ElementsAre(keyed("1101"), keyed("2202")));
  EXPECT_THAT(lines(), SizeIs(2));
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(Credits, PutsBackARecordWhoseNewKeyIsTaken) {
  load("Olnsa549", {keyed("1101"), keyed("1103")});
  watch("Olnsa236");

  convert(FMVTR87);

  // 1101 takes the key 2201 first. Inserting 1103 under it gives status 5 on operation 2, and the
  // old record is put back. The run then ends before Olnsa236 and leaves the temporary file, with
  // old accounts at 0 and new ones at 30.
  EXPECT_THAT(dump("Olnsa549"), ElementsAre(keyed("1103"), keyed("2201")));
  EXPECT_THAT(reports, ElementsAre("OLNSA549 2 5"));
  EXPECT_THAT(calls, IsEmpty());
  // These lines hold no entity.
  EXPECT_EQ(read_file(root / "C/KUVA/SISTEMAS/TEMP/0000001114070925549.TXT"),
            record_of(60, {{0, "1101"}, {30, "2201"}}) + "\n" +
                record_of(60, {{0, "1103"}, {30, "2201"}}) + "\n");
}

TEST_F(Credits, ReadsOnWithTheOldAccountInTheRecordArea) {
  load("Olnsa549", {keyed("1101")});
  intercept("Olnsa549", [this](Arguments call, const auto& proceed) {
    // Operation 6 asks for the next record. At that moment the area must hold the record as it was
    // read, without 2201 in it.
    if (text_at(call[1], 5) == "00006") calls.push_back(text_at(call[2], 55));
    proceed();
  });

  convert(FMVTR87);

  EXPECT_THAT(calls, ElementsAre(keyed("1101")));
}

TEST_F(Credits, AFailingTemporaryFileEndsTheRun) {
  std::filesystem::remove(root / "C/KUVA/SISTEMAS/TEMP");
  watch("Olnsa500");

  convert(FMVTR87);

  // Olnsa396 has no records loaded here, so its temporary file is opened regardless of that.
  EXPECT_THAT(reports, ElementsAre(StartsWith("OLNSA396 0 ")));
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(Credits, LocatesTheLibrariesBeforeEachCallOfTwoRoutinesOnly) {
  load("Olnsa396", {module_record("Olnsa396", 'A', {"1101"})});
  load("Olnsa549", {keyed("1101")});
  for (const ModuleFile& file : credit_portfolio()) {
    intercept(
        file.routine.c_str(), [this, routine = file.routine](Arguments call, const auto& proceed) {
          std::erase(libraries, library_name::kOdbc);
          std::erase(libraries, library_name::kSystem);
          if (!libraries.empty()) {
            EXPECT_THAT(libraries, UnorderedElementsAre("mirovant-00.dll", "kuva-credits.dll"));
            calls.push_back(routine + " " + text_at(call[1], 5));
          }
          // Emptied at each call, so that the next one sees just what was located since.
          libraries.clear();
          proceed();
        });
  }
  libraries.clear();

  convert(FMVTR87);

  // Olnsa396 goes through first read, next read, read by key, delete and insert: 9, 6, 5, 4, 2.
  // Olnsa692 is empty and stops at 9. Olnsa549 converts a record too but must not appear.
  EXPECT_THAT(calls, ElementsAre("Olnsa396 00009", "Olnsa396 00006", "Olnsa396 00005",
                                 "Olnsa396 00004", "Olnsa396 00002", "Olnsa692 00009"));
}

}  // namespace
}  // namespace kuva::test
