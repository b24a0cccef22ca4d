// The two audit writers.
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

using namespace std::string_literals;

constexpr int kOpen = 0;
constexpr int kInsert = 2;

// Each test loads files, sets the audit fields in `common`, converts, then compares `operations`
// and `reports` with what dump("AUDIT") holds. INTEGRA1 writes the plain record and INTEGRA5 the
// copy; they share one file, so they compete for sequences.
class Audit : public ConversionTest {
 protected:
  // Deposit records, each of which is rewritten in every run.
  static void load_deposits(int count) {
    load("Fmvta130", {equivalence("1101", "2201")});
    for (int i = 0; i < count; ++i) {
      load("Osvga01", {module_record("Osvga01", static_cast<char>('A' + i), {"1101"})});
    }
  }

  void ask_for_copies(std::string_view flags = "SSS") {
    common->audit_copy_switch = "SI GRABA INTEGRA5";
    common->audit_module_flags = flags;
  }

  // Notes the writers' calls in `operations`, and answers those numbered in `statuses` from 1.
  void watch_audit_file(std::map<std::size_t, int> statuses = {}) {
    on_btrieve([this, statuses = std::move(statuses)](const BtrieveEvent& event) {
      std::optional<int> status;
      // The audit record's 3571 bytes set its calls apart; the module records of these tests are
      // shorter, so their calls go through uncounted.
      if (event.data_length < 3571) return status;
      EXPECT_TRUE(event.has_extra_arguments);
      EXPECT_EQ(event.key_number, 0);
      // Noted before the lookup, so the size is this call's own number from 1. A call that gets no
      // status here goes on to the file.
      operations.push_back(event.operation);
      if (statuses.contains(operations.size())) status = statuses.at(operations.size());
      return status;
    });
  }

  // Time, operation and sequence of every stored record.
  static Strings stored() {
    Strings keys;
    for (const std::string& record : dump("AUDIT")) {
      keys.push_back(record.substr(36, 8) + " " + record.substr(44, 2) + " " +
                     record.substr(46, 5));
    }
    return keys;
  }

  std::vector<int> operations;
};

TEST_F(Audit, PacksTheIdentifiers) {
  load_deposits(1);
  common->identifier_1 = "00012345";
  common->identifier_2 = "98765432";

  convert(FMVTR98);

  // Each eight-digit identifier becomes nine digits and a closing F nibble in 5 bytes: 98765432
  // gives 09 87 65 43 2F. The `s` suffix keeps the leading zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(dump("AUDIT").at(0).substr(3561), "\x00\x00\x12\x34\x5F\x09\x87\x65\x43\x2F"s);
}

TEST_F(Audit, TouchesNothingUnlessSwitchedOn) {
  load_deposits(1);
  ask_for_copies();
  watch_audit_file();
  for (const char* off : {"0", " ", "2"}) {
    common->audit_switch = off;
    convert(FMVTR98);
  }

  EXPECT_THAT(operations, IsEmpty());
  EXPECT_THAT(dump("Osvga01"), ElementsAre(module_record("Osvga01", 'A', {"2201"})));
}

