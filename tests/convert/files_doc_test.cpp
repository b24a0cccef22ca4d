// docs/files.md's tables of the module files, against the files as module_files.hpp writes them out
// (which the conversions are held to), as the host makes them, and as FMVTR90 copies its entries.
#include <regex>
#include <sstream>

#include "before_run/module_files.hpp"
#include "host/suite/file_table.hpp"
#include "tests/convert/conversion_fixture.hpp"

namespace kuva::test {
namespace {

using testing::HasSubstr;
using Row = Strings;

std::string stripped(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  // A cell of nothing but spaces has no first other character, and substr(npos) would throw, so it
  // gives "" at once.
  return begin == std::string_view::npos ? "" : std::string{trimmed(text.substr(begin))};
}

// The backticks go from the whole cell, not only its ends: "`FMVTR102`, `FMVTR103`" becomes
// "FMVTR102, FMVTR103", which split can cut.
std::string plain(std::string_view cell) {
  std::string text = stripped(cell);
  std::erase(text, '`');
  return text;
}

// The rows of the table whose header line begins with `header`, cell by cell, without their
// backticks unless `as_written`.
std::vector<Row> table(std::string_view header, bool as_written = false) {
  const std::string text = read_file(DOCS_FOLDER "/files.md");
  std::vector<Row> rows;
  // The newline in front makes the header match only where a line begins; at + 1 then skips it.
  const std::size_t at = text.find("\n" + std::string{header});
  if (at == std::string::npos) {
    // ASSERT_* works only in functions that return void, so the failure is added by hand and the
    // caller gets no rows.
    ADD_FAILURE() << "docs/files.md has no table " << header;
    return rows;
  }
  std::istringstream lines{text.substr(at + 1)};
  // Without its first bar, "| a | b |" is " a | b |", which gives "a" and "b": getline finds
  // nothing after the last bar, so no empty cell is added.
  const auto cells_of = [as_written](const std::string& line) {
    Row row;
    std::istringstream cells{line.substr(1)};
    for (std::string cell; std::getline(cells, cell, '|');) {
      row.push_back(as_written ? stripped(cell) : plain(cell));
    }
    return row;
  };
  std::string line;
  std::getline(lines, line);
  const std::size_t columns = cells_of(line).size();
  std::getline(lines, line);  // the rule under the header
  while (std::getline(lines, line) && line.starts_with("|")) {
    rows.push_back(cells_of(line));
    // A bar inside a cell would cut it in two and shift the columns after it, so no part of such a
    // table is returned.
    if (rows.back().size() != columns) {
      ADD_FAILURE() << "a row of " << header << " has " << rows.back().size() << " cells";
      return {};
    }
  }
  return rows;
}

Strings split(const std::string& text) {
  Strings parts;
  std::istringstream in{text};
  for (std::string part; std::getline(in, part, ',');) parts.push_back(stripped(part));
  return parts;
}

// Keeps the parts that begin with a digit, since stoul throws on a word: "0, 9, duplicates" gives
// 0 and 9. stoul stops at the first character that is not a digit, so a unit after a number does
// no harm.
std::vector<std::size_t> numbers(const std::string& text) {
  std::vector<std::size_t> values;
  for (const std::string& part : split(text)) {
    if (!part.empty() && is_digit(part[0])) {
      values.push_back(std::stoul(part));
    }
  }
  return values;
}

// "8 zeros, entity, 18 zeros", for the entity of the tests.
std::string start_key(const std::string& text) {
  std::string key;
  for (const std::string& run : split(text)) {
    if (run == "entity") {
      key += kEntity;
      continue;
    }
    // stoul reads the count and stops at the space after it. A run that does not say "zero" is
    // taken as spaces. The example above gives 8 + 4 + 18 = 30 characters, the start key of
    // Oksta63.
    const std::size_t count = std::stoul(run);
    key += run.find("zero") != std::string::npos ? zeros(count) : spaces(count);
  }
  return key;
}

// The table's wording for each value of Empty, matched to the letter. A new value needs its phrase
// here, in `explanations` below and in the document's legend.
const std::map<std::string, Empty> kRules = {{"blank or 0000", Empty::spaces_or_zeros_4},
                                             {"blank", Empty::spaces_4},
                                             {"all blank or all 0", Empty::spaces_or_zeros_30},
                                             {"all blank", Empty::spaces_30},
                                             {"never", Empty::never}};

// "OKSTA08" as the lines show it, "Oksta08".
std::string routine_id(const std::string& name) {
  // module_file compares names exactly, so the capitals after the first have to go.
  std::string id = name;
  for (std::size_t i = 1; i < id.size(); ++i) id[i] = to_lower(id[i]);
  return id;
}

// Throwing on an unknown name lets the callers hold a reference, and fails the test that asked.
const host::KnownFile& known(const std::string& name) {
  const host::KnownFile* file = host::find_known_file(name);
  if (file == nullptr) throw std::out_of_range{name};
  return *file;
}

// The table's own columns: program, file, description, record, key, start key, accounts, passed
// over, conversion.
std::vector<Row> module_files() { return table("| Program | File |"); }

TEST(FilesDoc, EachModuleFileStandsAsItsConversionAndTheHostHaveIt) {
  const std::vector<Row> rows = module_files();
  // FMVTR102 and FMVTR103 convert the same two files, which have one row each, so the 80 entries
  // in conversions() make 78 rows.
  ASSERT_EQ(rows.size(), 79) << "the 78 converted files and the pending entries";

  for (const Conversion& conversion : conversions()) {
    const std::string program = capitals(conversion.name);
    Strings documented;
    Strings converted;
    for (const ModuleFile& file : conversion.files) converted.push_back(capitals(file.routine));
    for (const Row& row : rows) {
      // A row may name several programs, so the cell is split rather than compared. FLDGA07 is
      // left out because FMVTR90 reads it without converting it.
      if (std::ranges::count(split(row[0]), program) == 1 && row[1] != "FLDGA07") {
        documented.push_back(row[1]);
      }
    }
    // Order counts too: the rows of a program stand in the order in which it takes its files.
    ASSERT_EQ(documented, converted) << program;
  }

  for (const Row& row : rows) {
    if (row[1] == "FLDGA07") continue;
    SCOPED_TRACE(row[1]);
    const ModuleFile& file = module_file(routine_id(row[1]));
    const host::KnownFile& host_file = known(row[1]);
    // Only the text before a colon is held to the host's description; without a colon, find gives
    // npos and the whole cell is compared.
    EXPECT_EQ(row[2].substr(0, row[2].find(':')), host_file.description);
    EXPECT_EQ(std::stoul(row[3]), file.length);
    EXPECT_EQ(std::stoul(row[3]), host_file.record_length);

    const Strings key = split(row[4]);
    // The start key counts from byte 0 of the record, the key from the entity. For Oksta63 the
    // length is 30 - 8, so the cell holds 8 and 22.
    EXPECT_EQ(
        numbers(row[4]),
        (std::vector<std::size_t>{file.entity_offset, file.start_key.size() - file.entity_offset}));
    // The host counts positions from 1, the document from 0.
    EXPECT_EQ(numbers(row[4]),
              (std::vector<std::size_t>{host_file.key.position - 1, host_file.key.length}));
    EXPECT_EQ(key.back() == "duplicates", host_file.duplicates == Duplicates::yes);

    EXPECT_EQ(start_key(row[5]), file.start_key);
    EXPECT_EQ(numbers(row[6]), file.accounts);
    ASSERT_TRUE(kRules.contains(row[7])) << row[7];
    EXPECT_EQ(kRules.at(row[7]), file.empty);
    EXPECT_EQ(row[8], file.rekey_length > 0 ? "re-keyed" : "in place");
  }
}

// What kuva-host's listings and sum take from the conversions' tables is what the table says: a
// slip in the list of conversions that they read shows here.
TEST(FilesDoc, EachModuleFileStandsAsTheListingsReadIt) {
  // The library has its own enum for the rules, so the phrases are mapped again, apart from
  // kRules.
  const std::map<std::string, convert::EmptyRule> rules = {
      {"blank or 0000", convert::EmptyRule::blank_or_zero_prefix},
      {"blank", convert::EmptyRule::blank_prefix},
      {"all blank or all 0", convert::EmptyRule::all_blank_or_all_zeros},
      {"all blank", convert::EmptyRule::all_blank},
      {"never", convert::EmptyRule::never}};
  const std::vector<Row> rows = module_files();
  EXPECT_EQ(before_run::converted_files().size(), rows.size() - 1) << "all but the pending entries";
  for (const Row& row : rows) {
    SCOPED_TRACE(row[1]);
    if (row[1] == "FLDGA07") {
      // The pending entries have a record length of their own and must not be listed as a
      // converted file.
      EXPECT_EQ(before_run::find_converted_file(row[1]), nullptr);
      EXPECT_EQ(std::stoul(row[3]), before_run::pending_entries().record_length);
      continue;
    }
    const before_run::ConvertedFile* file = before_run::find_converted_file(row[1]);
    // Has to stop the test here, because the section is reached through this pointer.
    ASSERT_NE(file, nullptr);
    const convert::Section& section = *file->section;
    EXPECT_EQ(file->programs, split(row[0]));
    EXPECT_EQ(std::stoul(row[3]), section.record_length);
    const std::vector<std::size_t> key = numbers(row[4]);
    EXPECT_EQ(key, (std::vector<std::size_t>{section.entity_position, section.key_length()}));
    std::string start(section.start_key_length(), ' ');
    convert::fill_start_key(section, kEntity, start);
    EXPECT_EQ(start_key(row[5]), start);
    EXPECT_EQ(numbers(row[6]), std::vector<std::size_t>(section.account_fields.begin(),
                                                        section.account_fields.end()));
    ASSERT_TRUE(rules.contains(row[7])) << row[7];
    EXPECT_EQ(rules.at(row[7]), section.empty_rule);
    EXPECT_EQ(row[8], section.is_rekeyed() ? "re-keyed" : "in place");
  }
}

// The table is written as code: each program and file in backticks, each start key in its words.
TEST(FilesDoc, EachModuleFileAndItsProgramsAreWrittenAsCode) {
  // regex_match must cover the whole cell, so stray text or a missing backtick fails. The `true`
  // passed to table() keeps the backticks that it otherwise removes.
  const std::regex programs{"`FMVTR[0-9]+`(, `FMVTR[0-9]+`)*"};
  const std::regex file{"`[A-Z]+[0-9]+`"};
  const std::regex start{"(entity|[0-9]+ (zeros?|spaces?))(, (entity|[0-9]+ (zeros?|spaces?)))*"};
  for (const Row& row : table("| Program | File |", true)) {
    SCOPED_TRACE(row[1]);
    EXPECT_TRUE(std::regex_match(row[0], programs)) << row[0];
    EXPECT_TRUE(std::regex_match(row[1], file));
    EXPECT_TRUE(std::regex_match(row[5], start)) << row[5];
  }
}

// Each rule as the legend words it, for the kinds of account that
// EveryConversion.SkipsTheFieldsThatEachFileCallsEmpty passes over or looks up.
TEST(FilesDoc, EachRuleOfTheTableIsExplainedAsTheConversionsKeepIt) {
  const std::map<std::string, std::string> explanations = {
      {"blank or 0000", R"(its first 4 bytes are spaces, or "0000")"},
      {"blank", R"(its first 4 bytes are spaces; one that begins with "0000" is looked up)"},
      {"all blank or all 0",
       R"(all 30 bytes are spaces, or all 30 are "0"; "0000" followed by more is looked up)"},
      {"all blank",
       R"(all 30 bytes are spaces; one that only begins with spaces, or with "0000", is looked up)"},
      {"never", "never: a blank account is looked up too, and converted if it has an equivalence"},
  };
  std::map<std::string, std::string> legend;
  for (const Row& row : table("| Passed over |")) legend[row[0]] = row[1];
  // Equal maps rule out a missing, an extra and a reworded entry. table() has taken the backticks
  // out of the legend, so the texts above have none.
  EXPECT_EQ(legend, explanations);
  for (const auto& [rule, empty] : kRules) EXPECT_TRUE(explanations.contains(rule)) << rule;
}

TEST(FilesDoc, TheFieldsBesideTheAccountsStandWhereTheCreditsConversionKeepsThem) {
  std::map<std::string, Row> fields;
  // Keyed by file and field, so the order of the rows is free. The count is asserted before the
  // lookups because at() throws on a missing key.
  for (const Row& row : table("| File | Field |")) fields[row[0] + " " + row[1]] = row;
  ASSERT_EQ(fields.size(), 3);

  const Row& type = fields.at("OLNSA267 record type");
  EXPECT_EQ(numbers(type[2]), (std::vector<std::size_t>{kRecordTypeOffset, 3}));
  EXPECT_THAT(type[3], HasSubstr(R"(type "002")"));

  const Row& account = fields.at("OLNSA267 account");
  EXPECT_EQ(numbers(account[2]),
            (std::vector<std::size_t>{module_file("Olnsa267").accounts[0], 30}));
  EXPECT_THAT(account[3], HasSubstr(R"("~" for each space)"));

  const Row& name = fields.at("OLNSA556 account's name");
  EXPECT_EQ(numbers(name[2]), (std::vector<std::size_t>{kAccountNameOffset, kAccountNameLength}));
  EXPECT_THAT(name[3],
              HasSubstr(std::to_string(sizeof(ChartAccountRecord::account_name)) + " bytes at " +
                        std::to_string(offsetof(ChartAccountRecord, account_name))));
}

TEST(FilesDoc, TheAuditRecordIsLaidOutAsTheAuditWriterWritesIt) {
  // Offsets and sizes are compared with the struct itself, so a moved or resized field fails here.
  // The rows must follow its order of fields.
  std::vector<std::vector<std::size_t>> fields;
  for (const Row& row : table("| Offset, length | What it holds |"))
    fields.push_back(numbers(row[0]));
  const auto at = [](std::size_t offset, std::size_t length) {
    return std::vector<std::size_t>{offset, length};
  };
  EXPECT_EQ(
      fields,
      (std::vector<std::vector<std::size_t>>{
          at(offsetof(AuditRecord, run_stamp), sizeof(AuditRecord::run_stamp)),
          at(offsetof(AuditRecord, routine_id), sizeof(AuditRecord::routine_id)),
          at(offsetof(AuditRecord, audit_date), sizeof(AuditRecord::audit_date)),
          at(offsetof(AuditRecord, audit_time), sizeof(AuditRecord::audit_time)),
          at(offsetof(AuditRecord, audit_operation), sizeof(AuditRecord::audit_operation)),
          at(offsetof(AuditRecord, audit_sequence), sizeof(AuditRecord::audit_sequence)),
          at(offsetof(AuditRecord, program_id), sizeof(AuditRecord::program_id)),
          at(offsetof(AuditRecord, record_image), sizeof(AuditRecord::record_image)),
          at(offsetof(AuditRecord, packed_identifier_1), sizeof(AuditRecord::packed_identifier_1)),
          at(offsetof(AuditRecord, packed_identifier_2), sizeof(AuditRecord::packed_identifier_2)),
      }));
  // The key, the 3500-byte image and the two 5-byte identifiers add up: 61 + 3500 + 10 = 3571. The
  // audit tests write these numbers out, so a new layout must change them there too.
  EXPECT_EQ(kAuditKeyLength, 61);
  EXPECT_EQ(sizeof(AuditRecord), 3571);
}

// A suite of its own: googletest does not let TEST and TEST_F share a suite name, and this test
// needs the installation.
class PendingEntriesDoc : public ConversionTest {};

TEST_F(PendingEntriesDoc, AJournalRecordIsTheStretchesOfItsEntryThatTheDocsGive) {
  const auto rows = module_files();
  const auto found = std::ranges::find_if(rows, [](const Row& row) { return row[1] == "FLDGA07"; });
  ASSERT_NE(found, rows.end());
  const Row& pending_row = *found;
  const host::KnownFile& pending_file = known("FLDGA07");
  EXPECT_EQ(std::stoul(pending_row[3]), pending_file.record_length);
  EXPECT_EQ(numbers(pending_row[4]),
            (std::vector<std::size_t>{pending_file.key.position - 1, pending_file.key.length}));

  // Letters that differ from their neighbours, so that a stretch taken from elsewhere shows.
  std::string entry(pending_file.record_length, ' ');
  unsigned seed = 7;
  for (char& c : entry) {
    // A fixed seed gives the same entry in each run. The letter is taken from the upper bits,
    // since the low bits of such a generator repeat after a few steps; unsigned overflow wraps by
    // definition.
    seed = seed * 1103515245U + 12345U;
    c = static_cast<char>('A' + (seed >> 16U) % 26);
  }
  entry.replace(0, 4, kEntity);
  load("FLDGA07", {entry});
  // The account in the entry is made of letters, so this equivalence does not match it and the
  // journal keeps the entry's bytes as they are.
  load("Fmvta130", {equivalence("1101", "2201")});
  std::string started;
  intercept("FLDGA07", [&](Arguments call, const auto& proceed) {
    // Copied before proceed(), since the call may change the key area. If no such call comes,
    // `started` stays empty and the comparison below fails.
    if (text_at(call[1], 5) == "00009") started = text_at(call[2], pending_file.key.length);
    proceed();
  });

  convert(FMVTR90);

  EXPECT_EQ(started, start_key(pending_row[5]));
  std::string journal_record;
  std::size_t next = 0;
  for (const Row& stretch : table("| Journal (offset, length) |")) {
    const std::vector<std::size_t> at = numbers(stretch[0]);
    // After a stretch of "0, 4" the next offset has to be 4, so gaps and overlaps both show.
    // Together with the exact match below, this fixes the length of the journal record too.
    EXPECT_EQ(at[0], next) << "the stretches follow each other";
    journal_record += entry.substr(numbers(stretch[1]).front(), at[1]);
    next = at[0] + at[1];
  }
  EXPECT_THAT(dump("FLDGA02"), ElementsAre(journal_record));
  const std::size_t account = numbers(pending_row[6]).front();
  // The table's offset for the entry and Fldga02's own must lead to the same 30 bytes.
  EXPECT_EQ(entry.substr(account, 30),
            journal_record.substr(module_file("Fldga02").accounts[0], 30));
  EXPECT_EQ(dump("FLDGA07"), Strings{entry}) << "the entry stays as it was";
}

}  // namespace
}  // namespace kuva::test
