// The book of the new chart: its listing, its spool files and its text copy.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "host/host.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Btrieve operation codes. A failed call shows up in `reports` as file, operation and status, so a
// refused create of SRVWA01 with status 2 reads "SRVWA01 14 2".
constexpr int kInsert = 2;
constexpr int kUpdate = 3;
constexpr int kGetEqual = 5;
constexpr int kCreate = 14;

// `codes` are the group and the subgroup; `traits`, the nature, currency and auxiliary.
std::string account(std::string_view codes, std::string_view number, std::string_view name = "",
                    std::string_view traits = "1000", std::string_view ordering = "") {
  // Offsets in the 213-byte account record: entity at 0, number at 4, name at 34, three digits
  // each of group and subgroup at 77, nature at 83, currency at 84 and auxiliary at 87. Thus
  // traits "1840101" mean nature 1, currency 840 and auxiliary 101. Tests that need another entity
  // or the parallel accounts (at 91 and 121) overwrite the returned string in place.
  return record_of(
      213, {{0, "0001"}, {4, number}, {34, name}, {77, codes}, {83, traits}, {161, ordering}});
}

// Accounts without group or subgroup, which take one line each.
Strings plain_accounts(int count) {
  Strings accounts;
  // The numbers run from 1000, so 120 accounts end with 1119, the value that several tests look
  // for at the end of a listing. All have four digits up to 9,000 accounts, which keeps text order
  // and numeric order the same.
  for (int i = 0; i < count; ++i) accounts.push_back(account("000000", std::to_string(1000 + i)));
  return accounts;
}

// A packed decimal number without its sign.
int unpacked(std::string_view packed) {
  unsigned value = 0;
  // Two digits lie in each byte, high nibble first, and the loop stops before the last nibble,
  // which holds the sign. The five bytes 00 00 00 02 2F have ten nibbles; nine are read and give
  // 22.
  for (std::size_t nibble = 0; nibble + 1 < packed.size() * 2; ++nibble) {
    const unsigned byte = static_cast<unsigned char>(packed[nibble / 2]);
    value = value * 10 + (nibble % 2 == 0 ? byte >> 4U : byte & 0xFU);
  }
  return static_cast<int>(value);
}

// Works on its own copy of the records. Trailing blanks go but leading ones stay, which the
// expected listings rely on ("   1ACTIVO"). A length past the end is cut off, while an offset past
// the end of a record makes `substr` throw.
Strings cut(Strings records, std::size_t offset, std::size_t length) {
  for (std::string& record : records) record = std::string{trimmed(record.substr(offset, length))};
  return records;
}

// Fixture for the chart's book. A test loads the chart files and sets fields of `common`, calls
// `print()`, then compares what the book left behind: the header file SRVWA01, the link file
// SRVWA03, one line file per report, the text copy under TEXTOS, and the failures collected in
// `reports`.
class Book : public Installation {
 protected:
  // The title goes into the report's header and gives the text copy its name, so the expected
  // names begin with "PLAN" unless a test sets another title.
  Book() { common->option_title = "PLAN"; }

  void print() { FMVTT175A(common.get()); }

  // A line file is named after the report's eight-digit number and the data mode: "00000001.1" is
  // the first report in mode 1, "00000001.2" the first in mode 2.
  static Strings spool_lines(const std::string& name = "00000001.1") {
    return dump(R"(C:\KUVA\SPOOL\)" + name);
  }

  // The first account or code of each body line, and "|" for each page heading.
  static std::string outline() {
    std::string words;
    const Strings lines = spool_lines();
    // A line record starts with its page (6 digits), line (2), sequence (4) and carriage code (2),
    // and its text begins at 14. Code 99 marks the first line of a heading.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool is_heading = lines[i].substr(12, 2) == "99";
      std::string word = "-";
      // The extraction skips leading blanks, so "  11" gives "11". On a blank line it fails before
      // it touches `word`, which then keeps its "-".
      std::istringstream{lines[i].substr(14, 4)} >> word;
      words += (words.empty() ? "" : " ") + (is_heading ? "|" : word);
      // A heading has eight lines. Skipping seven here, with the loop's own step, lands on the
      // first body line below it.
      if (is_heading) i += 7;
    }
    return words;
  }

  // A header's key is the data mode in three digits and the report number in eight. Number zero is
  // the mode's control record, so "00100000000" is the control record of mode 1 and "00100000001"
  // its first report.
  static Strings header_keys() { return cut(dump("SRVWA01"), 0, 11); }

  // The pages and lines that the first report's header counts; nothing if it is not stored.
  static std::optional<std::pair<int, int>> header_totals() {
    for (const std::string& header : dump("SRVWA01")) {
      if (header.starts_with("00100000001")) {
        // The page count is packed in four bytes at 111 and the line count in five bytes at 115.
        return std::pair{unpacked(header.substr(111, 4)), unpacked(header.substr(115, 5))};
      }
    }
    return std::nullopt;
  }

  // Everything under TEXTOS; a folder ends in "/".
  Strings text_files() const {
    const fs::path texts = path_of(R"(C:\KUVA\TEXTOS)");
    Strings names;
    for (const auto& entry : fs::recursive_directory_iterator{texts}) {
      // Names are relative to TEXTOS and use "/", so a copy reads "00000011/PLAN_...".
      names.push_back(entry.path().lexically_relative(texts).string());
      if (entry.is_directory()) names.back() += '/';
    }
    // Directory iteration has no defined order. Sorted, a folder comes before the files in it, and
    // so `back()` in `text_lines()` is a file as soon as the last folder holds one.
    std::ranges::sort(names);
    return names;
  }

  // Reads the last file in sorted order, so a test with several copies sees just one of them. At
  // least one copy must exist. `getline` drops the newline, which leaves 500 characters of each
  // 501-byte line.
  Strings text_lines() const {
    std::istringstream text{read_file(path_of(R"(C:\KUVA\TEXTOS\)" + text_files().back()))};
    Strings lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Answers the first `times` such calls in the record manager's place.
  static void fail(const std::string& file, int operation, int status, int times = 1) {
    // The lambda owns its copy of `times`, hence `mutable`. The countdown stands last in the
    // condition, so calls on other files or with other operations do not use it up. An empty
    // result lets the call go on to the record manager.
    on_btrieve([=](const BtrieveEvent& call) mutable {
      const bool fails = call.file == file && call.operation == operation && times-- > 0;
      return fails ? std::optional{status} : std::nullopt;
    });
  }

  static void change_catalogue(const std::string& label,
                               const std::function<void(CatalogueEntry&, StatusCode&)>& change) {
    // The real lookup runs first, because it fills the entry and the status that `change` then
    // alters. Changes made before `proceed()` would be overwritten by it.
    intercept("SLDGA02", [=](Arguments arguments, const std::function<void()>& proceed) {
      proceed();
      auto& entry = *static_cast<CatalogueEntry*>(arguments[2]);
      if (entry.catalogue_key == label) change(entry, *static_cast<StatusCode*>(arguments[3]));
    });
  }
};