TEST_F(Audit, CopiesOnlyTheModulesAskedFor) {
  struct Case {
    // Compared with its case and beyond its text: a dot in byte 80 is enough to refuse the copies.
    std::string copy_switch;
    // One flag per module, by position: Oksta08, Osvga01, Olnsa236. N and 0 ask for a copy just as
    // S does, a space does not, and later positions have no effect.
    const char* flags;
    Strings copied;
  };
  for (const Case& asked : {
           Case{"SI GRABA INTEGRA5", "S", {"OKSTA08"}},
           Case{"SI GRABA INTEGRA5", " N", {"OSVGA01"}},
           Case{"SI GRABA INTEGRA5", "  0", {"OLNSA236"}},
           Case{"SI GRABA INTEGRA5", "SSSSSS", {"OKSTA08", "OLNSA236", "OSVGA01"}},
           Case{"SI GRABA INTEGRA5", "   SSS", {}},
           Case{"si graba integra5", "SSS", {}},
           Case{padded("SI GRABA INTEGRA5", 79) + ".", "SSS", {}},
       }) {
    SCOPED_TRACE(asked.copy_switch + "/" + asked.flags);
    start_case();
    for (const char* routine : {"Oksta08", "Osvga01", "Olnsa236", "Octba01"}) {
      load(routine, {module_record(routine, 'A', {""})});
    }
    common->audit_copy_switch = asked.copy_switch;
    common->audit_module_flags = asked.flags;

    for (ConversionProgram* program : {FMVTR86, FMVTR98, FMVTR87, FMVTR92}) convert(*program);

    const Strings records = dump("AUDIT");
    EXPECT_THAT(records, SizeIs(4 + asked.copied.size()));
    Strings copied;
    for (std::size_t i = 1; i < records.size(); ++i) {
      // A copy directly follows its twin and differs from it in the sequence alone. The files come
      // out by name, not in the order of the run, hence OLNSA236 before OSVGA01.
      if (records[i] == std::string{records[i - 1]}.replace(46, 5, "00001")) {
        copied.push_back(column(records[i], 18, 10));
      }
    }
    EXPECT_EQ(copied, asked.copied);
  }
}

TEST_F(Audit, EachWriterOpensOncePerLoadAndNeverCloses) {
  load_deposits(2);
  ask_for_copies();
  // Must have no effect: the watch expects key number 0 in each call it notes.
  common->audit_key_number.set(7);
  watch_audit_file();

  convert(FMVTR98);
  convert(FMVTR98);

  std::erase(operations, kInsert);
  EXPECT_THAT(operations, ElementsAre(kOpen, kOpen));
  EXPECT_THAT(stored(), SizeIs(8));
}

TEST_F(Audit, EitherWriterReopensAFileThatWasClosedUnderIt) {
  load_deposits(1);
  ask_for_copies();
  watch_audit_file({{2, 3}, {6, 3}});

  convert(FMVTR98);

  // INTEGRA1 opens, is answered 3 on call 2, reopens and stores 00000. INTEGRA5 does the same from
  // call 5, but its retry finds 00000 taken, so a ninth call stores 00001.
  EXPECT_THAT(operations,
              ElementsAre(kOpen, kInsert, kOpen, kInsert, kOpen, kInsert, kOpen, kInsert, kInsert));
  EXPECT_THAT(stored(), ElementsAre("14070925 01 00000", "14070925 01 00001"));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Audit, AFileThatNeverStaysOpenCannotHangTheRun) {
  load_deposits(1);
  // Opens succeed while each audit insert is answered 3, so a writer that reopened without limit
  // would never let convert return.
  on_btrieve([](const BtrieveEvent& event) {
    const bool is_audit_insert = event.data_length == 3571 && event.operation == kInsert;
    return is_audit_insert ? std::optional{3} : std::nullopt;
  });

  convert(FMVTR98);

  EXPECT_THAT(reports, ElementsAre("INTEGRA1 2 3"));
}

TEST_F(Audit, AMissingFileIsReportedForEveryRecordAndStopsNothing) {
  load_deposits(2);
  ask_for_copies();
  common->audit_file_path = R"(C:\KUVA\NINGUNO.DAT)";

  convert(FMVTR98);

  // Each writer tries the open anew for each record: 2 deposits times 2 writers.
  EXPECT_THAT(reports,
              ElementsAre("INTEGRA1 0 12", "INTEGRA5 0 12", "INTEGRA1 0 12", "INTEGRA5 0 12"));
  EXPECT_EQ(std::count(unloaded.begin(), unloaded.end(), "SLDGR31"), 4);
  EXPECT_EQ(dump("Osvga01").at(1), module_record("Osvga01", 'B', {"2201"}));
}

