// Two-pass re-keying, as the accounting and credits conversions use it.
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

using namespace std::string_literals;

// A record of the cash accounts, whose key is the entity and the account.
std::string cash(const std::string& account) { return module_record("Fldga21", 'A', {account}); }

// The conversion tested here has a first pass that reads the file with operations 9 and 6 and
// writes each old key and its new accounts to a temporary file. A second pass reads those lines
// back and for each finds the record (5), deletes it (4) and inserts it with the new accounts (2).
class Rekeying : public ConversionTest {
 protected:
  // Two cash accounts, and a record in a later file that shows whether the run got that far.
  static void load_cash_accounts(const char* second_becomes = "2202") {
    load("Fmvta130", {equivalence("1101", "2201"), equivalence("1102", second_becomes)});
    load("Fldga21", {cash("1101"), cash("1102")});
    load("Fldga191", {module_record("Fldga191", 'A', {"1101"})});
  }

  // Holds once a record of Fldga191 has been rewritten, which is audited as 01, so the test must
  // have loaded the cash accounts first.
  static bool reached_last_file() { return !audited("01").empty(); }

  // Fails the `nth` such operation on the temporary file of the cash accounts.
  static void fail_temporary_file(FileOperation failing, int nth) {
    // The lambda counts down its own copy of nth, and the order of the conditions lets matching
    // operations alone count. With nth 2 the first call leaves 1 and passes, the second reaches 0
    // and fails, and later ones pass again below 0.
    on_file_handler([=](FileOperation operation, const FileControlDescription& file) mutable {
      const bool fails = text_at(file.name, file.name_length).ends_with("021.txt") &&
                         operation == failing && --nth == 0;
      return fails ? std::optional{FileStatus::io_error} : std::nullopt;
    });
  }
};

TEST_F(Rekeying, ScansTheWholeFileBeforeItDeletesAndInserts) {
  load_cash_accounts();
  // Has no equivalent: it is read in the first pass, but gets no line and is left alone in the
  // second.
  load("Fldga21", {cash("9901")});
  watch("Fldga21");
  Strings temporary;
  on_file_handler([&](FileOperation operation, const FileControlDescription& file) {
    // Leaves out the lines of the work file, whose records have 470 bytes.
    if (operation == FileOperation::write && file.record_length != 470) {
      temporary.push_back(text_at(file.record, file.record_length));
    }
    return std::nullopt;
  });
  on_btrieve([this](const BtrieveEvent& event) {
    // Picks out the insertions into the audit file, so that they take their place in calls among
    // those of Fldga21. The key holds the file's name at byte 18 and the action at byte 44, 99 for
    // a deletion and 00 for an insertion.
    if (event.data_length == 3571 && event.operation == 2) {
      const std::string key = text_at(event.data_buffer, 61);
      if (key.substr(18, 7) == "FLDGA21" && key.substr(46, 5) == "00000") {
        calls.push_back("audit " + key.substr(44, 2));
      }
    }
    return std::nullopt;
  });

  convert(FMVTR90);

  // The start gives the first of three records, so the third read meets the end. Only then comes
  // the first deletion, and each change is audited before the next is made.
  EXPECT_THAT(calls, ElementsAreArray({
                         "Fldga21 00009 0000 000",
                         "Fldga21 00006 0000 000",
                         "Fldga21 00006 0000 000",
                         "Fldga21 00006 0000 000",
                         "Fldga21 00005 0000 000",
                         "Fldga21 00004 0000 000",
                         "audit 99",
                         "Fldga21 00002 0000 000",
                         "audit 00",
                         "Fldga21 00005 0000 000",
                         "Fldga21 00004 0000 000",
                         "audit 99",
                         "Fldga21 00002 0000 000",
                         "audit 00",
                     }));
  // A line is the old key, 4 bytes of entity and 30 of account, then 30 for the new account: 64 in
  // all.
  EXPECT_THAT(temporary, ElementsAre(record_of(64, {{0, "00011101"}, {34, "2201"}}),
                                     record_of(64, {{0, "00011102"}, {34, "2202"}})));
}

