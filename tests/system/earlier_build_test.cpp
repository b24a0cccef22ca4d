// docs/files.md's table of what an earlier build does once this build has made or written its
// files, held row by row to those builds themselves: each is built once from this repository's
// history, and runs the row's case on files of this build.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "host/host.hpp"
#include "host/storage/keyed_file.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kCommits[] = {"344284b", "865c2bd", "a2dcb6c"};
constexpr std::size_t kBuilds = std::size(kCommits);

// What one earlier build prints and does in a row's case. A line is a whole line of its standard
// output or error, with ROOT for the installation's folder, and comes exactly as often as given.
struct Outcome {
  Strings lines = {};      // in this order, and each in the row's cell in the same order
  Strings also = {};       // lines that the cell gives only in words, or in another row
  Strings absent = {};     // no line begins so
  std::string out = {};    // if not empty, all of the standard output
  bool unchanged = false;  // no file changes, the run log included
  std::string check = {};  // a command that must then succeed
};

enum class Kind {
  commands,     // each exits with the row's status
  under_way,    // its one command waits at its first write while this build gives FMVTA130 its form
  own_program,  // a caller of the earlier library, which has no status of the table's
};

struct Case {
  const char* runs;  // the row's first cell begins so
  Kind kind;
  std::string setup;  // a shell command, with $old, $new, $root and $in
  Strings commands;   // of the earlier build; also with $build, its folder, and $caller
  std::array<std::optional<Outcome>, kBuilds> outcomes;  // in the order of kCommits; none: not run
  Strings untried;  // lines of the cell that no case here prints
};

std::array<std::optional<Outcome>, kBuilds> for_each_build(const Outcome& outcome) {
  return {outcome, outcome, outcome};
}

const std::string kEarlierInstallation =
    "$old init $root >/dev/null && $old load $root FMVTA130 $in/equivalences && "
    "$old load $root FLDGA21 $in/cash";
constexpr const char* kIoError = ", status 2: I/O error or damaged file";

