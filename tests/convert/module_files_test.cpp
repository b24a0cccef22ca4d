// Every file of every conversion, against the table in module_files.hpp.
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

using namespace std::string_literals;

// Accounts that fill their field: "11" has an equivalent, "22" is that equivalent, "99" has none.
std::string account(const char* kind, std::size_t field) {
  // With a two-character kind the result has 30 characters: account("11", 3) is "110307" and 24
  // ones. The field number lets line() find the matching new account, and a value stored in the
  // wrong field shows.
  return kind + digits(field, 2) + "07" + std::string(24, kind[0]);
}

std::string shown(const std::string& full_account) {
  return full_account.substr(0, 4) + "." + full_account.substr(4, 2) + "." + full_account.substr(6);
}

Strings accounts(const ModuleFile& file, const char* even_fields, const char* odd_fields) {
  Strings result;
  for (std::size_t i = 0; i < file.accounts.size(); ++i) {
    result.push_back(account(i % 2 == 0 ? even_fields : odd_fields, i));
  }
  return result;
}

class EveryConversion : public ConversionTest, public testing::WithParamInterface<std::size_t> {
 protected:
  // Each file's records before and after the run, with what the run must leave about them.
  struct Expectation {
    std::map<std::string, Strings> records;
    Strings look_ups;
    // A set, because the whole and half records share their odd fields and the work file keeps one
    // line for an account met twice. Its ascending order is also the one expected of the dump.
    std::set<std::string> lines;
    Strings audit;
  };

  // Of the three equivalences of an "11" account, just the middle one, under the run's own entity,
  // leads to "22". A look-up under entity 0000 or 0002 would yield "33" and show up. The 34 rounds
  // cover field numbers 00 to 33, so a file with more account fields needs more of them.
  static void load_equivalences() {
    Strings records;
    for (std::size_t i = 0; i < 34; ++i) {
      records.push_back(equivalence(account("11", i), account("33", i), "0000"));
      records.push_back(equivalence(account("11", i), account("22", i)));
      records.push_back(equivalence(account("11", i), account("33", i), "0002"));
      records.push_back(equivalence(account("99", i), account("33", i), "0002"));
    }
    load("Fmvta130", records);
  }

  // One record that converts whole and one that converts by halves, between two other entities.
  void load_file(const ModuleFile& file, Expectation& expected) {
    const Strings whole = accounts(file, "11", "11");
    const Strings half = accounts(file, "99", "11");
    // Entries 0 and 3 belong to neighbouring entities and must come out untouched. Entries 1 and 2
    // are the run's own, hence the i + 1 further down.
    const Strings before = {module_record(file, 'A', whole, "0000"),
                            module_record(file, 'A', whole), module_record(file, 'B', half),
                            module_record(file, 'A', whole, "0002")};
    load(file.routine, before);

    Strings after = before;
    after[1] = module_record(file, 'A', accounts(file, "22", "22"));
    after[2] = module_record(file, 'B', accounts(file, "99", "22"));
    // This test loads no chart of accounts, so the converted account itself is expected as the
    // name.
    if (file.routine == "Olnsa556") {
      after[1].replace(kAccountNameOffset, kAccountNameLength,
                       padded(account("22", 0), kAccountNameLength));
    }
    expected.records[file.routine] = after;

    for (const Strings& fields : {whole, half}) {
      for (const std::string& field : fields) {
        expected.look_ups.push_back(field);
        expected.lines.insert(line(file, field));
      }
    }
    // With a single field, the half record holds just a "99" account, so nothing changes and it is
    // not written. With two or more, its odd fields convert and both records are written.
    const std::size_t written = file.accounts.size() > 1 ? 2 : 1;
    for (std::size_t i = 0; i < written; ++i) {
      // Where the key holds the account, the record is deleted and inserted: "99" with the old
      // image, then "00" with the new one, under the same sequence number. Other files are
      // rewritten in place, with one "01" entry.
      if (file.rekey_length > 0) expected.audit.push_back(audit(file, "99", i, before[i + 1]));
      expected.audit.push_back(audit(file, file.rekey_length > 0 ? "00" : "01", i, after[i + 1]));
    }
  }

  // Takes the field number out of the old account: "110307..." gives 3, and so account("22", 3).
  // The columns add up to 60 + 25 + 35 + 35 + 65 + 250 = 470 characters.
  std::string line(const ModuleFile& file, const std::string& old_account) const {
    const bool found = old_account.starts_with("11");
    const std::string new_account = account("22", std::stoul(old_account.substr(2, 2)));
    return padded(conversion.label, 60) + padded(file.routine, 25) +
           padded(shown(old_account), 35) + padded(found ? shown(new_account) : "", 35) +
           padded("Archivo " + file.catalogue_key, 65) +
           padded(found ? "Se realizo el cambio" : "Cuenta no tiene equivalencia", 250);
  }