TEST_F(Audit, ARefusedInsertIsReportedByItsWriterAndStopsNothing) {
  load_deposits(2);
  ask_for_copies();
  // Calls 1 to 4 are an open and a refused insert by each writer, all for deposit A. Statuses 2
  // and 46 are not retried, so only B's two records are stored.
  watch_audit_file({{2, 2}, {4, 46}});

  convert(FMVTR98);

  EXPECT_THAT(reports, ElementsAre("INTEGRA1 2 2", "INTEGRA5 2 46"));
  EXPECT_THAT(audited("01"), ElementsAreArray(Strings(2, module_record("Osvga01", 'B', {"2201"}))));
}

TEST_F(Audit, GivesUpAfterTheLastSequence) {
  load_deposits(1);
  std::size_t inserts = 0;
  std::string last_sequence;
  // The return type is spelled out because nullopt and 5 would deduce different ones. Status 5, a
  // duplicate key, makes the writer try the next sequence: 00000 to 99999 is 100000 inserts.
  on_btrieve([&](const BtrieveEvent& event) -> std::optional<int> {
    if (event.data_length != 3571 || event.operation != kInsert) return std::nullopt;
    ++inserts;
    last_sequence = static_cast<AuditRecord*>(event.data_buffer)->audit_sequence.view();
    return 5;
  });

  convert(FMVTR98);

  EXPECT_EQ(inserts, 100000);
  EXPECT_EQ(last_sequence, "99999");
  EXPECT_THAT(reports, ElementsAre("INTEGRA1 2 5"));
}

TEST_F(Audit, NeverSendsMoreThanTheRecord) {
  load_deposits(1);
  ask_for_copies();
  // One byte more than the record. The report shows an insert with status 22, yet no insert was
  // sent: the writer refuses it itself.
  common->audit_data_length.set(3572);
  watch_audit_file();

  convert(FMVTR98);

  EXPECT_THAT(operations, Not(Contains(kInsert)));
  EXPECT_THAT(reports, ElementsAre("INTEGRA1 2 22", "INTEGRA5 2 22"));
}

// Re-keying with copies is the worst case: two keys take turns, under two writers.
TEST_F(Audit, NumbersRecordsOfOneInstantWithoutGapsAtABoundedCost) {
  Strings equivalences;
  Strings records;
  for (std::size_t i = 0; i < 60; ++i) {
    equivalences.push_back(equivalence("11" + digits(i, 2), "22" + digits(i, 2)));
    // The account begins at byte 4 and overwrites the serial, so the accounts alone keep these
    // keys apart.
    records.push_back(module_record("Olnsa549", 'A', {"11" + digits(i, 2)}));
  }
  load("Fmvta130", equivalences);
  load("Olnsa549", records);
  ask_for_copies();
  watch_audit_file();

  convert(FMVTR87);

  Strings expected;
  for (const char* key : {"14070925 00 ", "14070925 99 "}) {
    for (std::size_t i = 0; i < 120; ++i) expected.push_back(key + digits(i, 5));
  }
  EXPECT_EQ(stored(), expected);
  // 60 records, 2 operations and 2 writers make 240 audit records, at no more than two inserts
  // apiece on average. Counting up from 00000 for each record would take 1 + 2 + ... + 120 = 7260
  // per operation.
  EXPECT_LE(std::count(operations.begin(), operations.end(), kInsert), 2 * 240);
}

TEST_F(Audit, TheSequenceOfOneInstantDoesNotCarryToAnother) {
  load_deposits(1);
  convert(FMVTR98);
  restart_host();

  fix_clock("20220305", "14070924");
  for (int run = 0; run < 3; ++run) convert(FMVTR98);
  fix_clock("20220305", "14070925");
  // 00000 of this instant is still in the file from before the restart, so this run gets 00001; a
  // carried count would give 00003.
  convert(FMVTR98);

  EXPECT_THAT(stored(), ElementsAre("14070924 01 00000", "14070924 01 00001", "14070924 01 00002",
                                    "14070925 01 00000", "14070925 01 00001"));
}

}  // namespace
}  // namespace kuva::test