std::vector<Case> cases() {
  const std::string fldga21_layout =
      "kuva-host: ROOT/C/KUVA/DATOS/FLDGA21.DAT: no such table: layout";
  const std::string fldga21_read = "SLDGR31: FLDGA21, operation 9"s + kIoError;
  const std::string catalogue_layout =
      "kuva-host: ROOT/C/KUVA/SISTEMAS/SLDGA02.DAT: no such table: layout";
  const std::string no_catalogue =
      "kuva-host: cannot read the catalogue: status 2 (I/O error or damaged file)";
  const std::string fmvta130_layout =
      "kuva-host: ROOT/C/KUVA/CONTABIL/FMVTA130.DAT: no such table: layout";
  const std::string cash_kept = "$new dump $root FLDGA21 | cmp -s - $in/cash";
  const std::string caller_line = "0001escrito desde afuera.\n";

  return {
      {"`dump` or `load` of such a file",
       Kind::commands,
       kEarlierInstallation + " && $new load $root FLDGA21 $in/cash-0002",
       {"$old dump $root FLDGA21", "$old load $root FLDGA21 $in/cash-0003"},
       for_each_build(
           {.lines = {fldga21_layout,
                      "kuva-host: cannot read FLDGA21: status 2 (I/O error or damaged file)",
                      fldga21_layout,
                      "kuva-host: FLDGA21 refused record 1: status 2 (I/O error or damaged "
                      "file)"}}),
       {}},
      {"`call`, or `dump` of an `FMVTA` file, on an installation that this build's `init` made",
       Kind::commands,
       "$new init $root && $new load $root FMVTA130 $in/equivalences && "
       "$new load $root FLDGA21 $in/cash",
       {"$old call $root FMVTR90 entity_code=0001", "$old dump $root FMVTA130"},
       {Outcome{.lines = {catalogue_layout, catalogue_layout, no_catalogue},
                .also = {fldga21_layout, fldga21_read},
                .check = cash_kept},
        Outcome{.lines = {catalogue_layout, no_catalogue, catalogue_layout, no_catalogue},
                .unchanged = true},
        Outcome{.lines = {catalogue_layout, no_catalogue, catalogue_layout, no_catalogue},
                .unchanged = true}},
       {"SLDGR31: SLDGA02, operation 5"s + kIoError}},
      {"`call` with the work file that this build made",
       Kind::commands,
       kEarlierInstallation + " && $new call $root FMVTR90 entity_code=0001 >/dev/null",
       {"$old call $root FMVTR90 entity_code=0001"},
       for_each_build({.lines = {R"(kuva-host: work file C:\KUVA\TEMPORAL.DAT: that is not a work )"
                                 "file, and it is left as it is"},
                       .unchanged = true}),
       {}},
      {"`call` once this build has written `FMVTA130`",
       Kind::commands,
       kEarlierInstallation + " && rm -f $root/C/KUVA/CONTABIL/FMVTA130.DAT* && "
                              "$new load $root FMVTA130 $in/equivalences",
       {"$old call $root FMVTR90 entity_code=0001"},
       {Outcome{.lines = {fmvta130_layout, "SLDGR31: Fmvta130, operation 0"s + kIoError,
                          "SLDGR31: FMVTA130, operation 5"s + kIoError,
                          "kuva-host: Conversion interrumpida en Fmvta130, estado 0000002"},
                .check = cash_kept},
        Outcome{.lines = {fmvta130_layout,
                          "kuva-host: cannot read FMVTA130: status 2 (I/O error or damaged file)"},
                .unchanged = true},
        Outcome{.lines = {fmvta130_layout,
                          "kuva-host: cannot read FMVTA130: status 2 (I/O error or damaged file)"},
                .unchanged = true}},
       {}},
      {"`call` that comes to a module file of this build's form",
       Kind::commands,
       kEarlierInstallation +
           " && $old load $root FLDGA02 $in/journal && $new load $root FLDGA21 $in/cash-0002",
       {"$old call $root FMVTR90 entity_code=0001"},
       [&] {
         Outcome outcome{
             .lines = {fldga21_layout, fldga21_read,
                       "kuva-host: Conversion interrumpida en Fldga21, estado 0000002"},
             .also = {R"(Not found, so passed over: FLDGA07 (C:\KUVA\DATOS\FLDGA07.DAT))"},
             .check = "$new dump $root FLDGA02 | cmp -s - $in/journal.converted"};
         auto outcomes = for_each_build(outcome);
         outcomes[0]->also.clear();
         outcomes[0]->absent = {"Not found"};
         return outcomes;
       }(),
       {}},
      {"`call` once this build has written the audit trail",
       Kind::commands,
       kEarlierInstallation + " && $old load $root FBGTA05 $in/budget && "
                              "$new call $root FMVTR91 entity_code=0001 >/dev/null",
       {R"($old call $root FMVTR90 entity_code=0001 --work-file 'C:\KUVA\W0001')"},
       // One record is re-keyed: two images.
       for_each_build({.lines = {"kuva-host: ROOT/C/KUVA/SISTEMAS/AUDIT.DAT: no such table: layout",
                                 "SLDGR31: INTEGRA1, operation 0"s + kIoError,
                                 "SLDGR31: INTEGRA1, operation 0"s + kIoError},
                       .check = "$new dump $root FLDGA21 | cmp -s - $in/cash.converted"}),
       {}},
      {"a run under way when this build gives one of its files this build's form",
       Kind::under_way,
       "$old init $root >/dev/null && $old load $root FMVTA130 $in/equivalences && "
       "$old load $root FBGTA05 $in/budget",
       {"$old call $root FMVTR91 entity_code=0001"},
       // 344284b opens no file before its first write.
       [&] {
         auto outcomes = for_each_build(
             {.lines = {"kuva-host: ROOT/C/KUVA/CONTABIL/FMVTA130.DAT: no such table: records",
                        "SLDGR31: Fmvta130, operation 5"s + kIoError,
                        "SLDGR31: FMVTA130, operation 5"s + kIoError}});
         outcomes[0].reset();
         return outcomes;
       }(),
       {"kuva-host: ROOT/C/KUVA/DATOS/FBGTA05.DAT: no such table: records",
        "SLDGR31: FBGTA05, operation 3"s + kIoError, "SLDGR31: INTEGRA1, operation 2"s + kIoError}},
      {"a program that calls that build's library",
       Kind::own_program,
       "$old init $root >/dev/null",
       {R"(KUVA_ROOT=$root $caller $build/libkuva-host.so $build/libmirovant-00.so )"
        R"("$new load $root FMVTA900 $in/other-fmvta900")"},
       // Stored and read back; then update, read, update, delete and store.
       for_each_build({.lines = {"SLDGR31: FMVTA900, operation 3"s + kIoError,
                                 "SLDGR31: FMVTA900, operation 4, status 8: no current record"},
                       .also = {"SLDGR31: FMVTA900, operation 5"s + kIoError,
                                "SLDGR31: FMVTA900, operation 3, status 8: no current record",
                                "SLDGR31: FMVTA900, operation 2"s + kIoError},
                       .out = "0000000 " + caller_line + "0000000 " + caller_line + "0000002 " +
                              caller_line + "0000002 " + caller_line + "0000008 " + caller_line +
                              "0000008 " + caller_line + "0000002 " + caller_line}),
       {}},
  };
}