// Compares one whole listing in both outputs. Its accounts cover known and unknown groups,
// subgroups and currencies, both natures, and an account of another entity, which must not appear.
TEST_F(Book, PrintsTheChartColumnForColumn) {
  load("FMVTA19", {padded("0001001ACTIVO", 99), padded("0001012PASIVO", 99)});
  // A subgroup's key does not contain its group: this one record names subgroup 11 both under
  // group 1 and, on the second page, under group 100.
  load("FMVTA24", {padded("00010011DISPONIBLE", 98)});
  load("FLDGA15", {padded("0001840DOLARES", 56)});
  std::string bank =
      account("001011", "110301001", "BANCOS DEL PAIS Y DEL EXTERIOR, VISTA", "1840101");
  // The parallel accounts start at 91 and 121 and are printed with the same dots as the account
  // itself, so "810101" appears as "8101.01".
  bank.replace(91, 6, "810101").replace(121, 4, "8201");
  // Currency 978 has no record in FLDGA15 and is printed as its code. Subgroup 014 and group 100
  // have no record either, and their lines show the code without a name.
  load("FMVTA01",
       {account("001011", "1101", "CAJA"), bank, account("001014", "140101", "CREDITOS", "1978106"),
        account("012000", "2101", "AHORROS", "2000109"),
        account("100011", "9101", "ORDEN", " 000002"),
        account("001011", "1102", "DE OTRA ENTIDAD").replace(0, 4, "0002")});
  // The heading takes the first 44 characters of the company name for its first line and the rest
  // for its second, so the padding puts the office on a line of its own.
  common->company_name = padded("COOPERATIVA VALLE ALTO", 44) + "OFICINA PRINCIPAL";
  common->process_date = "20220305";
  // Mode 2 puts PRACTICAS into the heading and gives the line file the ending ".2".
  common->data_mode = "2";
  common->wide_lines_per_page = "0024";
  print();

  // clang-format off
  const Strings listing = {
"COOPERATIVA VALLE ALTO                                                                                             Fmvtt175a                                      PAGINA.-        1",
"OFICINA PRINCIPAL                                                                                                PRACTICAS                                      FECHA.-   5/03/2022",
"                                                                         NUEVO  PLAN  GENERAL  DE  CUENTAS",
"-----------------------------------------------------------------------------------------------------------------------------------------------------------------------------------",
"                                                                                              LIBRO                                             CUENTAS  PARALELAS",
"          C  U  E  N  T  A                     NOMBRE DE LA CUENTA              SALDO          MONEDA                             AUXILIAR",
"                                                                                                                           CTA. SUB ANALITICA                    CTA. SUB ANALITICA",
"-----------------------------------------------------------------------------------------------------------------------------------------------------------------------------------",
"   1ACTIVO",
"  11DISPONIBLE",
"1101                                CAJA                              DEUDOR   MONEDA NACIONAL",
"1103.01.001                         BANCOS DEL PAIS Y DEL EXTERIOR,   DEUDOR   DOLARES          BANCOS      8101.01                            /8201",
"  14014",
"1401.01                             CREDITOS                          DEUDOR   978              ACTIVO FIJO",
"  12PASIVO",
"",
"2101                                AHORROS                          ACREEDOR  MONEDA NACIONAL",
"    100",
"COOPERATIVA VALLE ALTO                                                                                             Fmvtt175a                                      PAGINA.-        2",
"OFICINA PRINCIPAL                                                                                                PRACTICAS                                      FECHA.-   5/03/2022",
"                                                                         NUEVO  PLAN  GENERAL  DE  CUENTAS",
"-----------------------------------------------------------------------------------------------------------------------------------------------------------------------------------",
"                                                                                              LIBRO                                             CUENTAS  PARALELAS",
"          C  U  E  N  T  A                     NOMBRE DE LA CUENTA              SALDO          MONEDA                             AUXILIAR",
"                                                                                                                           CTA. SUB ANALITICA                    CTA. SUB ANALITICA",
"-----------------------------------------------------------------------------------------------------------------------------------------------------------------------------------",
"  11DISPONIBLE",
"9101                                ORDEN                            ACREEDOR  MONEDA NACIONAL",
  };
  // clang-format on
  const Strings lines = spool_lines("00000001.2");
  // The text starts after the 14 characters of page, line, sequence and carriage code. The text
  // copy has no such prefix, so it is compared from its first column.
  EXPECT_EQ(cut(lines, 14, 300), listing);
  EXPECT_EQ(cut(text_lines(), 0, 500), listing);
  EXPECT_THAT(text_lines(), Each(SizeIs(500)));

  // Page, line, sequence and carriage code.
  const Strings keys = cut(lines, 0, 14);
  EXPECT_THAT(std::span(keys).first(5),
              ElementsAre("00000101000099", "00000102000001", "00000103000002", "00000104000002",
                          "00000105000001"));
  EXPECT_EQ(keys.back(), "00000210000001");
  EXPECT_THAT(reports, IsEmpty());
}

