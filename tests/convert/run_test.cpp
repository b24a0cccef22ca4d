// The run that all conversions share: its calls, its early ends, its work file and its run log.
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

class ConversionRun : public ConversionTest {
 protected:
  // Two records in the first of the procurement files, and one in the last.
  static void load_procurement() {
    load("Fmvta130", {equivalence("1101", "2201")});
    load("Aspla01",
         {module_record("Aspla01", 'A', {"1101"}), module_record("Aspla01", 'B', {"1101"})});
    load("Aspla32", {module_record("Aspla32", 'A', {"1101"})});
  }

  static void expect_procurement_converted() {
    EXPECT_THAT(dump("Aspla32"), ElementsAre(module_record("Aspla32", 'A', {"2201"})));
    EXPECT_THAT(audited("01"), SizeIs(3));
  }

  // Notes the work file's operations in `calls`.
  void watch_work_file() {
    on_file_handler([this](FileOperation operation, const FileControlDescription&) {
      if (operation == FileOperation::open_input_output) calls.emplace_back("open work file");
      if (operation == FileOperation::write) calls.emplace_back("line");
      if (operation == FileOperation::close) calls.emplace_back("close work file");
      // An empty result lets the operation go ahead as usual. A status returned here would take
      // its place, as in LostLinesAreReportedOnceAndStopNothing.
      return std::nullopt;
    });
  }
};

TEST_F(ConversionRun, TakesEachRecordThroughItsStepsInOrder) {
  load("Fmvta130", {equivalence("110102345", "2201")});
  // One field with an equivalent, one empty and one without: the empty field must cause neither a
  // look-up nor a line.
  load("Octba01", {module_record("Octba01", 'A', {"110102345", "", "9901"})});
  for (const char* routine : {"Sldga02", "Octba01", "Fmvta130", "Snava04"}) watch(routine);
  watch_work_file();
  intercept("Fldgr120", [this](Arguments call, const auto& proceed) {
    ASSERT_EQ(call.size(), 9);
    calls.push_back("show " + column(text_at(call[1], 35), 0, 35) + " " + text_at(call[7], 2) +
                    " " + text_at(call[8], 2));
    proceed();
  });
  on_btrieve([this](const BtrieveEvent& event) {
    // An audit record is 3571 bytes long, which tells its calls from the other Btrieve traffic.
    // Operation 0 opens the file and 2 inserts.
    if (event.data_length == 3571) calls.push_back("audit " + std::to_string(event.operation));
    return std::nullopt;
  });

  convert(FMVTR92);

  // A field's look-up, showing and line are finished before the next field is taken. A found
  // account is shown twice, old and new, a missing one once. The rewrite, operation 3, comes
  // before its audit entry, and the run log comes after the work file is closed.
  EXPECT_THAT(calls, ElementsAreArray({
                         "open work file",
                         "Sldga02 00005 0000 00r",
                         "Octba01 00009 0000 000",
                         "Fmvta130 00005 0000 00r",
                         "show 110102345 01 00",
                         "show 2201 01 00",
                         "line",
                         "Fmvta130 00005 0000 00r",
                         "show 9901 01 00",
                         "line",
                         "Octba01 00003 0000 000",
                         "audit 0",
                         "audit 2",
                         "Octba01 00006 0000 000",
                         "Sldga02 00001 0000 000",
                         "close work file",
                         "Snava04 00002 0000 000",
                     }));
  EXPECT_THAT(lines(), ElementsAre("Octba01|1101.02.345|2201|Se realizo el cambio",
                                   "Octba01|9901||Cuenta no tiene equivalencia"));
}