// The table's rows, cell by cell, as written.
std::vector<Strings> table() {
  const std::string text = read_file(DOCS_FOLDER "/files.md");
  const std::size_t at = text.find("\n| What the earlier build runs |");
  std::vector<Strings> rows;
  if (at == std::string::npos) {
    ADD_FAILURE() << "docs/files.md has no table of what an earlier build does";
    return rows;
  }
  std::istringstream lines{text.substr(at + 1)};
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // the rule under the header
  while (std::getline(lines, line) && line.starts_with("| ")) {
    Strings cells;
    std::istringstream parts{line.substr(1)};
    for (std::string cell; std::getline(parts, cell, '|');) {
      const std::size_t begin = std::min(cell.find_first_not_of(' '), cell.size());
      cells.emplace_back(trimmed(std::string_view{cell}.substr(begin)));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The row of a case: what runs, what it prints, and its exit status.
std::optional<Strings> row_of(const Case& one) {
  for (const Strings& row : table()) {
    if (row.size() == 3 && row[0].starts_with(one.runs)) return row;
  }
  return std::nullopt;
}

// The lines that a cell quotes.
Strings quoted_lines(const std::string& cell) {
  const std::regex quote{"`([^`]+)`"};
  Strings lines;
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), quote);
       it != std::sregex_iterator(); ++it) {
    const std::string text = (*it)[1];
    if (text.starts_with("kuva-host: ") || text.starts_with("SLDGR31: ")) lines.push_back(text);
  }
  return lines;
}

std::size_t count_of(const Strings& lines, const std::string& line) {
  return static_cast<std::size_t>(std::ranges::count(lines, line));
}

TEST(EarlierCommitTable, EachRowIsACaseAndQuotesOnlyWhatTheBuildsPrint) {
  const std::vector<Case> all = cases();
  const std::vector<Strings> rows = table();
  EXPECT_EQ(rows.size(), all.size()) << "a row of the table is no case of the test";
  for (const Case& one : all) {
    SCOPED_TRACE(one.runs);
    const auto row = row_of(one);
    ASSERT_TRUE(row) << "no row of the table begins so";
    const Strings quoted = quoted_lines((*row)[1]);
    Strings printed = one.untried;
    for (const auto& outcome : one.outcomes) {
      if (!outcome) continue;
      auto last = quoted.begin();
      for (const std::string& line : outcome->lines) {
        printed.push_back(line);
        const auto at = std::ranges::find(quoted, line);
        EXPECT_NE(at, quoted.end()) << "the row does not quote " << line;
        if (at == quoted.end() || count_of(printed, line) > 1) continue;
        EXPECT_GE(at, last) << "the row quotes " << line << " before a line that comes before it";
        last = at;
      }
    }
    for (const std::string& line : quoted) {
      EXPECT_GT(count_of(printed, line), 0) << "no earlier build prints " << line;
    }
  }
}