// Every field here fills its columns to the last one, so that a field cut short, or one begun a
// column early or late, shows.
TEST_F(Book, EachFieldFillsItsColumnsToTheLast) {
  // The host's editor fills 32 columns at most; the suite's may fill all 35.
  replace("FLDGR120", [](Arguments arguments) {
    // The brackets sit in the first and the last of the 35 columns, so losing either end of the
    // field loses a bracket.
    const std::string_view account{static_cast<const char*>(arguments[1]), 35};
    put(Area{static_cast<char*>(arguments[2]), 35}, "[" + std::string{account.substr(0, 33)} + "]");
  });
  load("FMVTA19", {padded("0001001ACTIVO CORRIENTE DISPONIBLE, EXIGIBLE Y OTROS", 99)});
  load("FMVTA24", {padded("00010011FONDOS DISPONIBLES EN CAJAS Y BANCOS DEL PAIS", 98)});
  // "DOLARES DE EE.UU" and, below, "COLONES DE COSTA" are both 16 characters long and fill the
  // currency column exactly.
  load("FLDGA15", {padded("0001840DOLARES DE EE.UU", 56)});
  // The first four characters of the first parallel account, and no others, give the "/". The
  // auxiliary's label goes by its own flag, whatever the nature.
  load("FMVTA01",
       {account("001011", "110101", "DEPOSITOS A LA VISTA EN BANCOS NACIONALES", "1840001")
            .replace(91, 4, "   1"),
        account("001011", "110102", "CAJA CHICA", "2000107")
            .replace(91, 1, "1")
            .replace(121, 4, "2101"),
        account("001011", "110103", "CAJA GENERAL").replace(91, 5, "    1"),
        account("001011", "110104", "CAJA DE AHORROS").replace(121, 4, "2102")});
  // The 44-character split falls inside a word here, "VALLE AL" and "TO LIMITADA", which shows
  // that nothing is lost or repeated between the two lines.
  common->company_name =
      "COOPERATIVA DE AHORRO Y CREDITO DEL VALLE ALTO LIMITADA, OFICINA PRINCIPAL DE SAN MIGUEL";
  common->process_date = "20221115";
  common->local_currency_name = "COLONES DE COSTA";
  print();

  const Strings lines = cut(spool_lines(), 14, 300);
  // Eight heading lines, a group, a subgroup and four accounts. The assertion stops the test
  // before the spans below could reach past the end.
  ASSERT_THAT(lines, SizeIs(14));
  // clang-format off
  EXPECT_THAT(std::span(lines).first(2), ElementsAre(
"COOPERATIVA DE AHORRO Y CREDITO DEL VALLE AL                                                                       Fmvtt175a                                      PAGINA.-        1",
"TO LIMITADA, OFICINA PRINCIPAL DE SAN MIGUEL                                                                                                                    FECHA.-  15/11/2022"));
  EXPECT_THAT(std::span(lines).subspan(8), ElementsAre(
"   1ACTIVO CORRIENTE DISPONIBLE, EXIGIBLE Y OTROS",
"  11FONDOS DISPONIBLES EN CAJAS Y BANCOS DEL PAIS",
"[110101                           ] DEPOSITOS A LA VISTA EN BANCOS N  DEUDOR   DOLARES DE EE.UU             [   1                             ]/[                                 ]",
"[110102                           ] CAJA CHICA                       ACREEDOR  COLONES DE COSTA VENTAS      [1                                ]/[2101                             ]",
"[110103                           ] CAJA GENERAL                      DEUDOR   COLONES DE COSTA             [    1                            ] [                                 ]",
"[110104                           ] CAJA DE AHORROS                   DEUDOR   COLONES DE COSTA             [                                 ] [2102                             ]"));
  // clang-format on
}

// The order code is at 137 of the entity's SLDGA03 record. Codes 30, 31 and 39 sort by the
// account's ordering value, so A (4000) comes before B (2000 and 3000, by number) and C (1000);
// code 40 sorts by account number. With the same page limit, the place of the second "|" tells the
// spacing rules apart.
TEST_F(Book, TheListingOrderChoosesKeySpacingAndPageBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"30", "| 4000 2000 3000 1000"},
      {"31", "| 4000 2000 3000 | 1000"},
      {"39", "| 4000 2000 3000 | 1000"},
      {"40", "| 1000 2000 3000 | 4000"},
  };
  for (const auto& [order, expected] : cases) {
    // Each case needs an empty installation, because `outline()` reads the line file of report 1.
    start_afresh();
    load("SLDGA03", {record_of(158, {{0, "0002"}, {137, order}})});
    // This account belongs to entity 0001 while the book is printed for 0002, so a 9000 in the
    // outline would mean that the entity was ignored.
    load("FMVTA01", {account("000000", "9000")});
    for (const auto& [number, ordering] :
         {std::pair{"1000", "C"}, {"2000", "B"}, {"3000", "B"}, {"4000", "A"}}) {
      load("FMVTA01", {account("000000", number, "", "1000", ordering).replace(0, 4, "0002")});
    }
    common->entity_code = "0002";
    common->wide_lines_per_page = "0015";
    print();
    EXPECT_EQ(outline(), expected) << order;
  }
}

// Two accounts take three lines when they share the spacing value and four when they do not. A page
// of 13 lines ends after four, which the third account shows.
TEST_F(Book, TheSpacingValueIsComparedFromItsFirstCharacterToItsLast) {
  // The 30 characters of an ordering value. The cases vary the last character, then the first, so
  // a comparison that leaves out either end gives the wrong page break. Under order 35 the
  // ordering values are equal and the account numbers differ in their 30th character; the page
  // still breaks, so there the number is the spacing value.
  const std::string first = padded("A", 29) + "1";
  const struct {
    const char* order;
    Strings accounts;
    Strings ordering;
    const char* expected;
  } cases[] = {
      {"30", {"2101", "2102"}, {first, first}, "| 2101 2102 2900"},
      {"30", {"2101", "2102"}, {first, padded("A", 29) + "2"}, "| 2101 2102 | 2900"},
      {"30", {"2101", "2102"}, {first, padded("B", 29) + "1"}, "| 2101 2102 | 2900"},
      {"35",
       {padded("2101", 29) + "1", padded("2101", 29) + "2"},
       {first, first},
       "| 2101 2101 | 2900"},
  };
  for (const auto& c : cases) {
    start_afresh();
    load("SLDGA03", {record_of(158, {{0, "0001"}, {137, c.order}})});
    load("FMVTA01", {account("000000", c.accounts[0], "", "1000", c.ordering[0]),
                     account("000000", c.accounts[1], "", "1000", c.ordering[1]),
                     account("000000", "2900", "", "1000", "Z")});
    common->wide_lines_per_page = "0013";
    print();
    EXPECT_EQ(outline(), c.expected) << c.order << " " << c.ordering[1];
  }
}