TEST_F(ConversionRun, LogsEveryRunAndEveryLookUp) {
  load("Fmvta130", {equivalence("1101", "2201")});
  load("Oscwa01",
       {module_record("Oscwa01", 'A', {"1101"}), module_record("Oscwa01", 'B', {"1101"})});
  const std::size_t earlier = dump("RUNLOG").size();
  common->run_stamp = "SELLO";
  common->option_title = "Cambio de plan";
  // The conversion's name starts at 18 + 8 + 16 + 16 + 200 + 4 = 262, where
  // StartsEachFileInTurnWithItsOwnKeyAndAreas reads it. Just the insert count differs between the
  // two runs.
  const auto logged = [](const char* insert_count) {
    return padded("SELLO", 18) + "00000011" + "2022030514070925" + "2022030514070925" +
           padded("Cambio de plan", 200) + "0001" + padded("Fmvtr93", 20) + "00000022" + zeros(9) +
           spaces(4) + insert_count + zeros(14) + "1";
  };

  convert(FMVTR93);
  // Two records with one account field make two look-up entries, and the run's own entry comes
  // last.
  EXPECT_THAT(dump("RUNLOG"), SizeIs(earlier + 3));
  EXPECT_EQ(dump("RUNLOG").back(), logged("0000000"));

  // A later run counts the operation that the one before it ended with.
  convert(FMVTR93);
  EXPECT_EQ(dump("RUNLOG").back(), logged("0000001"));
}

TEST_F(ConversionRun, ReportsAnEarlyEndOnceAndStillClosesDown) {
  struct Case {
    const char* routine;
    std::size_t operation;
    std::size_t status;
    // Which call of that operation fails, counted from 1.
    int nth;
    const char* report;
    // Records of Aspla01 already converted when the run stops.
    std::size_t rewritten;
  };
  // Each Aspla01 record takes two look-ups, so the fourth is the second field of B: A is already
  // stored, and B must keep both old accounts. The first read of Aspla06 comes after both records,
  // hence 2.
  for (const Case& early : {
           Case{"Aspla01", 9, 4, 1, "ASPLA01 9 4", 0},
           Case{"Aspla01", 6, 4, 1, "ASPLA01 6 4", 1},
           Case{"Aspla01", 3, 80, 2, "ASPLA01 3 80", 1},
           Case{"Aspla01", 3, 9, 1, "ASPLA01 3 9", 0},
           Case{"Fmvta130", 5, 9, 4, "FMVTA130 5 9", 1},  // the record's first field was found
           Case{"Aspla06", 9, 3006, 1, "ASPLA06 9 3006", 2},
       }) {
    SCOPED_TRACE(early.report);
    start_case();
    load_procurement();
    fail(early.routine, early.operation, early.status, early.nth);
    watch("Sldga02");
    watch("Snava04");
    watch_work_file();
    intercept("Sldgr31", [this](Arguments, const auto& proceed) {
      calls.emplace_back("report");
      proceed();
    });

    convert(FMVTR94);

    // Compares the tail, since the number of calls before it depends on where the run stopped. The
    // report comes ahead of the closing calls, and the run log is written even after a failure.
    EXPECT_THAT(Strings(calls.end() - 4, calls.end()),
                ElementsAre("report", StartsWith("Sldga02 00001"), "close work file",
                            "Snava04 00002 0000 000"));
    EXPECT_THAT(reports, ElementsAre(early.report));
    EXPECT_THAT(unloaded, Contains("SLDGR31"));
    EXPECT_THAT(
        dump("Aspla01"),
        ElementsAre(module_record("Aspla01", 'A', {early.rewritten > 0 ? "2201" : "1101"}),
                    module_record("Aspla01", 'B', {early.rewritten > 1 ? "2201" : "1101"})));
    EXPECT_THAT(dump("Aspla32"), ElementsAre(module_record("Aspla32", 'A', {"1101"})));
    EXPECT_THAT(audited("01"), SizeIs(early.rewritten));
    EXPECT_EQ(outcome(), "0");
  }
}

TEST_F(ConversionRun, ARunAfterAnEarlyEndStartsClean) {
  load_procurement();
  // One call fails, so the second run can read the file and must begin at Aspla01 again with no
  // status left over.
  fail("Aspla01", 9, 2);
  convert(FMVTR94);

  convert(FMVTR94);

  expect_procurement_converted();
  EXPECT_THAT(reports, ElementsAre("ASPLA01 9 2"));
}