class EarlierCommit : public Installation, public testing::WithParamInterface<std::size_t> {
 protected:
  // Makes the case's installation at `at` with `build`, the earlier build's folder, runs its
  // commands there, and holds what they do to the row and to the outcome.
  void try_case(const Case& one, const Outcome& outcome, const fs::path& build, const fs::path& at);

  fs::path inputs() const { return folder / "in"; }

  // Records with written-out fields; the converted ones as the equivalences give them.
  void write_inputs() const {
    fs::create_directories(inputs());
    const auto cash = [](std::string_view entity, std::string_view account, std::string_view sum) {
      return record_of(54, {{0, entity}, {4, account}, {34, sum}});
    };
    const auto journal = [](std::string_view account) {
      return record_of(
          404,
          {{0, "0001"}, {4, std::string(23, '0')}, {28, "000000"}, {34, account}, {64, "00000"}});
    };
    const auto budget_item = [](std::string_view code) {
      return record_of(84, {{0, "0001"}, {4, code}, {34, "110101"}});
    };
    write_file(inputs() / "equivalences",
               record_of(84, {{0, "0001"}, {4, "110101"}, {34, "210101"}}) +
                   record_of(84, {{0, "0001"}, {4, "110102"}, {34, "111102"}}));
    write_file(inputs() / "cash", cash("0001", "110102", "00000000000000001500") +
                                      cash("0001", "190901", "00000000000000000250"));
    write_file(inputs() / "cash.converted", cash("0001", "111102", "00000000000000001500") +
                                                cash("0001", "190901", "00000000000000000250"));
    write_file(inputs() / "cash-0002", cash("0002", "110102", "00000000000000000700"));
    write_file(inputs() / "cash-0003", cash("0003", "110102", "00000000000000000900"));
    write_file(inputs() / "journal", journal("110102"));
    write_file(inputs() / "journal.converted", journal("111102"));
    write_file(inputs() / "budget", budget_item("P1") + budget_item("P2"));
    write_file(inputs() / "other-fmvta900", padded("0002de esta version", 25));
  }

  std::string names(const fs::path& build, const fs::path& at) const {
    return "old='" + (build / "kuva-host").string() + "' new='" KUVA_HOST "' build='" +
           build.string() + "' caller='" FOREIGN_CALLER "' root='" + at.string() + "' in='" +
           inputs().string() + "'; ";
  }