// The listing's 179 columns fit the narrow paper from a limit of 179 on.
TEST_F(Book, ThePaperThatTheListingFitsGivesThePageLength) {
  // The two papers get very different lengths, 12 lines for the narrow and 99 for the wide, so the
  // outline reveals which was chosen. Twelve lines leave room for three accounts under the
  // heading.
  const std::pair<const char*, const char*> cases[] = {
      {"0179", "| 1000 1001 1002 | 1003 1004"},
      {"0178", "| 1000 1001 1002 1003 1004"},
  };
  for (const auto& [limit, expected] : cases) {
    start_afresh();
    load("FMVTA01", plain_accounts(5));
    common->narrow_width_limit = limit;
    common->narrow_lines_per_page = "0012";
    common->wide_lines_per_page = "0099";
    print();
    EXPECT_EQ(outline(), expected) << limit;
  }
}

TEST_F(Book, AGroupLineThatFillsThePageIsFollowedByAHeadingAtOnce) {
  load("FMVTA01", {account("001011", "1101"), account("002011", "2101")});
  common->wide_lines_per_page = "0016";
  // The first subgroup read answers "not found" (4), which prints the code without a name. The
  // second answers 2, an error that stops the listing. `calls` lives in the lambda, so the count
  // carries over from call to call.
  replace("FMVTA24", [calls = 0](Arguments arguments) mutable {
    *static_cast<StatusCode*>(arguments[3]) = ++calls == 1 ? "0000004" : "0000002";
  });
  print();

  // The second subgroup cannot be read, which ends the book.
  EXPECT_EQ(outline(), "| 1 11 1101 2 |");
  // Two pages and 20 lines in packed form: two headings of eight lines and the four lines between
  // them. The heading without a body is counted too.
  EXPECT_EQ(dump("SRVWA01").at(1).substr(111, 9), "\0\0\0\x2f\0\0\0\x02\x0f"s);
}

// In the reports, 12 is the status for a file that is not found, met while positioning in the
// chart (9) or reading a subgroup (5). Without groups the book just prints the code and goes on to
// account 1102, so nothing is reported.
TEST_F(Book, AFileWithoutAPathIsReportedIfItEndsTheListing) {
  const struct {
    const char* routine;
    const char* printed;
    Strings reported;
  } cases[] = {
      {"FMVTA01", "", {"FMVTA01 9 12"}},
      {"FMVTA24", "| 1101 1", {"FMVTA24 5 12"}},
      {"FMVTA19", "| 1101 1 11 1102", {}},
  };
  for (const auto& c : cases) {
    start_afresh();
    // The first account has no group or subgroup and is printed before either file is needed. That
    // separates a book that stops at once from one that stops at the second account.
    load("FMVTA01", {account("000000", "1101"), account("001011", "1102")});
    restart_host();
    change_catalogue(c.routine, [](CatalogueEntry& entry, StatusCode&) { entry.file_path = ""; });
    print();
    EXPECT_EQ(outline(), c.printed);
    EXPECT_EQ(reports, c.reported);
  }
}

TEST_F(Book, ADamagedChartIsReportedAndNeverPrintedShort) {
  // The book walks the chart by an alternate key, which damage to its index alone could cut short.
  load("FMVTA01", plain_accounts(120));
  restart_host();
  const fs::path chart = path_of(R"(C:\KUVA\CONTABIL\FMVTA01.DAT)");
  // Every damaged chart is made from these bytes, so the damages do not add up.
  const std::string sound = read_file(chart);
  // Copied before the first print, so each round starts without spool files and its book is report
  // 1 again, the one that `outline()` reads.
  fs::copy(root, folder / "sound", fs::copy_options::recursive);
  print();
  const std::string whole = outline();
  // Guards the yardstick: if this listing were itself short, a damaged chart printed equally short
  // would pass.
  ASSERT_THAT(whole, testing::EndsWith(" 1119"));

  // Prints from the sound installation with just the chart's bytes exchanged. Damage may be
  // reported, or it may lie where the book does not notice it, but then the listing must be
  // complete. Returns whether a check has failed, so that the loops stop at the first bad offset.
  const auto damaged = [&](const std::string& bytes) {
    restart_host();
    fs::remove_all(root);
    fs::copy(folder / "sound", root, fs::copy_options::recursive);
    write_file(chart, bytes);
    reports.clear();
    print();
    if (reports.empty()) {
      EXPECT_EQ(outline(), whole);
    }
    return HasFailure();
  };
  // Every third sector, which meets each of a page's eight in turn.
  for (std::size_t offset = 0; offset < sound.size(); offset += std::size_t{3} * 512) {
    SCOPED_TRACE("zeroed at " + std::to_string(offset));
    if (damaged(std::string{sound}.replace(offset, 512, 512, '\0'))) return;
  }
  // A page's last bytes hold a record's end, or the key through which an index reaches a record.
  for (std::size_t offset = 4095; offset < sound.size(); offset += 4096) {
    SCOPED_TRACE("bit flipped at " + std::to_string(offset));
    std::string flipped = sound;
    flipped[offset] = static_cast<char>(flipped[offset] ^ 1);
    if (damaged(flipped)) return;
  }
}

// Group 2 is followed by one "-", its blank line, and not by one for each account. When subgroup
// 11 begins within the same group, the subgroup's line is printed and the group's is not repeated.
TEST_F(Book, AccountsWithoutASubgroupGetOneBlankLine) {
  load("FMVTA24", {padded("00010011DISPONIBLE", 98)});
  load("FMVTA01", {account("001011", "1101"), account("002000", "2101"), account("002000", "2102"),
                   account("002011", "2201")});
  common->wide_lines_per_page = "0020";
  print();
  EXPECT_EQ(outline(), "| 1 11 1101 2 - 2101 2102 | 11 2201");
  // Index 12 follows eight heading lines and the lines "1", "11", "1101" and "2".
  EXPECT_EQ(cut(spool_lines(), 14, 300).at(12), "");
}

TEST_F(Book, APageOfMoreThan99LinesKeepsItsOrder) {
  load("FMVTA01", plain_accounts(120));
  common->wide_lines_per_page = "0099";
  print();
  // One heading of eight lines and 120 accounts, all on one page.
  ASSERT_THAT(spool_lines(), SizeIs(128));
  // The copy is written in sequence, so equal texts show that the line file returns its lines in
  // the order of printing.
  EXPECT_EQ(cut(spool_lines(), 14, 300), cut(text_lines(), 0, 300));
  EXPECT_EQ(spool_lines().back().substr(0, 18), "000001990000011119");
}