  std::string audit(const ModuleFile& file, const char* operation, std::size_t sequence,
                    const std::string& image) const {
    // The parts make 18 + 10 + 16 + 2 + 5 + 10 + 3500 + 10 = 3571 bytes. The s suffix keeps the
    // zero bytes of the last part, which as a plain C string would end at its first byte.
    return "SELLO-DEL-PROCESO." + padded(capitals(file.routine), 10) + "2022030514070925" +
           operation + digits(sequence, 5) + padded(capitals(conversion.name), 10) +
           padded(image, 3500) + "\x00\x00\x00\x01\x1F\x00\x00\x00\x02\x2F"s;
  }

  const Conversion& conversion = conversions()[GetParam()];
};

// The end of a Range is excluded, so this runs indexes 0 to 15, and a conversion added behind
// those needs a higher bound.
INSTANTIATE_TEST_SUITE_P(, EveryConversion, testing::Range<std::size_t>(0, 16),
                         [](const auto& test) { return conversions()[test.param].name; });

TEST_P(EveryConversion, ConvertsEveryFieldOfTheEntityAndNothingElse) {
  Expectation expected;
  load_equivalences();
  for (const ModuleFile& file : conversion.files) load_file(file, expected);
  common->run_stamp = "SELLO-DEL-PROCESO.";
  watch("Fmvta130");
  // The key is copied before the routine runs, while the area still holds the request. The
  // description is set afterwards, so that the routine's own result can't replace it.
  intercept("Sldga02", [](Arguments call, const auto& proceed) {
    const std::string key = text_at(call[2], 8);
    proceed();
    static_cast<CatalogueEntry*>(call[2])->routine_description = "Archivo " + key;
  });

  convert(*conversion.program);

  for (const auto& [routine, records] : expected.records) {
    EXPECT_THAT(dump(routine), UnorderedElementsAreArray(records)) << routine;
  }
  EXPECT_EQ(looked_up, expected.look_ups);
  EXPECT_THAT(dump("TEMPORAL"), ElementsAreArray(expected.lines));
  std::sort(expected.audit.begin(), expected.audit.end());
  EXPECT_THAT(dump("AUDIT"), ElementsAreArray(expected.audit));
  EXPECT_THAT(temporary_files(), IsEmpty());
  EXPECT_THAT(reports, IsEmpty());
  EXPECT_EQ(outcome(), "0");
}

TEST_P(EveryConversion, SkipsTheFieldsThatEachFileCallsEmpty) {
  const Strings nearly_empty = {"   7", "00  7", "0007"};
  // For each rule, the further values that it does not call empty. zeros(29) + "7" is empty to
  // spaces_or_zeros_4, which judges four characters, but not to spaces_or_zeros_30.
  const std::map<Empty, Strings> also_looked_up = {
      {Empty::spaces_or_zeros_4, {}},
      {Empty::spaces_4, {zeros(30), zeros(29) + "7"}},
      {Empty::spaces_or_zeros_30, {spaces(29) + "7", zeros(29) + "7"}},
      {Empty::spaces_30, {spaces(29) + "7", zeros(30), zeros(29) + "7"}},
      {Empty::never, {"", spaces(29) + "7", zeros(30), zeros(29) + "7"}},
  };
  const auto with_nearly_empty = [&](Empty rule) {
    Strings fields = also_looked_up.at(rule);
    fields.insert(fields.end(), nearly_empty.begin(), nearly_empty.end());
    // The records get their serials in this sorted order, so a rule's shorter list is still in the
    // order of its look-ups.
    std::sort(fields.begin(), fields.end());
    return fields;
  };
  std::map<std::string, Strings> records;
  Strings look_ups;
  std::map<std::string, std::size_t> audit_counts;
  for (const ModuleFile& file : conversion.files) {
    char serial = 'A';
    for (const std::string& field : with_nearly_empty(Empty::never)) {
      records[file.routine].push_back(module_record(file, serial++, {field}));
    }
    load(file.routine, records[file.routine]);
    for (const std::string& field : with_nearly_empty(file.empty)) {
      // A single account given to module_record fills the record's account fields, so each value
      // is looked up once per field.
      look_ups.insert(look_ups.end(), file.accounts.size(), field);
    }
    // Only a record of several fields is written back when nothing in it changed.
    if (file.accounts.size() > 1) {
      // Seven records per file give seven "01" entries, or fourteen when each takes a "99" and a
      // "00".
      audit_counts[capitals(file.routine)] = file.rekey_length > 0 ? 14 : 7;
    }
  }
  watch("Fmvta130");

  convert(*conversion.program);

  EXPECT_EQ(looked_up, look_ups);
  for (const auto& [routine, unchanged] : records) EXPECT_EQ(dump(routine), unchanged) << routine;
  std::map<std::string, std::size_t> counts;
  for (const std::string& record : dump("AUDIT")) ++counts[column(record, 18, 10)];
  EXPECT_EQ(counts, audit_counts);
  EXPECT_THAT(reports, IsEmpty());
}