TEST_F(Rekeying, GivesEachFileATemporaryFileOfItsOwn) {
  Strings opened;
  on_file_handler([&](FileOperation operation, const FileControlDescription& file) {
    if (operation == FileOperation::open_output &&
        file.organisation == FileOrganisation::line_sequential) {
      opened.push_back(text_at(file.name, file.name_length) + std::to_string(file.record_length));
    }
    return std::nullopt;
  });
  Strings expected;

  for (const Conversion& conversion : conversions()) {
    convert(*conversion.program);
    for (const ModuleFile& file : conversion.files) {
      if (file.rekey_length == 0) continue;
      // The name is the identifier 00000011, the time 14070925 and the number of the routine in
      // three digits, so Fldga21 gives 021.
      expected.push_back(R"(C:\KUVA\Sistemas\Temp\0000001114070925)" +
                         digits(std::stoul(file.routine.substr(5)), 3) + ".txt" +
                         std::to_string(file.rekey_length));
    }
  }

  EXPECT_THAT(opened, SizeIs(19));
  EXPECT_EQ(opened, expected);
  EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(Rekeying, LeavesAnotherRunsTemporaryFileAloneAndTakesALaterTime) {
  load_cash_accounts();
  const std::filesystem::path theirs = root / "C/KUVA/SISTEMAS/TEMP/0000001114595999021.TXT";
  write_file(theirs, "another's");
  // The last hundredth of a second before three o'clock, whose name is taken. The next one carries
  // through seconds, minutes and hours to 15000000.
  fix_clock("20220305", "14595999");
  Strings during;
  intercept("Fldga21", [&](Arguments, const auto& proceed) {
    during = temporary_files();
    proceed();
  });

  convert(FMVTR90);

  EXPECT_THAT(during, UnorderedElementsAre("0000001114595999021.TXT", "0000001115000000021.TXT"));
  EXPECT_THAT(temporary_files(), SizeIs(1));
  EXPECT_EQ(read_file(theirs), "another's");
  EXPECT_THAT(dump("Fldga21"), ElementsAre(cash("2201"), cash("2202")));
  EXPECT_EQ(outcome(), "0");
}

TEST_F(Rekeying, WithEveryTemporaryNameTakenTheRunEnds) {
  // Puts a file in the way just before each attempt, whatever name the run has moved on to, so
  // that it must give up at last instead of trying for ever.
  on_file_handler([this](FileOperation operation, const FileControlDescription& file) {
    if (operation == FileOperation::open_output) {
      write_file(path_of({file.name, file.name_length}), "another's");
    }
    return std::nullopt;
  });

  convert(FMVTR90);

  EXPECT_THAT(reports, ElementsAre("FLDGA02 0 59"));
  EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga02, estado 0000059");
}

TEST_F(Rekeying, ConvertsARecordOnceEvenIfItsNewAccountHasAnEquivalent) {
  // If the file were changed while it was scanned, the record could be met again as 2201 and go on
  // to 3301.
  load("Fmvta130", {equivalence("1101", "2201"), equivalence("2201", "3301")});
  load("Fldga21", {cash("1101")});

  convert(FMVTR90);

  EXPECT_THAT(dump("Fldga21"), ElementsAre(cash("2201")));
}

TEST_F(Rekeying, FindsKeysAgainWhateverBytesTheyHold) {
  const auto records = [](const char* routine, const char* account) {
    Strings result;
    // Line ends, zeros, an end-of-file character and a backslash before an n could break or change
    // a line of the temporary file if they were written as they are. The s suffix keeps the zeros
    // inside the strings.
    for (const std::string& bytes :
         {"\0\0\0\0\0\0\0\0"s, "\n\n\r\n\0\n\x1A\t"s, "\\n\xFF\x0C 12 "s}) {
      // Over the key's number, in both files.
      const std::size_t offset = routine == "Fldga113"s ? 14 : 96;
      result.push_back(module_record(routine, 'A', {account}).replace(offset, 8, bytes));
    }
    return result;
  };
  load("Fmvta130", {equivalence("1101", "2201")});
  load("Fldga113", records("Fldga113", "1101"));
  load("Olnsa396", records("Olnsa396", "1101"));

  convert(FMVTR90);
  convert(FMVTR87);

  EXPECT_EQ(dump("Fldga113"), records("Fldga113", "2201"));
  EXPECT_EQ(dump("Olnsa396"), records("Olnsa396", "2201"));
}

TEST_F(Rekeying, InsertsTheRecordAsTheSecondPassFindsIt) {
  load_cash_accounts();
  // Changes byte 53, outside the key, after the record is found again, as if another had written
  // it since the first pass. The insertion must keep it.
  intercept("Fldga21", [](Arguments call, const auto& proceed) {
    proceed();
    if (text_at(call[1], 5) == "00005") static_cast<char*>(call[2])[53] = '!';
  });

  convert(FMVTR90);

  EXPECT_EQ(dump("Fldga21").at(0), cash("2201").replace(53, 1, "!"));
}

TEST_F(Rekeying, PutsBackARecordWhoseNewKeyIsTaken) {
  load_cash_accounts("2201");

  convert(FMVTR90);

  // 1101 became 2201 first, so 1102 could not follow. It was already deleted, and goes back in
  // under its old key; that insertion is audited as well, which is why 00 lists 1102.
  EXPECT_THAT(dump("Fldga21"), ElementsAre(cash("1102"), cash("2201")));
  EXPECT_THAT(audited("99"), ElementsAre(cash("1101"), cash("1102")));
  EXPECT_THAT(audited("00"), ElementsAre(cash("2201"), cash("1102")));
  EXPECT_THAT(reports, ElementsAre("FLDGA21 2 5"));
  EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga21, estado 0000005");
  EXPECT_FALSE(reached_last_file());
}

TEST_F(Rekeying, PutsBackEveryFieldWhenTheNewKeyIsOneStillWaiting) {
  const Strings records = {module_record("Fldga32", 'A', {"1101", "1102", "1101"}),
                           module_record("Fldga32", 'A', {"1102", "", ""})};
  load("Fmvta130", {equivalence("1101", "1102"), equivalence("1102", "2202")});
  load("Fldga32", records);

  convert(FMVTR90);

  // The first record would become 1102, 2202, 1102, but the second still holds 1102. All three
  // fields must return to what they were, not just the one in the key.
  EXPECT_EQ(dump("Fldga32"), records);
  EXPECT_THAT(reports, ElementsAre("FLDGA32 2 5"));
}

TEST_F(Rekeying, ReportsARecordThatCannotBePutBack) {
  load_cash_accounts();
  std::size_t status = 5;
  intercept("Fldga21", [&](Arguments call, const auto& proceed) {
    if (text_at(call[1], 5) != "00002") return proceed();
    // The first insertion is answered with 5 and the one that puts the record back with 2, and
    // neither reaches the file. Both are reported, but the message keeps the first status.
    answer(call, std::exchange(status, 2));
  });

  convert(FMVTR90);

  EXPECT_THAT(reports, ElementsAre("FLDGA21 2 5", "FLDGA21 2 2"));
  EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga21, estado 0000005");
  EXPECT_THAT(audited("99"), ElementsAre(cash("1101")));
  EXPECT_THAT(audited("00"), IsEmpty());
}

TEST_F(Rekeying, LosesNoRecordWhicheverCallFails) {
  const std::vector<std::pair<std::size_t, int>> every_call = {
      {9, 1}, {6, 1}, {6, 2}, {5, 1}, {4, 1}, {2, 1}, {5, 2}, {4, 2}, {2, 2}};
  for (const auto& [operation, nth] : every_call) {
    const std::string report = "FLDGA21 " + std::to_string(operation) + " 2";
    SCOPED_TRACE(report + ", call " + std::to_string(nth));
    start_case();
    load_cash_accounts();
    fail("Fldga21", operation, 2, nth);

    convert(FMVTR90);

    // Operation 6 belongs to the first pass, when nothing has changed yet. A second call of 5, 4
    // or 2 means that the first record is through: with 4 failing the second time, the file holds
    // 2201 and 1102.
    const bool first_done = operation != 6 && nth == 2;
    EXPECT_THAT(dump("Fldga21"),
                UnorderedElementsAre(cash(first_done ? "2201" : "1101"), cash("1102")));
    EXPECT_EQ(audited("99").size(), audited("00").size());
    EXPECT_THAT(reports, ElementsAre(report));
    EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga21, estado 0000002");
    EXPECT_THAT(temporary_files(), ElementsAre("0000001114070925021.TXT"));
    EXPECT_FALSE(reached_last_file());
  }
}

TEST_F(Rekeying, AFailingTemporaryFileEndsTheRun) {
  struct Case {
    FileOperation operation;
    int nth;
    const char* report;
    Strings accounts;
  };
  // Until the second pass has read a line no record changes. If its second read fails, 1101 is
  // already 2201 and the keys sort as 1102, 2201; at the second close both are done, and yet the
  // run ends.
  for (const Case& failure : {
           Case{FileOperation::open_output, 1, "FLDGA21 0 30", {"1101", "1102"}},
           Case{FileOperation::write, 2, "FLDGA21 2 30", {"1101", "1102"}},
           Case{FileOperation::close, 1, "FLDGA21 1 30", {"1101", "1102"}},
           Case{FileOperation::open_input, 1, "FLDGA21 0 30", {"1101", "1102"}},
           Case{FileOperation::read_next, 2, "FLDGA21 6 30", {"1102", "2201"}},
           Case{FileOperation::close, 2, "FLDGA21 1 30", {"2201", "2202"}},
       }) {
    SCOPED_TRACE(failure.report);
    start_case();
    load_cash_accounts();
    fail_temporary_file(failure.operation, failure.nth);

    convert(FMVTR90);

    EXPECT_THAT(dump("Fldga21"), ElementsAre(cash(failure.accounts[0]), cash(failure.accounts[1])));
    EXPECT_THAT(reports, ElementsAre(failure.report));
    EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga21, estado 0000030");
    EXPECT_FALSE(reached_last_file());
  }
}

TEST_F(Rekeying, ATemporaryFileWhoseLinesChangedLengthEndsTheRun) {
  const auto line = [](const char* account, const char* becomes) {
    return record_of(64, {{0, "0001"s + account}, {34, becomes}});
  };
  // The lines should have 64 bytes. One that is a byte short still makes 64 with its newline, so
  // counting bytes alone would not show the damage.
  const struct {
    const char* name;
    std::string lines;
  } damages[] = {
      {"a byte longer", line("1101", "2201") + " \n" + line("1102", "2202") + " \n"},
      {"a byte shorter",
       line("1101", "2201").substr(0, 63) + "\n" + line("1102", "2202").substr(0, 63) + "\n"},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    start_case();
    load_cash_accounts();
    // Between the two passes.
    on_file_handler([&](FileOperation operation, const FileControlDescription& file) {
      const std::string name = text_at(file.name, file.name_length);
      if (operation == FileOperation::open_input && name.ends_with("021.txt")) {
        write_file(path_of(name), damage.lines);
      }
      return std::nullopt;
    });
    testing::internal::CaptureStderr();

    convert(FMVTR90);

    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("/TEMP/0000001114070925021.TXT: a line is damaged\n"));
    EXPECT_THAT(dump("Fldga21"), ElementsAre(cash("1101"), cash("1102")));
    EXPECT_THAT(reports, ElementsAre("FLDGA21 6 30"));
    EXPECT_EQ(outcome(), "1 Conversion interrumpida en Fldga21, estado 0000030");
    EXPECT_FALSE(reached_last_file());
  }
}