TEST_F(Book, StoresItsHeaderAndLinkAndNumbersEachBook) {
  load("FMVTA01", plain_accounts(2));
  common->spool_header_code = "ABCD";
  // A leftover from an earlier program, which the book must have blanked by its end.
  common->report_work_area = "left over";
  print();

  // Packed zero in five bytes with sign nibble F. The `s` suffix keeps the zero bytes, at which a
  // plain literal would end.
  const std::string zero = "\0\0\0\0\x0f"s;
  const Strings headers = dump("SRVWA01");
  // Creating the header file stores the control records of modes 1 and 2 at once, although the
  // book is printed in mode 1.
  ASSERT_THAT(header_keys(), ElementsAre("00100000000", "00100000001", "00200000000"));
  // The control record of mode 1. The packed 1 at 120 is the last number taken, and "001" at 189
  // is the numbering switch that another test sets to "000".
  EXPECT_EQ(headers[0], padded("00100000000", 111) + "\0\0\0\x0f"s + zero + "\0\0\0\0\x1f"s +
                            "\0\0\x0f"s + zero + zero + padded("000", 49) +
                            "00001        00000000");
  // The report's header: 1 page and 10 lines, then the date 2022-03-05 and the time 14:07 packed
  // as 020220305 and 01407. The spool header code "ABCD" stands before the line file's path, and
  // 179 is the width of the listing.
  EXPECT_EQ(headers[1], padded("00100000001PLAN", 111) + "\0\0\0\x1f"s + "\0\0\0\x01\x0f"s +
                            "\x02\x02\x20\x30\x5f\x01\x40\x7f"s + "\0\0\0\x02\x2f"s +
                            "\0\0\0\x01\x1f"s + padded(R"(101ABCDC:\KUVA\SPOOL\00000001.1)", 49) +
                            "15179FMVTT17500000000");
  EXPECT_EQ(common->print_setting.view(), "0002");
  EXPECT_TRUE(is_blank(common->report_work_area));
  EXPECT_EQ(trimmed(common->current_program), "Fmvtt175a");
  EXPECT_EQ(trimmed(dump("RUNLOG").back().substr(262, 20)), "fmvtt175a");

  // An entity without accounts, no text copy, and paper that is just wide enough.
  common->entity_code = "0009";
  common->text_copy_switch = "N";
  common->identifier_1 = "00000033";
  common->narrow_width_limit = "0179";
  print();
  // An entity without accounts still takes a number and gets a header, with zero pages and zero
  // lines.
  EXPECT_EQ(dump("SRVWA01").at(2).substr(111, 9), "\0\0\0\x0f"s + zero);
  EXPECT_THAT(spool_lines("00000002.1"), IsEmpty());
  // Without a text copy the link record is stored all the same, with its key and no path.
  EXPECT_THAT(cut(dump("SRVWA03"), 0, 96),
              ElementsAre(R"(00100000001C:\KUVA\TEXTOS\00000011\PLAN_05_03_2022_14_07_09_25)",
                          "00100000002"));
  // Still the first book's folder and copy; the second book has not even made a folder for
  // 00000033.
  EXPECT_THAT(text_files(), SizeIs(2));
  EXPECT_EQ(common->print_setting.view(), "0001");
  EXPECT_THAT(reports, IsEmpty());
}

// Books 1 and 2 exist when the hook is set, so `tried` holds no inserts from the creation of the
// file.
TEST_F(Book, NumbersFromOneWhileTheSwitchIsZeroAndPassesOverNumbersInUse) {
  print();
  print();
  std::vector<int> tried;
  on_btrieve([&](const BtrieveEvent& call) {
    if (call.file != "SRVWA01.DAT") return std::nullopt;
    const Area record{static_cast<char*>(call.data_buffer), 208};
    // Changes the control record in the caller's buffer just before it is written, so the switch
    // is stored as "000".
    if (call.operation == kUpdate && view(record).starts_with("00100000000")) {
      put(record.subspan(189, 3), "000");
    }
    // The last digit of the eight-digit number is enough, as no number here reaches 10.
    if (call.operation == kInsert) tried.push_back(record[10] - '0');
    return std::nullopt;
  });
  print();  // leaves the switch at "000"
  print();
  // The third book takes 3 as usual and leaves the switch at zero. The fourth then counts from
  // one, finds 1, 2 and 3 in use and settles on 4. The refused inserts are part of the search and
  // are not reported.
  EXPECT_THAT(tried, ElementsAre(3, 1, 2, 3, 4));
  EXPECT_THAT(reports, IsEmpty());
}

// Status 84 is a locked record and 80 a conflict with another user's change. Both pass after a few
// calls, and the book must repeat the step instead of giving up.
TEST_F(Book, ALockOrAConflictOnTheControlRecordIsWaitedOut) {
  fail("SRVWA01.DAT", kGetEqual, 84, 3);
  print();
  fail("SRVWA01.DAT", kUpdate, 80, 2);
  print();
  // The two books have numbers 1 and 2, so the repeated updates did not use up a number.
  EXPECT_THAT(header_keys(),
              ElementsAre("00100000000", "00100000001", "00100000002", "00200000000"));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Book, UsesTheFilesOfAUserWhoCreatedThemFirst) {
  print();
  // EXIST answers "09" as though the files were not there, while the first book has already made
  // them. The second book then meets existing files when it tries to create its own.
  replace("EXIST", [](Arguments arguments) { *static_cast<Text<2>*>(arguments[1]) = "09"; });
  print();
  // Two control records and two reports: the first book's records are still there, so the files
  // were not created anew.
  EXPECT_THAT(header_keys(), SizeIs(4));
  EXPECT_THAT(dump("SRVWA03"), SizeIs(2));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Book, StoresAControlRecordThatTheFilesCreatorHasNotStored) {
  on_btrieve([inserts = 0](const BtrieveEvent& call) mutable {
    // The first insert is the control record of mode 1 and the second that of mode 2, which is
    // thus left out, as the keys below confirm.
    const bool fails = call.file == "SRVWA01.DAT" && call.operation == kInsert && ++inserts == 2;
    return fails ? std::optional{2} : std::nullopt;
  });
  print();
  ASSERT_THAT(header_keys(), ElementsAre("00100000000", "00100000001"));

  reports.clear();
  // A book in mode 2 now finds no control record, stores the missing one and takes number 1.
  common->data_mode = "2";
  print();
  EXPECT_THAT(header_keys(),
              ElementsAre("00100000000", "00100000001", "00200000000", "00200000001"));
  EXPECT_THAT(reports, IsEmpty());

  common->data_mode = "3";
  print();
  // Mode 3 gets no control record of its own: the read (5) finds no key (4), and that is reported.
  EXPECT_THAT(reports, ElementsAre("SRVWA01 5 4"));
}