TEST_F(ConversionRun, AnAccountThatMapsToItselfCountsAsConverted) {
  load("Fmvta130", {equivalence("1101", "1101")});
  load("Oscwa01", {module_record("Oscwa01", 'A', {"1101"})});
  // Its key holds the account: the record is deleted and inserted as it was.
  const std::string cash = module_record("Fldga21", 'A', {"1101"});
  load("Fldga21", {cash});

  convert(FMVTR93);

  // The record reads the same before and after, so the line and the audit entry are the proof that
  // it was stored.
  EXPECT_THAT(lines(), ElementsAre("Oscwa01|1101|1101|Se realizo el cambio"));
  EXPECT_THAT(audited("01"), SizeIs(1));

  convert(FMVTR90);

  EXPECT_THAT(dump("Fldga21"), ElementsAre(cash));
  EXPECT_THAT(audited("99"), SizeIs(1));
  EXPECT_THAT(audited("00"), SizeIs(1));
}

TEST_F(ConversionRun, AnUncataloguedFileKeepsTheLastDescription) {
  load_procurement();
  // The third catalogue read is the one for Aspla32. Status 4 is taken as not found: nothing is
  // reported, and the run goes on with the description that Aspla06 left.
  fail("Sldga02", 5, 4, 3);

  convert(FMVTR94);

  expect_procurement_converted();
  const Strings catalogue = dump("Sldga02");
  const auto previous = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& entry) {
    return capitals(entry).starts_with("ASPLA06 ");
  });
  ASSERT_NE(previous, catalogue.end());
  // Column 155 is 60 + 25 + 35 + 35, where the description starts in a work file line. In the
  // catalogue entry it starts at 96.
  EXPECT_EQ(dump("TEMPORAL").back().substr(155, 65), previous->substr(96, 65));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(ConversionRun, RunsGatherTheirLinesAndASecondOneConvertsAgain) {
  // A chain: the first run stores 2201, which the second finds as an old account and turns into
  // 3301. 9901 is met in both runs yet leaves one line.
  load("Fmvta130", {equivalence("1101", "2201"), equivalence("2201", "3301")});
  load("Sldga131", {module_record("Sldga131", 'A', {"1101", "9901"})});
  WorkFileName work_file{R"(C:\KUVA\TEMPORAL.DAT)"};

  convert(FMVTR102);
  FMVTR103(common.get(), &work_file);

  EXPECT_THAT(dump("Sldga131"), ElementsAre(module_record("Sldga131", 'A', {"3301", "9901"})));
  EXPECT_THAT(lines(), ElementsAre("Sldga131|1101|2201|Se realizo el cambio",
                                   "Sldga131|2201|3301|Se realizo el cambio",
                                   "Sldga131|9901||Cuenta no tiene equivalencia"));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(ConversionRun, AMissingWorkFileIsReportedOncePerRunAndStopsNothing) {
  load_procurement();
  WorkFileName missing{R"(C:\KUVA\NINGUNO.DAT)"};

  FMVTR94(common.get(), &missing);
  expect_procurement_converted();
  // 35 is the COBOL file status for opening a file that does not exist. One report stands for the
  // whole run, though each look-up would have written a line.
  EXPECT_THAT(reports, ElementsAre("TEMPORAL 0 35"));

  FMVTR94(common.get(), &missing);
  EXPECT_THAT(reports, ElementsAre("TEMPORAL 0 35", "TEMPORAL 0 35"));
  EXPECT_FALSE(std::filesystem::exists(root / "C/KUVA/NINGUNO.DAT"));
}

TEST_F(ConversionRun, LostLinesAreReportedOnceAndStopNothing) {
  for (const auto& [failing, report] : {std::pair{FileOperation::write, "TEMPORAL 2 30"},
                                        {FileOperation::close, "TEMPORAL 1 30"}}) {
    start_case();
    load_procurement();
    // The write case fails for each line yet leaves one report. The close case fails once, after
    // the records are done.
    on_file_handler([failing = failing](FileOperation operation, const FileControlDescription&) {
      return operation == failing ? std::optional{FileStatus::io_error} : std::nullopt;
    });

    convert(FMVTR94);

    expect_procurement_converted();
    EXPECT_THAT(reports, ElementsAre(report));
  }
}

}  // namespace
}  // namespace kuva::test