  static std::map<std::string, std::string> files_under(const fs::path& at) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(at)) {
      if (entry.is_regular_file()) files[entry.path()] = read_file(entry.path());
    }
    return files;
  }

  // Whether a process waits for the lock that each writer of the installation takes. The kernel
  // gives /proc/locks a piece at a time, and a lock taken or let go by any process between two
  // pieces can make a line be skipped: so a waiter that one reading misses is looked for again.
  bool someone_waits() const {
    struct stat lock {};
    if (stat((root / "kuva.lock").c_str(), &lock) != 0) return false;
    const std::string inode = ":" + std::to_string(lock.st_ino) + " ";
    for (int reading = 0; reading < 50; ++reading) {
      std::istringstream locks{read_file("/proc/locks")};
      for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  }

  // The command opens its files, and then waits at its first write for this process, which holds
  // the lock meanwhile, with a write of its own that is not yet committed, and gives FMVTA130 this
  // build's form: by itself, as the store would commit its other write when its time comes.
  CommandResult under_way(const std::string& command) {
    host::Host& host = host::current_host();
    host.bundle_writes();
    load("FMVTA900", {padded("0002", 25)});
    CommandResult result;
    std::atomic<bool> done = false;
    std::thread earlier{[&] {
      result = shell(command);
      done = true;
    }};
    for (int polls = 0; polls < 6000 && !done && !someone_waits(); ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_TRUE(someone_waits()) << "the earlier build did not wait for the lock";
    host::KeyedFile equivalences{path_of(R"(C:\KUVA\CONTABIL\FMVTA130.DAT)")};
    equivalences.begin_writing();
    equivalences.commit();
    EXPECT_TRUE(someone_waits()) << "the lock was let go before FMVTA130 took the form";
    host.finish();
    earlier.join();
    return result;
  }
};

// Each line once for each time that it is given; ROOT stands for the installation's folder.
// In order, if so asked.
void expect_lines(const Strings& printed, const Strings& expected, const std::string& root,
                  bool in_order) {
  auto next = printed.begin();
  for (const std::string& given : expected) {
    std::string line = given;
    if (const std::size_t at = line.find("ROOT"); at != std::string::npos) {
      line.replace(at, 4, root);
    }
    EXPECT_EQ(count_of(printed, line), count_of(expected, given)) << line;
    if (!in_order) continue;
    next = std::find(next, printed.end(), line);
    EXPECT_NE(next, printed.end()) << line << " does not come after the lines given before it";
    if (next != printed.end()) ++next;
  }
}

// Each line of both streams, standard output first.
Strings lines_of(const CommandResult& result) {
  Strings lines;
  for (const std::string* stream : {&result.out, &result.err}) {
    std::istringstream in{*stream};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

void EarlierCommit::try_case(const Case& one, const Outcome& outcome, const fs::path& build,
                             const fs::path& at) {
  const auto row = row_of(one);
  ASSERT_TRUE(row) << "no row of the table begins so";
  const std::string& exit_cell = (*row)[2];
  const CommandResult setup = shell(names(build, at) + one.setup);
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  if (one.kind == Kind::under_way) restart_host();

  const auto before = files_under(at);
  Strings printed;
  std::string out;
  for (const std::string& command : one.commands) {
    const CommandResult result = one.kind == Kind::under_way ? under_way(names(build, at) + command)
                                                             : shell(names(build, at) + command);
    if (one.kind == Kind::own_program) {
      EXPECT_EQ(exit_cell, "") << "a program of its own has no status of the table's";
      EXPECT_EQ(result.exit_code, 0) << result.err;
    } else {
      EXPECT_EQ(std::to_string(result.exit_code), exit_cell) << command << "\n" << result.err;
    }
    out += result.out;
    std::ranges::copy(lines_of(result), std::back_inserter(printed));
  }
  expect_lines(printed, outcome.lines, at.string(), true);
  expect_lines(printed, outcome.also, at.string(), false);
  for (const std::string& start : outcome.absent) {
    EXPECT_FALSE(std::ranges::any_of(printed, [&](const auto& line) {
      return line.starts_with(start);
    })) << start;
  }
  if (!outcome.out.empty()) {
    EXPECT_EQ(out, outcome.out);
  }
  if (outcome.unchanged) {
    EXPECT_TRUE(files_under(at) == before) << "a file changed";
  }
  if (!outcome.check.empty()) {
    EXPECT_EQ(shell(names(build, at) + outcome.check).exit_code, 0) << outcome.check;
  }
}

TEST_P(EarlierCommit, DoesWhatTheTableSays) {
  const std::string commit = kCommits[GetParam()];
  const CommandResult built =
      shell("'" BUILD_EARLIER "' '" SOURCE_FOLDER "' '" EARLIER_BUILDS "' " + commit);
  ASSERT_EQ(built.exit_code, 0) << "no build of " << commit << ":\n"
                                << built.err.substr(built.err.size() -
                                                    std::min<std::size_t>(built.err.size(), 3000));
  const fs::path build = built.out.substr(0, built.out.find('\n'));
  write_inputs();

  const std::vector<Case> all = cases();
  for (std::size_t number = 0; number < all.size(); ++number) {
    const auto& outcome = all[number].outcomes.at(GetParam());
    if (!outcome) continue;
    SCOPED_TRACE(all[number].runs);
    fs::path at = folder / ("case-" + std::to_string(number));
    if (all[number].kind == Kind::under_way) {  // in this process's installation
      host::end_host();
      fs::remove_all(root);
      at = root;
    }
    try_case(all[number], *outcome, build, at);
  }
}

INSTANTIATE_TEST_SUITE_P(, EarlierCommit, testing::Range<std::size_t>(0, kBuilds),
                         [](const auto& test) { return std::string{kCommits[test.param]}; });

}  // namespace
}  // namespace kuva::test