// The routines scribble on their areas, so the second run shows exactly what a start key sets.
TEST_P(EveryConversion, StartsEachFileInTurnWithItsOwnKeyAndAreas) {
  const auto mark = [](std::size_t area) { return static_cast<char>('A' + area); };
  Strings first_run;
  Strings second_run;
  for (const ModuleFile& file : conversion.files) {
    std::string blank = file.routine + " 00009 0000 000 " + padded(file.start_key, file.length);
    // The second run finds the '#' of the first wherever the start key does not reach. With
    // kEntity as the start key the rest of the area is blanked too. The extra areas are not reset
    // and come back with their letters.
    const char after_key = file.start_key == kEntity ? ' ' : '#';
    std::string kept = file.routine + " 00009 0000 000 " + file.start_key +
                       std::string(file.length - file.start_key.size(), after_key);
    for (std::size_t i = 0; i < file.extra_areas.size(); ++i) {
      blank += "|" + spaces(file.extra_areas[i]);
      kept += "|" + std::string(file.extra_areas[i], mark(i));
    }
    const std::string catalogue_read = "00005 " + padded(file.catalogue_key, 8);
    first_run.insert(first_run.end(), {catalogue_read, blank});
    second_run.insert(second_run.end(), {catalogue_read, kept});

    replace(file.routine.c_str(), [this, &file, mark](Arguments call) {
      // A wrong count leaves the lambda here, before the extra areas from index 3 on are touched.
      ASSERT_EQ(call.size(), 6 + file.extra_areas.size()) << file.routine;
      std::string seen = file.routine + " " + text_at(call[1], 5) + " " +
                         text_at(call[call.size() - 2], 4) + " " + text_at(call.back(), 3) + " " +
                         text_at(call[2], file.length);
      std::fill_n(static_cast<char*>(call[2]), file.length, '#');
      for (std::size_t i = 0; i < file.extra_areas.size(); ++i) {
        seen += "|" + text_at(call[3 + i], file.extra_areas[i]);
        std::fill_n(static_cast<char*>(call[3 + i]), file.extra_areas[i], mark(i));
      }
      calls.push_back(seen);
      answer(call, 9);
    });
  }
  replace("Sldga02", [this](Arguments call) {
    calls.push_back(text_at(call[1], 5) + " " + text_at(call[2], 8));
    answer(call, 4);
  });

  for (Strings expected : {first_run, second_run}) {
    // The closing call on the catalogue still carries the key of the last file.
    expected.push_back("00001 " + padded(conversion.files.back().catalogue_key, 8));
    calls.clear();
    convert(*conversion.program);
    EXPECT_THAT(calls, ElementsAreArray(expected));
  }
  EXPECT_EQ(column(dump("RUNLOG").back(), 262, 20), conversion.name);
}

TEST_P(EveryConversion, Status3OnAReadNextEndsTheFileOrTheRun) {
  for (const ModuleFile& file : conversion.files) {
    load(file.routine, {module_record(file, 'A', {"1101"})});
  }
  for (const ModuleFile& file : conversion.files) {
    SCOPED_TRACE(file.routine);
    reports.clear();
    fail(file.routine, 6, 3);

    convert(*conversion.program);

    // The position in the list plus one: if the second file ends the run, two files were reached
    // and wrote a line.
    const auto files_reached =
        file.next_3_ends_run ? &file - conversion.files.data() + 1 : std::ssize(conversion.files);
    EXPECT_EQ(std::ssize(lines()), files_reached);
    EXPECT_EQ(reports, file.next_3_ends_run ? Strings{capitals(file.routine) + " 6 3"} : Strings{});
  }
}

TEST_P(EveryConversion, AFailedLookUpEndsTheRunAndStoresNoStaleAccount) {
  const ModuleFile& file = conversion.files.front();
  const std::string second = module_record(file, 'B', {"1102"});
  load("Fmvta130", {equivalence("1101", "2201"), equivalence("1102", "2202")});
  load(file.routine, {module_record(file, 'A', {"1101"}), second});
  // The first record uses one look-up per account field, so the next one is the first field of
  // record B. With three fields, the fourth look-up fails.
  fail("Fmvta130", 5, 2, static_cast<int>(file.accounts.size()) + 1);

  convert(*conversion.program);

  // Record A's equivalent must not slip into B, where it would show as "2201" in place of "1102".
  EXPECT_THAT(dump(file.routine), Contains(second));
  EXPECT_THAT(lines(), ElementsAre(file.routine + "|1101|2201|Se realizo el cambio"));
  EXPECT_THAT(reports, ElementsAre("FMVTA130 5 2"));
  EXPECT_EQ(outcome(), conversion.program == FMVTR90
                           ? "1 Conversion interrumpida en Fmvta130, estado 0000002"
                           : "0");
}

}  // namespace
}  // namespace kuva::test