TEST_F(Rekeying, AFailedDeletionOfTheTemporaryFileEndsNothing) {
  load_cash_accounts();
  intercept("Fldga21", [this](Arguments call, const auto& proceed) {
    if (text_at(call[1], 5) == "00002") {
      // The file is open at this point, so its lines can still be read, and it is the deletion at
      // the end that finds nothing. At the second insertion remove just returns false.
      std::filesystem::remove(root / "C/KUVA/SISTEMAS/TEMP/0000001114070925021.TXT");
    }
    proceed();
  });

  convert(FMVTR90);

  EXPECT_TRUE(reached_last_file());
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Rekeying, TheNextRunFinishesWhatAnEarlyEndLeft) {
  load_cash_accounts();
  // The first record is converted by then and the second is not. The next run scans afresh and
  // finds only 1102 to change, as 2201 has no equivalent.
  fail("Fldga21", 4, 84, 2);
  convert(FMVTR90);
  common->error_flag = "0";
  fix_clock("20220305", "15000000");

  convert(FMVTR90);

  EXPECT_THAT(dump("Fldga21"), ElementsAre(cash("2201"), cash("2202")));
  EXPECT_THAT(reports, ElementsAre("FLDGA21 4 84"));
  EXPECT_EQ(common->error_flag.view(), "0");
  EXPECT_THAT(temporary_files(), ElementsAre("0000001114070925021.TXT"));
}

TEST_F(Rekeying, TheIdentifierCannotRedirectTheTemporaryFile) {
  common->identifier_1 = R"(../\:a 1)";
  // A failure after the temporary file was opened leaves it there for its name to be seen. The
  // dots, slashes and colon turn into underscores; the letter, blank and digit stay.
  fail("Fldga02", 9, 2);

  convert(FMVTR90);

  EXPECT_THAT(temporary_files(), ElementsAre("_____A 114070925002.TXT"));
}

TEST_F(Rekeying, ADriveThatIsNoLetterEndsTheRun) {
  common->data_drive = "/";

  convert(FMVTR90);

  EXPECT_THAT(reports, ElementsAre("FLDGA02 0 37"));
}

}  // namespace
}  // namespace kuva::test