TEST_F(Book, BooksOfOneHundredthEachGetACopyOfTheirOwn) {
  load("FMVTA01", {account("000000", "1101", "PRIMERA"),
                   account("000000", "1102", "SEGUNDA").replace(0, 4, "0002")});
  // The clock stands at 98 hundredths of the last second of a year. The first book gets .98, the
  // second finds that name taken and moves on to .99, and the third has to carry through seconds,
  // minutes, hours, day, month and year to 01_01_2023_00_00_00_00.
  fix_clock("20221231", "23595998");
  for (const char* entity : {"0001", "0002", "0001"}) {
    common->entity_code = entity;
    print();
  }

  const Strings links = cut(dump("SRVWA03"), 11, 85);
  ASSERT_THAT(links, ElementsAre(R"(C:\KUVA\TEXTOS\00000011\PLAN_31_12_2022_23_59_59_98)",
                                 R"(C:\KUVA\TEXTOS\00000011\PLAN_31_12_2022_23_59_59_99)",
                                 R"(C:\KUVA\TEXTOS\00000011\PLAN_01_01_2023_00_00_00_00)"));
  Strings copies;
  for (const std::string& link : links) copies.push_back(read_file(path_of(link)));
  // Eight heading lines of 501 bytes, newline included, come before the first account, and its
  // name starts at column 36. Each link thus leads to the copy of its own entity's book.
  EXPECT_THAT(cut(copies, 8 * 501 + 36, 32), ElementsAre("PRIMERA", "SEGUNDA", "PRIMERA"));
  // Each book of one load starts again with a heading and page 1.
  EXPECT_THAT(cut(copies, 162, 17), Each("PAGINA.-        1"));
  // Passing over a name that is taken is part of the normal course and must not mark the run as
  // failed.
  EXPECT_FALSE(host::current_host().runtime.failed());
}

TEST_F(Book, WithEveryNameTakenThereIsNoCopyAndNoLinkToAnothers) {
  load("FMVTA01", plain_accounts(1));
  // Each name is taken just before the book opens it.
  on_file_handler([this](FileOperation operation, const FileControlDescription& file) {
    // The file is written before the handler does its own open, which the empty result then lets
    // go ahead. Every name the book tries is therefore in use.
    if (operation == FileOperation::open_output) {
      write_file(path_of({file.name, file.name_length}), "another's");
    }
    return std::nullopt;
  });
  print();
  EXPECT_THAT(text_lines(), ElementsAre("another's"));
  // Just the key is left in the link record. A path here would lead to a file that belongs to
  // someone else.
  EXPECT_THAT(cut(dump("SRVWA03"), 0, 96), ElementsAre("00100000001"));
  EXPECT_THAT(spool_lines(), SizeIs(9));
  // The missing copy marks the run as failed, although the listing itself is in the spool.
  EXPECT_TRUE(host::current_host().runtime.failed());
}

// Four separate processes compete for the control record, so this tests the locking between
// processes and not just within one host.
TEST_F(Book, FourAtOnceGetFourConsecutiveNumbers) {
  load("FMVTA01", plain_accounts(70));
  restart_host();
  const std::string book =
      command_line({"call", root, "FMVTT175A", "entity_code=0001", "identifier_1=1"});
  // The shell's `wait` does not pass on the exit status of the background jobs. A job that fails
  // therefore writes "failed" to the error output, where the loop below finds a line it does not
  // accept.
  const CommandResult result =
      shell("for i in 1 2 3 4; do (" + book + " || echo failed >&2) & done; wait");
  // On a loaded machine a book may wait more than a second for another's lock, and say so.
  std::istringstream err{result.err};
  for (std::string line; std::getline(err, line);) {
    EXPECT_THAT(line, testing::StartsWith("kuva-host: waiting for the lock in "));
  }
  EXPECT_THAT(cut(dump("SRVWA03"), 0, 11),
              ElementsAre("00100000001", "00100000002", "00100000003", "00100000004"));
  for (const char* name : {"00000001.1", "00000002.1", "00000003.1", "00000004.1"}) {
    // 70 accounts and two headings of eight lines.
    EXPECT_THAT(spool_lines(name), SizeIs(86)) << name;
  }
  // One folder and four copies, so no two books shared a name.
  EXPECT_THAT(text_files(), SizeIs(5));
}

TEST_F(Book, ASpoolFailureIsReportedAndTheTextCopyIsStillWritten) {
  struct Case {
    const char* file;
    int operation;
    Strings reported;  // before the first line, which finds its file closed and is the last tried
  };
  // After a failed create the book still tries to open the file and finds none, hence the second
  // report with operation 0 (open) and status 12.
  const Case cases[] = {
      {"SRVWA01.DAT", kCreate, {"SRVWA01 14 2", "SRVWA01 0 12"}},
      {"SRVWA01.DAT", kUpdate, {"SRVWA01 3 2"}},
      {"SRVWA03.DAT", kInsert, {"SRVWA03 2 2"}},
      {"00000001.1", kCreate, {"SRVWA02 14 2", "SRVWA02 0 12"}},
  };
  // Bound by value, because the loop adds a report to `reported` while `cases` is constant.
  for (auto [file, operation, reported] : cases) {
    start_afresh();
    load("FMVTA01", plain_accounts(1));
    fail(file, operation, 2);
    print();
    // An insert (2) into a line file that is not open (3). It is reported once, so the book stops
    // writing to the spool after it.
    reported.emplace_back("SRVWA02 2 3");
    EXPECT_EQ(reports, reported);
    EXPECT_THAT(text_lines(), SizeIs(9));
    EXPECT_EQ(common->print_setting.view(), "0001");
  }
}

// A header that counted the lines tried would promise a whole book that the line file lacks.
TEST_F(Book, TheHeaderCountsTheLinesStoredUpToTheFirstThatTheLineFileRefuses) {
  load("FMVTA01", plain_accounts(120));
  on_btrieve([inserts = 0](const BtrieveEvent& call) mutable {
    // Just the 70th insert fails. A book that went on trying would store later lines after the
    // gap, and the count of 69 below would not hold.
    const bool fails = call.file == "00000001.1" && call.operation == kInsert && ++inserts == 70;
    return fails ? std::optional{2} : std::nullopt;
  });
  print();
  EXPECT_THAT(reports, ElementsAre("SRVWA02 2 2"));
  const Strings lines = spool_lines();
  ASSERT_THAT(lines, SizeIs(69));
  EXPECT_EQ(lines.back().substr(0, 8), "00000210");
  EXPECT_EQ(header_totals(), (std::pair{2, 69}));
  // The copy does not depend on the spool and is complete: 120 accounts and three headings.
  EXPECT_THAT(text_lines(), SizeIs(144));
}

// As kuva-host runs it: the line file's last bundle is committed before the header that counts it.
TEST_F(Book, AKillBeforeAnyCommitLeavesNoHeaderThatPromisesLinesNotStored) {
  load("FMVTA01", plain_accounts(400));
  restart_host();
  fs::copy(root, folder / "before", fs::copy_options::recursive);
  // Each round starts from the same installation and dies at a different commit. The call is
  // qualified because the lambda has the name of the inherited method and hides it.
  const auto killed_before_commit = [&](int commit) {
    restart_host();
    fs::remove_all(root);
    fs::copy(folder / "before", root, fs::copy_options::recursive);
    return Installation::killed_before_commit(commit, [this] { print(); });
  };

  int commit = 1;
  // The loop ends with the first commit number that the book does not reach, so the number of
  // commits need not be known here. That last round runs to its end and supplies the totals
  // checked after the loop.
  for (; killed_before_commit(commit); ++commit) {
    SCOPED_TRACE("killed before commit " + std::to_string(commit));
    restart_host();
    const auto totals = header_totals();
    // A kill can come before the line file is made: the header must then count no line.
    const bool has_lines = fs::exists(path_of(R"(C:\KUVA\SPOOL\00000001.1)"));
    const auto lines = has_lines ? static_cast<int>(spool_lines().size()) : 0;
    if (totals) {
      // A header may be missing, count zero or count exactly the lines in the file. Any other
      // count would describe a listing that the line file does not hold.
      EXPECT_THAT(totals->second, testing::AnyOf(0, lines));
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(commit, 2) << "never killed between two commits";

  restart_host();
  // 400 accounts and eight headings of eight lines give 464.
  EXPECT_EQ(header_totals(), (std::pair{8, 464}));
}

// A copy under its name is the whole book: one cut short keeps no name, and leaves nothing aside.
TEST_F(Book, ACopyThatIsNotWholeIsNotKept) {
  load("FMVTA01", plain_accounts(120));
  restart_host();
  const std::string copy = "00000011/PLAN_05_03_2022_14_07_09_25";
  const fs::path path = path_of(R"(C:\KUVA\TEXTOS\)" + copy);

  // One write fails, once: the copy stops there, and its lines after the hole are not written.
  int writes = 0;
  // The hook runs before each write and returns an error number, or 0 to let the write go on. The
  // 100th write falls in the middle of the 144 lines.
  host::current_host().file_handler.before_write = [&](const fs::path&) {
    return ++writes == 100 ? EIO : 0;
  };
  print();
  // The count stays at 100, so no write was tried after the refused one.
  EXPECT_EQ(writes, 100);
  EXPECT_THAT(text_files(), ElementsAre("00000011/"));
  EXPECT_TRUE(host::current_host().file_handler.last_text_file().empty());
  EXPECT_TRUE(host::current_host().runtime.failed());
  EXPECT_THAT(spool_lines(), SizeIs(144));
  // `reports` stays empty because the record files are intact; the lost copy shows in the failed
  // run instead.
  EXPECT_THAT(reports, IsEmpty());

  // A book whose run unit ends half way, as after a failed commit: its program is cancelled.
  restart_host();
  // Runs in a child process, since `abort_run` ends the run unit with exit status 1 and would take
  // the test program with it.
  const int status = in_child([&](host::Host& host) {
    host.file_handler.before_write = [&host, count = 0](const fs::path&) mutable {
      if (++count == 100) host.runtime.abort_run("stopped");
      return 0;
    };
    print();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  restart_host();
  // The unfinished copy is gone as well: the folder would otherwise list it, whatever its name.
  EXPECT_THAT(text_files(), ElementsAre("00000011/"));

  // The next book's copy is whole, and under the name that its link gives.
  print();
  EXPECT_THAT(text_files(), ElementsAre("00000011/", copy));
  EXPECT_THAT(text_lines(), SizeIs(144));
  EXPECT_EQ(host::current_host().file_handler.last_text_file(), path);
}

// A refusal of the disk that waits in the buffer shows only when the copy is closed. Here the copy
// of 4,500 bytes may not grow past 4,096 from its close to the end of the book, whose other files
// are written after.
TEST_F(Book, ACopyThatCannotBeWrittenAtItsCloseIsNotKept) {
  load("FMVTA01", plain_accounts(1));
  restart_host();
  const fs::path err = folder / "err";
  const int status = in_child([&](host::Host& host) {
    // The child's error output goes to a file, so that the parent can compare the message after
    // the child has ended.
    ASSERT_NE(std::freopen(err.c_str(), "w", stderr), nullptr);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit unlimited = limit;
    limit.rlim_cur = 4096;
    // Writing past the file size limit raises SIGXFSZ, which by default kills the process.
    // Ignored, the write returns EFBIG, the "File too large" in the message below.
    std::signal(SIGXFSZ, SIG_IGN);
    host.file_handler.hook = [&](FileOperation operation, const FileControlDescription& control) {
      // The spool files are indexed, so this picks the close of the text copy. The limit is set at
      // that moment and not earlier, so that the writes before it succeed.
      if (operation == FileOperation::close && control.organisation != FileOrganisation::indexed) {
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      return std::optional<FileStatus>{};
    };
    print();
    // Lifted before `finish()`, so that the limit does not affect what the host still does at its
    // end.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const bool is_told = host.runtime.failed() && host.file_handler.last_text_file().empty();
    host.finish();
    // Leaves the child at once, without returning to the test framework. Codes 3 and 4 differ from
    // an ordinary end or failure, and so the parent knows that the check itself was reached.
    _exit(is_told ? 3 : 4);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(
      read_file(err),
      "kuva-host: " + path_of(R"(C:\KUVA\TEXTOS\00000011\PLAN_05_03_2022_14_07_09_25)").string() +
          ": File too large, so the file was not kept\n");
  restart_host();
  EXPECT_THAT(text_files(), ElementsAre("00000011/"));
  EXPECT_THAT(spool_lines(), SizeIs(9));
}

// As the copy of a book of an earlier build, which takes its name at once.
TEST_F(Book, ACopyNeverReplacesAFileThatTookItsNameMeanwhile) {
  load("FMVTA01", plain_accounts(1));
  // The hook receives the name that the copy will bear. It takes that name at the first write,
  // after the book found it free and before the copy is closed.
  host::current_host().file_handler.before_write = [is_first = true](const fs::path& path) mutable {
    if (std::exchange(is_first, false)) write_file(path, "another's");
    return 0;
  };
  print();
  EXPECT_THAT(text_files(), ElementsAre("00000011/", "00000011/PLAN_05_03_2022_14_07_09_25"));
  // The other file keeps its contents, and the book gives up its copy instead of replacing it.
  EXPECT_THAT(text_lines(), ElementsAre("another's"));
  EXPECT_TRUE(host::current_host().file_handler.last_text_file().empty());
  EXPECT_TRUE(host::current_host().runtime.failed());
}

// Each length is one more than the record area holds: 208, 318 and 96 bytes. The open (0) is
// refused with status 22, a buffer that is too short, before a longer record could be read into
// the area.
TEST_F(Book, ARecordLengthBeyondTheRecordAreaEndsTheSetUp) {
  const std::pair<std::string, const char*> cases[] = {
      {"SRVWA01", "0209"}, {"SRVWA02", "0319"}, {"SRVWA03", "0097"}};
  for (const auto& [label, length] : cases) {
    start_afresh();
    change_catalogue(label, [too_long = length](CatalogueEntry& entry, StatusCode& /*status*/) {
      entry.record_length = too_long;
    });
    print();
    EXPECT_THAT(reports, ElementsAre(label + " 0 22"));
    EXPECT_FALSE(fs::exists(path_of(R"(C:\KUVA\SPOOL\00000001.1)")));
  }
}

TEST_F(Book, UsesASpoolFileThatOnlyTheDictionaryKnows) {
  load("FMVTA01", plain_accounts(1));
  // The catalogue answers "not found" for the header file, yet the book still spools its nine
  // lines and reports nothing.
  change_catalogue("SRVWA01",
                   [](CatalogueEntry& /*entry*/, StatusCode& status) { status = "0000004"; });
  print();
  EXPECT_THAT(spool_lines(), SizeIs(9));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Book, AHeaderFileOfAnotherNameTakesANumberButStoresNoReport) {
  change_catalogue("SRVWA01", [](CatalogueEntry& entry, StatusCode& /*status*/) {
    entry.file_path = R"(C:\KUVA\SPOOL\OTRO.DAT)";
  });
  print();
  ASSERT_THAT(header_keys(), ElementsAre("00100000000", "00200000000"));
  // The packed 1 in the control record shows that the number was taken, although no header with
  // that number follows.
  EXPECT_EQ(dump("SRVWA01")[0].substr(120, 5), "\0\0\0\0\x1f"s);
}

TEST_F(Book, NamesTheTextCopyAfterTheTitleAndKeepsItInItsFolder) {
  struct Case {
    std::string identifier;
    std::string title;
    std::string folder;
    std::string file;
  };
  // 5 March 2022, 14:07:09 and 25 hundredths: the installation's default clock.
  const std::string stamp = "_05_03_2022_14_07_09_25";
  const std::string filler(42, 'X');
  // Path characters, dots, tabs and single spaces mostly become "_", so neither title nor
  // identifier can lead out of the folder. Past the 42nd character dots and spaces stay, but
  // slashes, colons and line feeds are still replaced. Identifier "12" leaves six blanks in the
  // path, and the stamp goes over the first of them: the file is named "12" and the stamp, beside
  // the folder and not in it.
  const Case cases[] = {
      {"00000011", "LIBRO DEL PLAN A 2.0", "00000011/", "00000011/LIBRO_DEL_PLAN A_2_0" + stamp},
      {"00000011", "", "00000011/", "00000011/" + stamp},
      {"00000011", "..\\..\\A:B\tC", "00000011/", "00000011/______A_B_C" + stamp},
      {"00000011", filler + "/../..\\:\nYY ZZ.1234MORE", "00000011/",
       "00000011/" + filler + "_.._..___YY ZZ.1234" + stamp},
      {"..\\../:\n", "PLAN", "________/", "________/PLAN" + stamp},
      {"1234567", "PLAN", "1234567_/", "1234567_/PLAN" + stamp},
      {"12", "PLAN", "12/", "12" + stamp},
      {"00000011", "PLAN  A DE CUENTAS", "00000011/", "00000011/PLAN  A_DE_CUENTAS" + stamp},
      // The stamp and its three spaces go over the first three spaces, and the rest stays.
      {"00000011", "PLAN   A 2022 DEL EJERCICIO ANUAL", "00000011/",
       "00000011/PLAN" + stamp + "   UAL"},
      // The cleaning ends with the title's 42nd character.
      {"00000011", filler.substr(1) + "..X", "00000011/",
       "00000011/" + filler.substr(1) + "_.X" + stamp},
  };
  for (const Case& one : cases) {
    start_afresh();
    // With a blank drive the copies are still expected under C:, where `text_files()` looks.
    common->data_drive = " ";
    common->identifier_1 = one.identifier;
    common->option_title = one.title;
    print();
    EXPECT_THAT(text_files(), ElementsAre(one.folder, one.file));
  }
}

// The link has room for the name up to the title's 61st character, and not for the stamp.
TEST_F(Book, TheLinkHoldsTheCopysNameUpToTheTitlesLastCharacter) {
  // The link's path field has 85 characters. "C:\KUVA\TEXTOS\00000011\" takes 24 and leaves 61,
  // which end with "SUR". Spaces turn into "_" up to the 42nd character, the end of the second
  // "DE", and stay as they are from there on.
  common->option_title = "LIBRO DEL NUEVO PLAN GENERAL DE CUENTAS DE LA COOPERATIVA SUR 2022";
  print();
  EXPECT_THAT(
      cut(dump("SRVWA03"), 11, 85),
      ElementsAre(
          R"(C:\KUVA\TEXTOS\00000011\LIBRO_DEL_NUEVO_PLAN_GENERAL_DE_CUENTAS_DE LA COOPERATIVA SUR)"));
}

}  // namespace
}  // namespace kuva::test
