// The steps of the README and docs/, run as a user runs them: their very commands, pasted into
// bash in a folder that holds build/kuva-host, docs and the installation coop.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "before_run/before_run.hpp"
#include "host/installation.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The first block of shell commands after the line `heading`, such as "### Chains and swaps".
std::string readme_commands(const std::string& heading, const std::string& file = README_FILE) {
  const std::string text = read_file(file);
  const std::size_t section = text.find("\n" + heading + "\n");
  const std::string opening = "```sh\n";
  const std::size_t begin = text.find(opening, section);
  const std::size_t end = text.find("\n```\n", begin);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "the README has no commands under " << heading;
    return "false\n";
  }
  return text.substr(begin + opening.size(), end + 1 - begin - opening.size());
}

// The first block of shell commands after `text` in docs/files.md, without the indent that a list
// gives it.
std::string docs_commands(const std::string& text) {
  const std::string page = read_file(DOCS_FOLDER "/files.md");
  const std::size_t begin = page.find("```sh\n", page.find(text));
  const std::size_t end = page.find("```\n", begin + 6);
  if (page.find(text) == std::string::npos || begin == std::string::npos ||
      end == std::string::npos) {
    ADD_FAILURE() << "docs/files.md has no commands after " << text;
    return "false\n";
  }
  std::string commands;
  std::istringstream lines{page.substr(begin + 6, end - begin - 6)};
  for (std::string line; std::getline(lines, line);) {
    commands +=
        std::string{trimmed(line.substr(std::min(line.find_first_not_of(' '), line.size())))};
    commands += "\n";
  }
  return commands;
}

// The steps of a block, by the number of their comment "# 1. ...".
std::map<int, std::string> numbered_steps(const std::string& commands) {
  std::map<int, std::string> steps;
  int step = 0;
  std::size_t at = 0;
  while (at < commands.size()) {
    const std::size_t end = commands.find('\n', at) + 1;
    const std::string line = commands.substr(at, end - at);
    if (line.size() > 3 && line.starts_with("# ") && is_digit(line[2])) {
      step = std::stoi(line.substr(2));
    }
    steps[step] += line;
    at = end;
  }
  return steps;
}

// The lines of the first plain block after `text`, up to a line "...".
std::string readme_sample(const std::string& text, const std::string& file = README_FILE) {
  const std::string readme = read_file(file);
  const std::size_t begin = readme.find("```\n", readme.find(text)) + 4;
  const std::size_t end = std::min(readme.find("...\n", begin), readme.find("```\n", begin));
  return readme.substr(begin, end - begin);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

std::string equivalence(std::string_view entity, std::string_view old_account,
                        std::string_view new_account) {
  return record_of(84, {{0, entity}, {4, old_account}, {34, new_account}});
}

std::string digits(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width - text.size(), '0') + text;
}

// A record of a file whose key is the entity and what follows it, with accounts at offsets.
std::string keyed(std::size_t length, std::string_view entity,
                  std::initializer_list<std::pair<std::size_t, std::string_view>> accounts) {
  std::string record = record_of(length, {{0, entity}});
  for (const auto& [offset, account] : accounts) record.replace(offset, account.size(), account);
  return record;
}

// What a credit entry's key holds before its account, as its file's start key has it.
std::string credit_key(std::string_view entity) {
  return std::string{entity} + std::string(52, '0') + std::string(35, ' ') + std::string(37, '0') +
         std::string(26, ' ') + std::string(14, '0');
}

// A cash account with its balance, in digits at offset 34.
std::string cash(std::string_view entity, std::string_view account, long long balance) {
  return record_of(54, {{0, entity}, {4, account}, {34, digits(balance, 20)}});
}

// A journal entry: its voucher and line stand before the account in the key, and five more
// characters after it. Its amount follows the key.
std::string entry(std::string_view entity, int line, std::string_view account, long long amount,
                  std::string_view key_end = "00000") {
  return record_of(404, {{0, entity},
                         {4, std::string(23, '0') + " " + digits(line, 6)},
                         {34, account},
                         {64, key_end},
                         {69, digits(amount, 15)}});
}

// A pending entry becomes the journal entry of line `line`, whose key ends in "00010".
std::string pending(std::string_view entity, int line, std::string_view account, long long amount) {
  return record_of(429, {{0, entity},
                         {4, "000000"},
                         {10, account},
                         {40, std::string(17, '0')},
                         {57, " " + digits(line, 6) + "0"},
                         {65, "0001"},
                         {69, digits(amount, 15)}});
}

std::string joined(const Strings& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  return bytes;
}

// One step of a block whose commands are joined by "&&", run alone.
std::string alone(const std::string& step) { return step + "true\n"; }

// The pending entry that FMVTR90 copies into the journal as `journal`, stretch by stretch as
// docs/files.md gives them. Bytes 124 to 148 are not copied.
std::string pending_copied_as(std::string_view journal) {
  std::string entry(429, '-');
  const auto from = [&](std::size_t entry_at, std::size_t journal_at, std::size_t length) {
    entry.replace(entry_at, length, journal.substr(journal_at, length));
  };
  from(0, 0, 7);
  from(40, 7, 3);
  from(7, 10, 3);
  from(51, 13, 6);
  from(43, 19, 8);
  from(57, 27, 7);
  from(10, 34, 30);
  from(65, 64, 4);
  from(64, 68, 1);
  from(69, 69, 55);
  from(149, 124, 280);
  return entry;
}

class RecordsMeet : public Installation {
 protected:
  RecordsMeet() {
    fs::create_directories(user_ / "build");
    fs::create_symlink(KUVA_HOST, user_ / "build" / "kuva-host");
    fs::create_directory_symlink(DOCS_FOLDER, user_ / "docs");
    expect_success(in_user_folder("build/kuva-host init coop"));
  }

  // As a user pastes them into bash: a command that fails does not stop the next one.
  CommandResult in_user_folder(const std::string& commands, const std::string& inside = "") const {
    const fs::path pasted = folder / ("pasted-" + std::to_string(++pastes_));
    write_file(pasted, commands);
    return shell("cd '" + (user_ / inside).string() + "' && bash < '" + pasted.string() + "'");
  }

  static void expect_success(const CommandResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  }

  // Stopped before it printed anything, with exit status 2.
  static void expect_stopped(const CommandResult& result,
                             const testing::Matcher<const std::string&>& message) {
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, message);
  }

  void write(const std::string& name, const Strings& records) const {
    write_file(user_ / name, joined(records));
  }

  void load_into_coop(const std::string& routine, const Strings& records) const {
    write("input", records);
    expect_success(in_user_folder("build/kuva-host load coop " + routine + " input"));
  }

  std::string dump_of(const std::string& installation, const std::string& name) const {
    const CommandResult result = kuva_host({"dump", (user_ / installation).string(), name});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  Strings records_of(const std::string& routine, std::size_t length,
                     const std::string& installation = "coop") const {
    const std::string bytes = dump_of(installation, routine);
    EXPECT_EQ(bytes.size() % length, 0) << routine;
    Strings records;
    for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
      records.push_back(bytes.substr(at, length));
    }
    return records;
  }

  // The journal's amounts, summed by entity and account.
  std::map<std::string, long long> journal_balances() const {
    std::map<std::string, long long> balances;
    for (const std::string& record : records_of("FLDGA02", 404)) {
      balances[record.substr(0, 4) + " " + std::string{trimmed(record.substr(34, 30))}] +=
          std::stoll(record.substr(69, 15));
    }
    return balances;
  }

  Strings names_in(const std::string& inside) const {
    Strings names;
    for (const auto& file : fs::directory_iterator{user_ / inside}) {
      names.push_back(file.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path user_ = folder / "user";

 private:
  mutable int pastes_ = 0;
};

TEST_F(RecordsMeet, TheFirstStepsRunAsShown) {
  fs::remove_all(user_ / "coop");
  const std::string commands =
      replaced(readme_commands("## Convert your own data"), "make &&\n", "");

  const CommandResult result = in_user_folder(commands);

  expect_success(result);
  EXPECT_THAT(result.out, testing::StartsWith(readme_sample("Step 3 prints what it did.")));
  const Strings before = {
      record_of(54, {{0, "0001"}, {4, "110102"}, {34, "00000000000000001500"}}),
      record_of(54, {{0, "0001"}, {4, "190901"}, {34, "00000000000000000250"}})};
  EXPECT_EQ(records_of("FLDGA21", 54, "coop.backup"), before)
      << "the backup is from before the conversion";
  const std::string converted =
      record_of(54, {{0, "0001"}, {4, "111102"}, {34, "00000000000000001500"}}) + before[1];
  EXPECT_EQ(read_file(user_ / "cash.converted"), converted);

  // A second backup under the same name stops before it copies anything.
  const CommandResult again = in_user_folder(alone(numbered_steps(commands).at(2)));
  EXPECT_NE(again.exit_code, 0);
  EXPECT_THAT(again.err, HasSubstr("coop.backup"));
  EXPECT_FALSE(fs::exists(user_ / "coop.backup" / "coop"));
  EXPECT_EQ(records_of("FLDGA21", 54, "coop.backup"), before);

  // Pasted whole once more, the block stops at init, and nothing after it runs.
  fs::remove(user_ / "cash.converted");
  const CommandResult pasted_again = in_user_folder(commands);
  EXPECT_NE(pasted_again.exit_code, 0);
  EXPECT_EQ(pasted_again.out, "");
  EXPECT_FALSE(fs::exists(user_ / "cash.converted"));
}

TEST_F(RecordsMeet, TheFirstStepsStopAtAnOlderBackupBeforeTheRun) {
  fs::remove_all(user_ / "coop");
  fs::create_directory(user_ / "coop.backup");
  write_file(user_ / "coop.backup" / "older", "an older backup");
  const std::string commands =
      replaced(readme_commands("## Convert your own data"), "make &&\n", "");

  const CommandResult result = in_user_folder(commands);

  EXPECT_NE(result.exit_code, 0);
  EXPECT_THAT(result.err, HasSubstr("coop.backup"));
  EXPECT_EQ(result.out, "") << "no conversion has run";
  EXPECT_EQ(names_in("coop.backup"), Strings{"older"});
  EXPECT_FALSE(fs::exists(user_ / "coop.backup" / "C")) << "nothing landed inside it";
  EXPECT_EQ(records_of("FLDGA21", 54),
            (Strings{record_of(54, {{0, "0001"}, {4, "110102"}, {34, "00000000000000001500"}}),
                     record_of(54, {{0, "0001"}, {4, "190901"}, {34, "00000000000000000250"}})}));
  EXPECT_FALSE(fs::exists(user_ / "cash.converted"));
}

// A copy cut short, as by a full disk, keeps the name of a copy: the next backup stops at it, and
// no backup's name points at half an installation.
TEST_F(RecordsMeet, TheFirstStepsGiveTheBackupItsNameOnlyWhenItIsWhole) {
  fs::remove_all(user_ / "coop");
  const std::string commands =
      replaced(readme_commands("## Convert your own data"), "make &&\n", "");
  fs::create_directory(user_ / "bin");
  write_file(user_ / "bin" / "cp",
             "#!/bin/sh\n/bin/cp \"$@\"\necho 'cp: No space left on device' >&2\nexit 1\n");
  fs::permissions(user_ / "bin" / "cp", fs::perms::owner_all);

  const CommandResult cut = in_user_folder("PATH=\"$PWD/bin:$PATH\"\n" + commands);

  EXPECT_NE(cut.exit_code, 0);
  EXPECT_EQ(cut.out, "") << "no conversion has run";
  EXPECT_FALSE(fs::exists(user_ / "coop.backup"));
  EXPECT_TRUE(fs::exists(user_ / "coop.copying"));
  const CommandResult again = in_user_folder(alone(numbered_steps(commands).at(2)));
  EXPECT_NE(again.exit_code, 0);
  EXPECT_THAT(again.err, HasSubstr("coop.copying"));
  EXPECT_FALSE(fs::exists(user_ / "coop.backup"));
}

TEST_F(RecordsMeet, TheFirstStepsStopAtAnInstallationThatIsThere) {
  const std::string older = equivalence("0002", "110102", "121102");
  load_into_coop("FMVTA130", {older});
  const std::string commands =
      replaced(readme_commands("## Convert your own data"), "make &&\n", "");

  const CommandResult result = in_user_folder(commands);

  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(records_of("FMVTA130", 84), Strings{older}) << "nothing was loaded into it";
  EXPECT_FALSE(fs::exists(user_ / "coop.backup"));
}

TEST_F(RecordsMeet, TheBookPrintsAsItsPageShows) {
  const std::string page = DOCS_FOLDER "/book.md";
  const std::string commands = readme_commands("## An example", page);

  const CommandResult result = in_user_folder(commands);

  expect_success(result);
  EXPECT_EQ(result.out, readme_sample("It prints the book's one page", page));
  EXPECT_THAT(result.out, HasSubstr("DEUDOR   SOLES "));

  // Pasted again, each load is refused, and the block stops before the book.
  const CommandResult again = in_user_folder(commands);
  EXPECT_NE(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_THAT(again.err, HasSubstr("FMVTA01 refused record 1: status 5 (duplicate key)"));
  EXPECT_EQ(records_of("FMVTA19", 99).size(), 1) << "its key allows duplicates: not loaded again";
}

// The restore puts the backup in place only once its copy is whole, and keeps what it moves aside.
TEST_F(RecordsMeet, TheRestoreOfTheDocsRunsAsPasted) {
  const std::string restore = docs_commands("move ROOT (here, `coop`) aside");
  const Strings backed_up = {cash("0001", "110102", 1)};
  load_into_coop("FLDGA21", backed_up);
  expect_success(in_user_folder("cp -a coop coop.backup"));
  load_into_coop("FLDGA21", {cash("0001", "110103", 2)});

  // Without a backup, and beside a copy that a kill cut short, it stops before ROOT moves.
  expect_success(in_user_folder("mv coop.backup coop.kept && mkdir coop.restoring"));
  EXPECT_NE(in_user_folder(restore).exit_code, 0);
  expect_success(in_user_folder("mv coop.kept coop.backup"));
  EXPECT_NE(in_user_folder(restore).exit_code, 0);
  EXPECT_EQ(records_of("FLDGA21", 54).size(), 2) << "ROOT stayed";
  expect_success(in_user_folder("rmdir coop.restoring"));

  expect_success(in_user_folder(restore));
  EXPECT_EQ(records_of("FLDGA21", 54), backed_up);
  EXPECT_EQ(records_of("FLDGA21", 54, "coop.backup"), backed_up);
  Strings failed;
  for (const std::string& name : names_in("")) {
    if (name.starts_with("coop.failed-")) failed.push_back(name);
  }
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(records_of("FLDGA21", 54, failed[0]).size(), 2) << "what the run left is kept";
  EXPECT_FALSE(fs::exists(user_ / "coop.restoring"));
}

// The mending of the equivalences and the chart replaces each file's records, the chart's after
// its cache copy is removed by its exact names, and nothing beside them. It stops before a file
// changes on an empty input or a refused record, and pasted again after a stop it ends the work.
TEST_F(RecordsMeet, TheMendingOfTheDocsRunsAsPasted) {
  const std::string mending = docs_commands("4. Mend the cause");
  const std::string wrong = equivalence("0001", "110102", "199999");
  load_into_coop("FMVTA130", {wrong});
  const std::string wrong_account = record_of(213, {{0, "0001"}, {4, "199999"}, {34, "MAL"}});
  load_into_coop("FMVTA01", {wrong_account});
  const fs::path folder_of_chart = user_ / "coop/C/KUVA/CONTABIL";
  const char* const cache_copy[] = {"FMVTA01.ACT", "FMVTA01.ACT-wal", "FMVTA01.ACT-shm"};
  for (const char* name : cache_copy) write_file(folder_of_chart / name, "a stale cache copy");
  for (const char* name : {"FMVTA130.DAT.bak", "FMVTA01.DAT.bak", "FMVTA01.ACT.old"}) {
    write_file(folder_of_chart / name, "a copy of my own");
  }
  const std::string right = equivalence("0001", "110102", "111102");
  const std::string account = record_of(213, {{0, "0001"}, {4, "111102"}, {34, "CAJA"}});
  const auto expect_files = [&](const std::string& equivalences, const std::string& chart) {
    EXPECT_EQ(records_of("FMVTA130", 84), Strings{equivalences});
    EXPECT_EQ(records_of("FMVTA01", 213), Strings{chart});
  };
  const auto is_stale = [&](const char* name) {
    return fs::exists(folder_of_chart / name) &&
           read_file(folder_of_chart / name) == "a stale cache copy";
  };

  write_file(user_ / "equivalences", "");
  write_file(user_ / "chart", account);
  const CommandResult empty = in_user_folder(mending);
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "kuva-host: equivalences is empty, so nothing was changed\n");
  expect_files(wrong, wrong_account);
  for (const char* name : cache_copy) EXPECT_TRUE(is_stale(name)) << name;

  // Stopped at the chart, whose second record takes the key of the first: pasted again once
  // mended, it ends the work.
  write_file(user_ / "equivalences", right);
  write_file(user_ / "chart", account + account);
  EXPECT_EQ(in_user_folder(mending).exit_code, 2);
  expect_files(right, wrong_account);
  write_file(user_ / "chart", account);
  expect_success(in_user_folder(mending));
  expect_files(right, account);
  for (const char* name : cache_copy) EXPECT_FALSE(is_stale(name)) << name;
  EXPECT_EQ(dump_of("coop", R"(C:\KUVA\CONTABIL\FMVTA01.ACT)"), account)
      << "the copy holds the new chart";
  for (const char* name : {"FMVTA130.DAT.bak", "FMVTA01.DAT.bak", "FMVTA01.ACT.old"}) {
    EXPECT_EQ(read_file(folder_of_chart / name), "a copy of my own") << name;
  }
}

// The chart's access programs mirror each insert into a cache copy, which a replace's deletes
// would never reach: the replace stops, naming each file of the copy, until they are removed.
TEST_F(RecordsMeet, AReplaceStopsWhileTheFileHasACacheCopy) {
  struct Case {
    std::string file;
    std::size_t length;
    Strings before;
    std::string replacement;
    std::vector<std::string> beside;  // files of the copy that a kill could leave
    std::string message;
  };
  const Case cases[] = {
      {"FMVTA01",
       213,
       {record_of(213, {{0, "0001"}, {4, "110101"}, {34, "CAJA"}}),
        record_of(213, {{0, "0001"}, {4, "110102"}, {34, "BANCOS"}})},
       record_of(213, {{0, "0001"}, {4, "110101"}, {34, "CAJA GENERAL"}}),
       {},
       "kuva-host: the cache copy of FMVTA01 would keep its old records: remove "
       "coop/C/KUVA/CONTABIL/FMVTA01.ACT first; nothing was changed\n"},
      {"FMVTA19",
       99,
       {record_of(99, {{0, "0001"}, {4, "001"}, {7, "ACTIVO"}}),
        record_of(99, {{0, "0001"}, {4, "002"}, {7, "PASIVO"}})},
       record_of(99, {{0, "0001"}, {4, "002"}, {7, "PASIVO CORRIENTE"}}),
       {"FMVTA19.ACT-shm"},
       "kuva-host: the cache copy of FMVTA19 would keep its old records: remove "
       "coop/C/KUVA/CONTABIL/FMVTA19.ACT coop/C/KUVA/CONTABIL/FMVTA19.ACT-shm first; nothing "
       "was changed\n"},
  };
  const fs::path folder_of_chart = user_ / "coop/C/KUVA/CONTABIL";
  for (const Case& each : cases) {
    SCOPED_TRACE(each.file);
    load_into_coop(each.file, each.before);
    const std::string copy = R"(C:\KUVA\CONTABIL\)" + each.file + ".ACT";
    ASSERT_EQ(dump_of("coop", copy), joined(each.before)) << "the load has made the copy";
    for (const std::string& name : each.beside) write_file(folder_of_chart / name, "");
    write("replacement", {each.replacement});
    const std::string replace = "build/kuva-host load coop " + each.file + " replacement --replace";

    expect_stopped(in_user_folder(replace), each.message);
    EXPECT_EQ(records_of(each.file, each.length), each.before);
    EXPECT_EQ(dump_of("coop", copy), joined(each.before));

    std::string removal = "rm";
    for (const std::string& name : names_in("coop/C/KUVA/CONTABIL")) {
      if (name.starts_with(each.file + ".ACT"))
        removal.append(" coop/C/KUVA/CONTABIL/").append(name);
    }
    expect_success(in_user_folder(removal.append(" && ").append(replace)));
    EXPECT_EQ(records_of(each.file, each.length), Strings{each.replacement});
    EXPECT_EQ(dump_of("coop", copy), each.replacement) << "a new copy of the new records";
  }
}

// The way back to an earlier build: its records go over, and the audit trail and the work file
// are kept as records.
TEST_F(RecordsMeet, TheWayBackToAnEarlierBuildRunsAsPasted) {
  const CommandResult built =
      shell("'" BUILD_EARLIER "' '" SOURCE_FOLDER "' '" EARLIER_BUILDS "' a2dcb6c");
  ASSERT_EQ(built.exit_code, 0) << built.err;
  fs::create_directory_symlink(built.out.substr(0, built.out.find('\n')), user_ / "earlier");
  const Strings budget = {record_of(84, {{0, "0001"}, {4, "P1"}, {34, "110102"}}),
                          record_of(84, {{0, "0002"}, {4, "P2"}, {34, "110103"}})};
  load_into_coop("FBGTA05", budget);
  load_into_coop("FMVTA130", {equivalence("0002", "110103", "111103")});
  expect_success(in_user_folder("build/kuva-host call coop FMVTR91 entity_code=0002 >/dev/null"));
  const Strings converted = {budget[0], record_of(84, {{0, "0002"}, {4, "P2"}, {34, "111103"}})};

  expect_success(in_user_folder(docs_commands("To go back to an earlier build")));

  const CommandResult earlier = in_user_folder("earlier/kuva-host dump coop.earlier FBGTA05");
  expect_success(earlier);
  EXPECT_EQ(earlier.out, joined(converted));
  EXPECT_EQ(read_file(user_ / "AUDIT.records").size(), sizeof(AuditRecord));
  EXPECT_EQ(read_file(user_ / "AUDIT.records"), dump_of("coop", "AUDIT"));
  EXPECT_EQ(read_file(user_ / "TEMPORAL.records"), dump_of("coop", "TEMPORAL"));
}

TEST_F(RecordsMeet, TheListingsNameEveryKeyThatTwoRecordsWouldTake) {
  // Entity 0001 is the README's example, with an account that keeps its number. Entity 0002
  // holds 110401 and 110402 too, but 110401 has no equivalence there, so nothing comes to its
  // 110402. An account that begins with 4 spaces or "0000" is passed over in the accounting files.
  // A tab or a line feed in a free field is a byte like any other.
  std::string with_tab = equivalence("0002", "140101", "140102");
  with_tab[70] = '\t';
  load_into_coop(
      "FMVTA130",
      {
          equivalence("0001", "    9999", "111102"), equivalence("0001", "00009999", "111102"),
          equivalence("0001", "110102", "111102"),   equivalence("0001", "110103", "111102"),
          equivalence("0001", "110201", "110202"),   equivalence("0001", "110202", "110201"),
          equivalence("0001", "110301", "110302"),   equivalence("0001", "110302", "110303"),
          equivalence("0001", "110401", "110402"),   equivalence("0001", "120101", "120111"),
          equivalence("0001", "120102", "120112"),   equivalence("0001", "1571", "1401"),
          equivalence("0001", "1576", "1401"),       equivalence("0001", "190901", "190901"),
          equivalence("0002", "130202", "130201"),   with_tab,
          equivalence("0002", "150101", "150109"),   equivalence("0002", "150102", "150109"),
          equivalence("0002", "160101", ""),         equivalence("0002", "160102", ""),
      });
  Strings cash_accounts;
  for (const char* account :
       {"110102", "110103", "110201", "110202", "110301", "110302", "110401", "110402", "190901"}) {
    cash_accounts.push_back(cash("0001", account, 1));
  }
  cash_accounts.push_back(cash("0002", "110401", 2));
  cash_accounts.push_back(cash("0002", "110402", 3));
  // Two erased accounts meet on the blank key.
  cash_accounts.push_back(cash("0002", "160101", 4));
  cash_accounts.push_back(cash("0002", "160102", 5));
  load_into_coop("FLDGA21", cash_accounts);
  // The rest of the journal's key keeps lines 1 and 2 apart; line 3 meets. So does the copy of a
  // pending entry, whose every stretch counts: its journal key differs from byte to byte.
  const std::string journal_key =
      "0001ABCDEFGHIJKLMNOPQRSTUVWXYZ1"
      "234" +
      padded("110402", 30) + "56789";
  const std::string met_by_a_copy = record_of(404, {{0, journal_key}, {69, digits(1, 15)}});
  std::string copied = met_by_a_copy;
  copied.replace(34, 30, padded("110401", 30));
  // A journal record below the start key, and a pending entry below FLDGA07's whose copy would
  // take its key: FMVTR90 reaches neither, so they never meet.
  const std::string not_reached = record_of(404, {{0, "0002"}, {34, "170101"}});
  load_into_coop("FLDGA02", {entry("0002", 1, "140101", 1), entry("0002", 2, "140102", 1),
                             entry("0002", 3, "140101", 1), entry("0002", 3, "140102", 1),
                             met_by_a_copy, entry("0001", 6, "110402", 1), not_reached});
  load_into_coop("FLDGA07", {pending_copied_as(copied), pending("0001", 7, "110401", 1),
                             pending_copied_as(not_reached)});

  // In each other file, two records that meet: written with the offsets of its account, after
  // what its start key holds before the account.
  const auto both = [&](const char* routine, std::size_t length, const std::string& head,
                        const char* first, const char* second) {
    load_into_coop(routine, {keyed(length, head, {{head.size(), first}}),
                             keyed(length, head, {{head.size(), second}})});
  };
  // A tab outside the key.
  const std::string opening = "0002" + std::string(17, '0');
  load_into_coop("FLDGA22", {keyed(126, opening, {{21, "150101"}, {100, "\t"}}),
                             keyed(126, opening, {{21, "150102"}})});
  both("FLDGA27", 54, "0001", "110401", "110402");
  both("FLDGA28", 267, "0002000000 " + std::string(14, '0'), "150101", "150102");
  // Its other accounts are outside the key: that they are converted too keeps no record apart.
  load_into_coop("FLDGA32", {keyed(94, "0001", {{4, "110102"}, {34, "120101"}}),
                             keyed(94, "0001", {{4, "110103"}, {34, "120102"}})});
  both("FLDGA35", 74, "0002", "130202", "130201");
  both("FLDGA53", 54, "0002", "140101", "140102");
  // A second account in the key: 130202 comes to the key that stays.
  load_into_coop("FLDGA67", {keyed(64, "0002", {{4, "130101"}, {34, "130201"}}),
                             keyed(64, "0002", {{4, "130101"}, {34, "130202"}})});
  // The key ends at 43: what follows keeps no record apart.
  load_into_coop("FLDGA104", {keyed(64, "0001", {{4, "110102"}, {43, "A"}}),
                              keyed(64, "0001", {{4, "110103"}, {43, "B"}})});
  load_into_coop("FLDGA108",
                 {keyed(54, "0001", {{4, "    9999"}}), keyed(54, "0001", {{4, "00009999"}}),
                  keyed(54, "0001", {{4, "110401"}}), keyed(54, "0001", {{4, "110402"}}),
                  keyed(54, "0001", {{4, "111102"}})});
  both("FLDGA113", 259,
       "0002  " + std::string(33, '0') + " 000000" + std::string(20, ' ') + std::string(11, '0'),
       "150101", "150102");
  both("FLDGA170", 79, "0002", "140101", "140102");
  // The key goes on to 38: what stands at 34 keeps the records of 0002 apart.
  load_into_coop("FLDGA174",
                 {keyed(112, "0001", {{4, "110102"}}), keyed(112, "0001", {{4, "110103"}}),
                  keyed(112, "0002", {{4, "150101"}, {34, "0001"}}),
                  keyed(112, "0002", {{4, "150102"}, {34, "0002"}})});
  both("FLDGA177", 109, "0002", "130202", "130201");
  // Line feeds at other offsets in each record: records are read by length, never by line.
  load_into_coop("FLDGA180", {record_of(109, {{0, "0002"}, {4, "150101"}, {100, "\n"}}),
                              record_of(109, {{0, "0002"}, {4, "150102"}, {60, "\n\n"}}),
                              record_of(109, {{0, "0002"}, {4, "150103"}, {108, "\n"}})});
  // Records below the start key, with a blank loan number, are not reached: 1571 and 1576 stay
  // apart.
  load_into_coop("OLNSA396",
                 {keyed(377, credit_key("0002"), {{168, "150101"}}),
                  keyed(377, credit_key("0002"), {{168, "150102"}}),
                  keyed(377, "0001", {{168, "1571"}}), keyed(377, "0001", {{168, "1576"}})});
  load_into_coop("OLNSA692", {keyed(369, credit_key("0001"), {{168, "110401"}}),
                              keyed(369, credit_key("0001"), {{168, "110402"}})});
  // The credits files look up an account that begins with "0000".
  both("OLNSA549", 55, "0001", "00009999", "110102");

  const std::string listing = readme_commands("### When records meet");
  const CommandResult result = in_user_folder(listing);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "") << "every file is there";
  EXPECT_EQ(result.out,
            "0001111102                        \n"
            "00011401                          \n"
            "0002 erased\n"
            "0002150109                        \n"
            "0001110201                        \n"
            "0001110202                        \n"
            "0001110302                        \n"
            "FLDGA02 0001 110402\n"
            "FLDGA02 0002 140102\n"
            "FLDGA104 0001 111102\n"
            "FLDGA108 0001 110402\n"
            "FLDGA113 0002 150109\n"
            "FLDGA170 0002 140102\n"
            "FLDGA174 0001 111102\n"
            "FLDGA177 0002 130201\n"
            "FLDGA180 0002 150109\n"
            "FLDGA21 0001 110402\n"
            "FLDGA21 0001 111102\n"
            "FLDGA21 0002 erased\n"
            "FLDGA22 0002 150109\n"
            "FLDGA27 0001 110402\n"
            "FLDGA28 0002 150109\n"
            "FLDGA32 0001 111102\n"
            "FLDGA35 0002 130201\n"
            "FLDGA53 0002 140102\n"
            "FLDGA67 0002 130101 130201\n"
            "OLNSA396 0002 150109\n"
            "OLNSA549 0001 111102\n"
            "OLNSA692 0001 110402\n");
  EXPECT_EQ(read_file(user_ / "equivalences.listed"), joined(records_of("FMVTA130", 84)));

  // A pending entry whose copy holds a line feed meets a journal record that holds one elsewhere.
  std::string with_line_feed = entry("0001", 9, "190901", 1);
  with_line_feed[100] = '\n';
  std::string copy_of_it = with_line_feed;
  copy_of_it[100] = ' ';
  copy_of_it[300] = '\n';
  load_into_coop("FLDGA02", {with_line_feed});
  load_into_coop("FLDGA07", {pending_copied_as(copy_of_it)});
  const CommandResult again = in_user_folder(listing);
  expect_success(again);
  EXPECT_THAT(again.out, HasSubstr("FLDGA02 0001 190901\n"));
}

TEST_F(RecordsMeet, TheListingPrintsWhatTheReadmeShowsForItsExample) {
  Strings equivalences;
  Strings cash_accounts;
  for (const auto& [old_account, new_account] :
       std::initializer_list<std::pair<const char*, const char*>>{{"110102", "111102"},
                                                                  {"110103", "111102"},
                                                                  {"110201", "110202"},
                                                                  {"110202", "110201"},
                                                                  {"110301", "110302"},
                                                                  {"110302", "110303"},
                                                                  {"110401", "110402"}}) {
    equivalences.push_back(equivalence("0001", old_account, new_account));
    cash_accounts.push_back(cash("0001", old_account, 1));
  }
  cash_accounts.push_back(cash("0001", "110402", 1));
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FLDGA21", cash_accounts);

  const CommandResult result = in_user_folder(readme_commands("### When records meet"));

  expect_success(result);
  std::string out = result.out;
  for (std::size_t at = out.find(" \n"); at != std::string::npos; at = out.find(" \n")) {
    out.erase(at, 1);
  }
  EXPECT_EQ(out, readme_sample("With 110103 to 111102, the chain and the swap above"));
  EXPECT_THAT(result.err,
              HasSubstr("kuva-host: FLDGA07 is not there: coop/C/KUVA/DATOS/FLDGA07.DAT\n"));
}

TEST_F(RecordsMeet, TheListingStopsOrFailsAtWhatItCannotRead) {
  const std::string listing = readme_commands("### When records meet");

  // Without FMVTA130 it lists nothing, and keeps no equivalences.
  const CommandResult missing = in_user_folder(listing);
  expect_stopped(missing, "kuva-host: FMVTA130 is not there: coop/C/KUVA/CONTABIL/FMVTA130.DAT\n");
  EXPECT_FALSE(fs::exists(user_ / "equivalences.listed"));

  // A file that cannot be read, of one key and of several, is named, and the listing fails; the
  // files after it are listed. FLDGA07 takes the journal with it.
  load_into_coop("FMVTA130", {equivalence("0001", "110102", "111102"),
                              equivalence("0001", "110103", "111102")});
  const Strings cash_accounts = {cash("0001", "110102", 1), cash("0001", "110103", 2)};
  load_into_coop("FLDGA21", cash_accounts);
  load_into_coop("FLDGA32",
                 {keyed(94, "0001", {{4, "110102"}}), keyed(94, "0001", {{4, "110103"}})});
  load_into_coop("FLDGA02", {entry("0001", 1, "110102", 1), entry("0001", 1, "110103", 1)});
  load_into_coop("FLDGA07", {pending("0001", 7, "190901", 1)});
  load_into_coop("OLNSA549",
                 {keyed(55, "0001", {{4, "110102"}}), keyed(55, "0001", {{4, "110103"}})});
  const CommandResult whole = in_user_folder(listing);
  expect_success(whole);
  EXPECT_THAT(whole.out, HasSubstr("FLDGA02 0001 111102\nFLDGA21 0001 111102\n"
                                   "FLDGA32 0001 111102\nOLNSA549 0001 111102\n"));
  for (const char* file : {"FLDGA07", "FLDGA21"}) {
    SCOPED_TRACE(file);
    restart_host();
    const fs::path path = user_ / "coop/C/KUVA/DATOS" / (std::string{file} + ".DAT");
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "UPDATE layout3 SET digest = NULL", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);

    const CommandResult failed = in_user_folder(listing);

    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_THAT(failed.err, HasSubstr("kuva-host: cannot read " + std::string{file} +
                                      ": status 2 (I/O error or damaged file), so it is not "
                                      "listed\n"));
    EXPECT_THAT(failed.out, HasSubstr("FLDGA32 0001 111102\nOLNSA549 0001 111102\n"));
    EXPECT_THAT(failed.out, Not(HasSubstr(std::string{file} + " ")));
    if (std::string{file} == "FLDGA07") {
      EXPECT_THAT(failed.err, HasSubstr("kuva-host: FLDGA02: not listed, as its pending entries "
                                        "in FLDGA07 cannot be read\n"));
      EXPECT_THAT(failed.out, Not(HasSubstr("FLDGA02 ")));
      restart_host();
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
      load_into_coop("FLDGA07", {pending("0001", 7, "190901", 1)});
    }
  }
}

TEST_F(RecordsMeet, TheAccountsWithoutAnEquivalentAreListedByFileEntityAndAccount) {
  // Entity 0001 has an equivalent for 110101 only, and 0002 for 120101 and a blank account. The
  // rest have none: an account that begins with 4 spaces, with "0000", one of 30 spaces, and one
  // of 30 zeros are listed only where their file's rule looks them up.
  load_into_coop("FMVTA130",
                 {equivalence("0001", "110101", "111101"), equivalence("0002", "", "129999"),
                  equivalence("0002", "120101", "121101")});
  const std::string spaces_first = "    77";
  const std::string zeros_first = "000077";
  const std::string all_zeros(30, '0');
  const auto numbered = [](std::size_t length, const char* entity, const char* serial,
                           std::initializer_list<std::pair<std::size_t, std::string_view>> fields) {
    std::string record = keyed(length, entity, fields);
    return record.replace(4, 2, serial);
  };
  // Blank or 0000, with eight accounts.
  load_into_coop("OFXCA04", {numbered(267, "0001", "01",
                                      {{7, spaces_first},
                                       {37, zeros_first},
                                       {97, all_zeros},
                                       {127, "190901"},
                                       {157, "110101"}}),
                             numbered(267, "0002", "01", {{7, "110101"}, {37, "120101"}})});
  // Blank.
  load_into_coop("OLNSA69", {numbered(156, "0001", "01",
                                      {{33, spaces_first}, {75, zeros_first}, {105, all_zeros}}),
                             numbered(156, "0001", "02", {{75, "110101"}, {105, "190902"}})});
  // All blank or all 0, in a file whose key allows duplicates.
  load_into_coop("AWKRA41", {keyed(86, "0001", {{6, spaces_first}, {36, zeros_first}}),
                             keyed(86, "0001", {{36, all_zeros}})});
  // All blank.
  load_into_coop("OLNSA690", {numbered(468, "0001", "01", {{423, spaces_first}}),
                              numbered(468, "0001", "02", {}),
                              numbered(468, "0001", "03", {{423, all_zeros}})});
  // Never, in a file whose key and entity begin at 8. Only the key's bytes count against the
  // start key: the 8 before it do not, and a record whose serial is blank is not reached.
  const auto movement = [](const char* before_key, const char* entity, const char* serial,
                           std::string_view account) {
    return record_of(583, {{0, before_key}, {8, entity}, {12, serial}, {176, account}});
  };
  load_into_coop(
      "OKSTA63",
      {movement("00000000", "0001", "01", ""), movement("00000000", "0001", "02", "110101"),
       movement("        ", "0001", "03", "190998"), movement("00000000", "0001", "  ", "190999"),
       movement("00000000", "0002", "01", ""), movement("00000000", "0002", "02", "120101")});
  // Only type "002" is converted, and "~" stands for a space.
  const auto typed = [&](const char* serial, const char* type, std::string account) {
    account.resize(30, '~');
    return numbered(629, "0001", serial, {{57, type}, {99, account}});
  };
  load_into_coop("OLNSA267", {typed("01", "002", "1901~01"), typed("02", "001", "190999"),
                              typed("03", "002", "110101"), typed("04", "002", "")});
  // The pending entries, by the journal's rule.
  load_into_coop("FLDGA07", {pending("0001", 1, "190903", 1), pending("0001", 2, "00001234", 1)});
  load_into_coop("OLNSA500", {numbered(100, "0001", "01", {{33, "190904"}, {99, "\n"}})});
  const std::string unmatched = readme_commands("### Accounts without an equivalent");

  // Before the listing of "When records meet", and after the equivalences have changed since.
  const CommandResult too_soon = in_user_folder(unmatched);
  expect_stopped(too_soon,
                 "kuva-host: no equivalences.listed here: run 'kuva-host meet ROOT' in this folder "
                 "first\n");
  in_user_folder(readme_commands("### When records meet"));
  load_into_coop("FMVTA130", {equivalence("0001", "190901", "191901")});
  const CommandResult stale = in_user_folder(unmatched);
  expect_stopped(stale,
                 "kuva-host: equivalences.listed is not what FMVTA130 holds now: run 'kuva-host "
                 "meet ROOT' again\n");
  in_user_folder(readme_commands("### When records meet"));

  const CommandResult result = in_user_folder(unmatched);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "AWKRA41 0001     77\n"
            "AWKRA41 0001 000077\n"
            "FLDGA07 0001 190903\n"
            "OFXCA04 0002 110101\n"
            "OKSTA63 0001 190998\n"
            "OKSTA63 0001 blank\n"
            "OLNSA267 0001 1901 01\n"
            "OLNSA267 0001 blank\n"
            "OLNSA500 0001 190904\n"
            "OLNSA69 0001 000000000000000000000000000000\n"
            "OLNSA69 0001 000077\n"
            "OLNSA69 0001 190902\n"
            "OLNSA690 0001     77\n"
            "OLNSA690 0001 000000000000000000000000000000\n");
  EXPECT_THAT(result.err,
              HasSubstr("kuva-host: OKSTA08 is not there: coop/C/KUVA/DATOS/OKSTA08.DAT\n"));
}

TEST_F(RecordsMeet, TheAuditImagesOfAReKeyedRecordPairAsTheDocsSay) {
  // Enough records that many are re-keyed within one hundredth of a second. The journal's first
  // images are those of the two pending entries' copies.
  Strings equivalences;
  Strings cash_accounts;
  for (int i = 0; i < 400; ++i) {
    equivalences.push_back(equivalence("0001", "1" + digits(i, 5), "2" + digits(i, 5)));
    cash_accounts.push_back(cash("0001", "1" + digits(i, 5), i));
  }
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FLDGA21", cash_accounts);
  load_into_coop("FLDGA02", {entry("0001", 1, "100001", 10), entry("0001", 2, "100002", 20)});
  load_into_coop("FLDGA07", {pending("0001", 3, "100003", 30), pending("0001", 4, "190901", 40)});
  expect_success(in_user_folder("build/kuva-host call coop FMVTR90 entity_code=0001 >/dev/null"));

  std::map<std::string, Strings> deleted;
  std::map<std::string, Strings> inserted;
  for (std::string& record : records_of("AUDIT", sizeof(AuditRecord))) {
    const auto& audit = as<AuditRecord>(record);
    const std::string routine{trimmed(audit.routine_id)};
    const std::string image{audit.record_image.view().substr(0, routine == "FLDGA21" ? 54 : 404)};
    (audit.audit_operation == "99" ? deleted : inserted)[routine].push_back(image);
  }
  ASSERT_EQ(deleted["FLDGA21"].size(), 400);
  ASSERT_EQ(inserted["FLDGA21"].size(), 400);
  for (std::size_t k = 0; k < 400; ++k) {
    const int i = static_cast<int>(k);
    EXPECT_EQ(deleted["FLDGA21"][k], cash("0001", "1" + digits(i, 5), i));
    EXPECT_EQ(inserted["FLDGA21"][k], cash("0001", "2" + digits(i, 5), i));
  }
  // The copies first, with no "99"; then the journal in the order of its old keys.
  const auto journal = [](int line, std::string_view account, long long amount, bool copied) {
    return entry("0001", line, account, amount, copied ? "00010" : "00000");
  };
  EXPECT_EQ(inserted["FLDGA02"],
            (Strings{journal(3, "100003", 30, true), journal(4, "190901", 40, true),
                     journal(1, "200001", 10, false), journal(2, "200002", 20, false),
                     journal(3, "200003", 30, true)}));
  EXPECT_EQ(deleted["FLDGA02"],
            (Strings{journal(1, "100001", 10, false), journal(2, "100002", 20, false),
                     journal(3, "100003", 30, true)}));
}

class WantedMerge : public RecordsMeet {
 protected:
  // The accounting files pass over the first two, and so they meet no other record there. A tab
  // in a free field is a byte like any other.
  WantedMerge() {
    std::string with_tab = equivalence("0002", "150102", "150109");
    with_tab[70] = '\t';
    load_into_coop("FMVTA130", {
                                   equivalence("0001", "    9999", "111102"),
                                   equivalence("0001", "00009999", "111102"),
                                   equivalence("0001", "110102", "111102"),
                                   equivalence("0001", "110103", "111102"),
                                   equivalence("0001", "110401", "110402"),
                                   equivalence("0001", "110501", ""),
                                   equivalence("0001", "1571", "1401"),
                                   equivalence("0001", "1576", "1401"),
                                   equivalence("0002", "150101", "150109"),
                                   with_tab,
                               });
  }

  // The README's sum alone, for the file, amounts and entities of `line`.
  CommandResult sum_alone(const std::string& line, const std::string& before = "") const {
    return in_user_folder(before +
                          replaced(readme_commands("### Summing the records of a wanted merge"),
                                   "FLDGA21 --amounts 35:20 --entities 0001", line));
  }

  // The listing, then the sum.
  CommandResult sum(const std::string& line) const {
    in_user_folder(readme_commands("### When records meet"));
    return sum_alone(line);
  }

  void expect_unchanged(const CommandResult& result, const std::string& message,
                        const Strings& before, const std::string& file = "FLDGA21") const {
    expect_stopped(result, HasSubstr(message));
    EXPECT_EQ(records_of(file, before.front().size()), before);
  }
};

// `work` runs in a process of its own on coop, with `before_commit` called as it is about to
// commit a file. Exit 4 if it throws.
int in_child_on_coop(const fs::path& user, const std::function<void()>& before_commit,
                     const std::function<void(host::Host&)>& work) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(user.c_str()) != 0) _exit(3);
    host::Host& host = host::start_host("coop");
    host.store.before_commit = [&](const fs::path&) { before_commit(); };
    try {
      work(host);
    } catch (const std::exception&) {
      _exit(4);
    }
    host.finish();
    _exit(host.runtime.failed() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The sum holds the lock for all writing by the time it commits.
int sum_in_child(const fs::path& user, const std::function<void()>& before_commit) {
  return in_child_on_coop(user, before_commit, [](host::Host& host) {
    before_run::sum(host, "coop", {"FLDGA21", {"35:20"}, {"0001"}});
  });
}

// A load of the file `added` through `routine`, in a process of its own that begins it once the
// file `go` is there, and then writes its exit status into `load.status`.
pid_t load_on_go(const fs::path& user, const std::string& routine) {
  std::fflush(nullptr);
  const pid_t load = fork();
  if (load == 0) {
    const std::string script =
        "cd '" + user.string() + "' && while [ ! -e go ]; do sleep 0.01; done && " +
        "build/kuva-host load coop " + routine + " added; echo $? > load.status";
    execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
    _exit(5);
  }
  return load;
}

// In a writer's hook: lets that load begin, and ends the writer with exit 6 if the load has ended
// half a second later.
void let_the_load_begin() {
  std::ofstream{"go"} << "";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (fs::exists("load.status")) _exit(6);
}

// A kill, as by Ctrl-C, just before the commit, and a full disk at the commit: the file is as
// it was, nothing is left beside it, and the next sum sums it.
TEST_F(WantedMerge, AKillOrAFullDiskLeavesTheFileAsItWas) {
  Strings before;
  for (int i = 0; i < 3'000; ++i) {
    before.push_back(cash("0001", i % 2 == 0 ? "110102" : "110103", i));
    before.back().replace(10, 4, digits(i, 4));  // each pair apart from the others
  }
  std::ranges::sort(before);
  Strings equivalences;
  for (int i = 0; i < 3'000; i += 2) {
    equivalences.push_back(equivalence("0001", "110102" + digits(i, 4), "111102" + digits(i, 4)));
    equivalences.push_back(
        equivalence("0001", "110103" + digits(i + 1, 4), "111102" + digits(i, 4)));
  }
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FLDGA21", before);
  write_file(user_ / "FLDGA21.DAT.bak", "a copy of my own");
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  restart_host();

  const int killed = sum_in_child(user_, [] { std::raise(SIGKILL); });
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_EQ(records_of("FLDGA21", 54), before);
  // A kill at a second commit, if there were one, would leave the file between.
  int commits = 0;
  const int second = sum_in_child(user_, [&] {
    if (++commits == 2) std::raise(SIGKILL);
  });
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << "one commit, not killed";
  EXPECT_EQ(records_of("FLDGA21", 54).size(), 1'500);
  restart_host();
  const fs::path file = user_ / "coop/C/KUVA/DATOS/FLDGA21.DAT";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  load_into_coop("FLDGA21", before);

  // The file's log grows past the size that a process may write, as on a full disk.
  const CommandResult full = sum_alone("FLDGA21 --amounts 35:20 --entities 0001", "ulimit -f 64; ");
  EXPECT_EQ(full.exit_code, 1) << full.err;
  EXPECT_THAT(full.err, HasSubstr("FLDGA21.DAT"));
  EXPECT_THAT(full.out, Not(HasSubstr("gave way")));
  EXPECT_EQ(records_of("FLDGA21", 54), before);

  const CommandResult summed = sum_alone("FLDGA21 --amounts 35:20 --entities 0001");
  expect_success(summed);
  EXPECT_EQ(summed.out, "FLDGA21: 1500 records gave way to those that carry their sums\n");
  const Strings after = records_of("FLDGA21", 54);
  ASSERT_EQ(after.size(), 1'500);
  EXPECT_EQ(after[1], cash("0001", "1101020002", 2 + 3));
  EXPECT_EQ(names_in(""),
            (Strings{"FLDGA21.DAT.bak", "build", "coop", "docs", "equivalences.listed", "input"}))
      << "nothing kept beside it, and the copy of its own stays";
}

// A load that comes while the sum holds the lock waits for it, and then adds its records to the
// summed file: neither loses a record.
TEST_F(WantedMerge, ALoadBesideTheSumWaitsAndLosesNothing) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230)};
  load_into_coop("FLDGA21", before);
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  write("added", {cash("0002", "190901", 5), cash("0002", "190902", 6)});
  restart_host();

  // The load starts once the sum holds the lock, and has not ended half a second later.
  const pid_t load = load_on_go(user_, "FLDGA21");
  const int status = sum_in_child(user_, let_the_load_begin);
  int load_status = 0;
  ASSERT_EQ(waitpid(load, &load_status, 0), load);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "6: the load did not wait";
  EXPECT_EQ(read_file(user_ / "load.status"), "0\n");
  EXPECT_EQ(records_of("FLDGA21", 54),
            (Strings{cash("0001", "110102", 1'230), cash("0002", "190901", 5),
                     cash("0002", "190902", 6)}));
}

TEST_F(WantedMerge, TheExampleIsSummedIntoItsFirstRecord) {
  // 110402 has no equivalent: it stays, and 110401 comes to it. Entity 0002 is not named, so its
  // records stay as they are, whatever they hold, although its equivalences would merge them.
  const Strings before = {
      cash("0001", "    9999", 7),
      cash("0001", "00009999", 8),
      cash("0001", "110102", 1'000),
      cash("0001", "110103", 230),
      cash("0001", "110401", 40),
      cash("0001", "110402", 5),
      cash("0001", "190901", 0),
      cash("0002", "110102", 9),
      cash("0002", "150101", 123456789012345),
      cash("0002", "150102", 1),
      record_of(54, {{0, "0002"}, {4, "150103"}, {34, "NO ES UN SALDO"}}),
  };
  load_into_coop("FLDGA21", before);

  const CommandResult result =
      in_user_folder(readme_commands("### When records meet") +
                     readme_commands("### Summing the records of a wanted merge"));

  expect_success(result);
  EXPECT_EQ(result.out,
            "0001111102                        \n"
            "00011401                          \n"
            "0002150109                        \n"
            "FLDGA21 0001 110402\n"
            "FLDGA21 0001 111102\n"
            "FLDGA21 0002 150109\n"
            "FLDGA21: 2 records gave way to those that carry their sums\n");
  EXPECT_THAT(result.err,
              HasSubstr("kuva-host: OLNSA692 is not there: coop/C/KUVA/DATOS/OLNSA692.DAT\n"
                        "kuva-host: OLNSA549 is not there: coop/C/KUVA/DATOS/OLNSA549.DAT\n"))
      << "the listing goes on past a file that is not there";
  const Strings summed = {
      before[0],
      before[1],
      cash("0001", "110102", 1'230),
      cash("0001", "110401", 45),
      before[6],
      before[7],
      before[8],
      before[9],
      before[10],
  };
  EXPECT_EQ(records_of("FLDGA21", 54), summed);

  // Once more, nothing meets, and the file is left as it is. Its name is taken as dump takes it.
  const CommandResult again = sum_alone("fldga21 --amounts 35:20 --entities 0001");
  expect_success(again);
  EXPECT_EQ(again.out, "FLDGA21: no records meet, so the file is left as it is\n");

  expect_success(in_user_folder("build/kuva-host call coop FMVTR90 entity_code=0001 >/dev/null"));
  EXPECT_EQ(records_of("FLDGA21", 54), (Strings{before[0], before[1], cash("0001", "110402", 45),
                                                cash("0001", "111102", 1'230), before[6], before[7],
                                                before[8], before[9], before[10]}));
}

TEST_F(WantedMerge, WithNothingToSumTheFirstRecordStaysAsItIs) {
  load_into_coop("FLDGA21", {cash("0002", "150101", 4), cash("0002", "150102", 3)});

  const CommandResult result = sum("FLDGA21 --amounts none --entities 0002");

  expect_success(result);
  EXPECT_THAT(result.out, HasSubstr("FLDGA21: 1 record gave way to those that carry their sums\n"));
  EXPECT_EQ(records_of("FLDGA21", 54), Strings{cash("0002", "150101", 4)});
}

TEST_F(WantedMerge, StopsBeforeTheFileChangesOnEquivalencesThatAreMissingOrNotTheListedOnes) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230)};
  load_into_coop("FLDGA21", before);
  const std::string line = "FLDGA21 --amounts 35:20 --entities 0001";
  const std::string remove_equivalences =
      "rm coop/C/KUVA/CONTABIL/FMVTA130.DAT && rm -f coop/C/KUVA/CONTABIL/FMVTA130.DAT-wal "
      "coop/C/KUVA/CONTABIL/FMVTA130.DAT-shm\n";

  // Before any listing.
  expect_unchanged(sum_alone(line),
                   "kuva-host: no equivalences.listed here: run 'kuva-host meet ROOT' in this "
                   "folder first\n",
                   before);

  // A listing while the equivalences are missing stops at once, and leaves no listing.
  expect_success(in_user_folder(remove_equivalences));
  const CommandResult listing = in_user_folder(readme_commands("### When records meet"));
  EXPECT_EQ(listing.exit_code, 2);
  EXPECT_EQ(listing.out, "");
  EXPECT_FALSE(fs::exists(user_ / "equivalences.listed"));
  expect_unchanged(sum_alone(line), "kuva-host: FMVTA130 is not there", before);

  // A listing of equivalences that have changed since.
  load_into_coop("FMVTA130", {equivalence("0002", "110102", "111102")});
  expect_success(in_user_folder(readme_commands("### When records meet")));
  expect_unchanged(sum_alone(line), "kuva-host: FMVTA130 holds no equivalence of 0001\n", before);
  load_into_coop("FMVTA130", {equivalence("0001", "110103", "111102")});
  expect_unchanged(sum_alone(line),
                   "kuva-host: equivalences.listed is not what FMVTA130 holds now: run "
                   "'kuva-host meet ROOT' again\n",
                   before);
}

TEST_F(WantedMerge, StopsBeforeTheFileChangesOnWhatItIsGivenOrCannotSum) {
  // Twenty-one records meet on 111102: ten of 20 nines, one of 9, and ten of 0. In 0003 one
  // balance has a minus.
  Strings equivalences;
  Strings before;
  for (int i = 1; i <= 21; ++i) {
    const std::string account = "1201" + digits(i, 2);
    equivalences.push_back(equivalence("0001", account, "111102"));
    const std::string amount = i <= 10 ? std::string(20, '9') : digits(i == 11 ? 9 : 0, 20);
    before.push_back(record_of(54, {{0, "0001"}, {4, account}, {34, amount}}));
  }
  before.push_back(record_of(54, {{0, "0003"}, {4, "190902"}, {34, "-0000000000000000012"}}));
  before.push_back(cash("0003", "190903", 1));
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FMVTA130", {equivalence("0003", "190902", "190903")});
  load_into_coop("FLDGA21", before);
  in_user_folder(readme_commands("### When records meet"));

  const std::pair<std::string, std::string> refused[] = {
      {"FLDGA21 --entities 0001", "kuva-host: --amounts is required; see --help\n"},
      {"FLDGA21 --amounts 35:20 --key 30 --entities 0001",
       "kuva-host: The following arguments were not expected: 30 --key; see --help\n"},
      {"FLDGA21 --amounts '' --entities 0001",
       "kuva-host: --amounts is empty: for a file with nothing to sum, say --amounts none\n"},
      {"FLDGA99 --amounts none --entities 0001",
       "kuva-host: FLDGA99 is none of the module files that docs/files.md lists\n"},
      {"FLDGA2. --amounts 35:20 --entities 0001",
       "kuva-host: FLDGA2. is none of the module files that docs/files.md lists\n"},
      {"FLDGA78 --amounts none --entities 0001",
       "kuva-host: FLDGA78 is not re-keyed, so its records never meet\n"},
      {"FLDGA21 --amounts 34:20 --entities 0001",
       "kuva-host: an amount is not after the key and within the record of 54 bytes: 34:20\n"},
      {"FLDGA21 --amounts 36:20 --entities 0001",
       "kuva-host: an amount is not after the key and within the record of 54 bytes: 36:20\n"},
      {"FLDGA21 --amounts 35 --entities 0001",
       "kuva-host: an amount is not start:length or start:length:signed: 35\n"},
      {"FLDGA21 --amounts 35:20 35:18 --entities 0001",
       "kuva-host: two amounts overlap: 35:20 and 35:18\n"},
      {"FLDGA21 --amounts 45:10 35:11:signed --entities 0001",
       "kuva-host: two amounts overlap: 45:10 and 35:11:signed\n"},
      {"FLDGA21 --amounts 35:20 --entities", "kuva-host: --entities: 1 required TEXT missing"},
      {"FLDGA21 --amounts 35:20 --entities 001", "kuva-host: an entity has 4 characters: 001\n"},
      {"FLDGA21 --amounts 35:20 --entities 0003 0004",
       "kuva-host: FMVTA130 holds no equivalence of 0004\n"},
      // Ten of 20 nines and one of 1 make 21 digits, and a minus is no digit where the field has
      // no sign.
      {"FLDGA21 --amounts 35:20 --entities 0001",
       "kuva-host: FLDGA21: a sum does not fit its field of 20 characters: "
       "999999999999999999999\n"},
      {"FLDGA21 --amounts 35:20 --entities 0003",
       "kuva-host: FLDGA21: an amount is not digits: -0000000000000000012\n"},
      {"FLDGA21 --amounts 35:20:signed --entities 0003",
       "kuva-host: FLDGA21: an amount is not digits: -0000000000000000012\n"},
  };
  for (const auto& [line, message] : refused) {
    SCOPED_TRACE(line);
    const CommandResult result = sum_alone(line);
    expect_unchanged(result, message, before);
  }
}

TEST_F(WantedMerge, SumsAreExactWhateverTheirDigits) {
  // 10^18 + 98765432109876543 in 0002; 0001's one meets no other, and is left as it is. In
  // 0003 the sum takes the field's 20 digits.
  load_into_coop("FMVTA130", {equivalence("0003", "150101", "150109")});
  const auto balance = [](const char* entity, const char* account, const char* digits) {
    return record_of(54, {{0, entity}, {4, account}, {34, digits}});
  };
  const Strings before = {cash("0001", "190901", 98765432109876543),
                          balance("0002", "150101", "01000000000000000000"),
                          cash("0002", "150102", 98765432109876543),
                          cash("0002", "150103", 7),
                          balance("0003", "150101", "50000000000000000000"),
                          balance("0003", "150109", "49999999999999999999")};
  load_into_coop("FLDGA21", before);

  const CommandResult result = sum("FLDGA21 --amounts 35:20 --entities 0001 0002 0003");

  expect_success(result);
  EXPECT_EQ(records_of("FLDGA21", 54),
            (Strings{before[0], balance("0002", "150101", "01098765432109876543"), before[3],
                     balance("0003", "150101", "99999999999999999999")}));
}

TEST_F(WantedMerge, AnyFileOfTheTableSumsItsSignedAndUnsignedAmountsAndLeavesWhatIsNotReached) {
  // A signed amount of 15 digits at offset 199, a count of 10 at 214, a digit at 224, and a tab.
  const auto credit_entry = [](const std::string& head, const char* account,
                               const char* signed_amount, const char* count, char digit) {
    std::string record =
        keyed(377, head, {{168, account}, {199, signed_amount}, {214, count}, {300, "\t"}});
    record[224] = digit;
    return record;
  };
  const auto reached = [&](const char* entity, const char* account, const char* signed_amount,
                           const char* count, char digit) {
    return credit_entry(credit_key(entity), account, signed_amount, count, digit);
  };
  // Entity 0001's "00009999" is looked up in this file, and meets 110102: 2 - 3 is -1, and its
  // count of 0 takes no sign. Its 1571 and 1576 have a blank loan number, below the start key:
  // the run does not reach them, and they stay apart.
  const Strings before = {
      credit_entry("0001", "1571", "000000000000011", "0000000001", '1'),
      credit_entry("0001", "1576", "000000000000022", "0000000002", '2'),
      reached("0001", "00009999", "000000000000002", "0000000000", '2'),
      reached("0001", "110102", "00000000000000s", "0000000000", '3'),
      reached("0001", "150101", "000000000000001", "0000000001", '1'),
      reached("0002", "150101", "000000000001234", "0000000007", '9'),
      reached("0002", "150102", "00000000000500r", "0000000003", '5'),
      reached("0002", "160101", "00000000000000p", "0000000000", '0'),
  };
  load_into_coop("OLNSA396", before);
  const std::string line = "OLNSA396 --entities 0001 0002 --amounts ";

  // A sum that does not fit, or an amount read without its sign, stops before the file changes.
  const std::pair<std::string, std::string> refused[] = {
      {"200:15:signed 225:1", "OLNSA396: a sum does not fit its field of 1 character: 14\n"},
      {"200:15", "OLNSA396: an amount is not digits: 00000000000000s\n"},
  };
  for (const auto& [amounts, message] : refused) {
    SCOPED_TRACE(amounts);
    expect_unchanged(sum(line + amounts), message, before, "OLNSA396");
  }

  const CommandResult result = sum(line + "200:15:signed 215:10");

  expect_success(result);
  EXPECT_THAT(result.out,
              HasSubstr("OLNSA396: 2 records gave way to those that carry their sums\n"));
  // 1234 - 5002 is -3768, whose last digit 8 is carried as "x".
  const Strings summed = {before[0],
                          before[1],
                          reached("0001", "00009999", "00000000000000q", "0000000000", '2'),
                          before[4],
                          reached("0002", "150101", "00000000000376x", "0000000010", '9'),
                          before[7]};
  EXPECT_EQ(records_of("OLNSA396", 377), summed);
  expect_success(in_user_folder("build/kuva-host call coop FMVTR87 entity_code=0002 >/dev/null"));
  EXPECT_EQ(records_of("OLNSA396", 377).at(4),
            reached("0002", "150109", "00000000000376x", "0000000010", '9'));
}

TEST_F(WantedMerge, StopsWhereARecordThatIsNotReachedHoldsAKeyThatAnotherTakes) {
  // A journal record whose key ends below the start key's "00000" keeps its blank account; 110501
  // is erased, and comes to that very key.
  const std::string head = "0001" + std::string(23, '0') + " 000000";
  const Strings before = {
      record_of(404, {{0, head}, {64, "     "}, {69, digits(1, 15)}}),
      record_of(404, {{0, head}, {34, "110501"}, {64, "     "}, {69, digits(2, 15)}}),
  };
  load_into_coop("FLDGA02", before);

  expect_unchanged(sum("FLDGA02 --amounts 70:15 --entities 0001"),
                   "FLDGA02: a record that the run does not reach holds a key that another takes; "
                   "mend it by hand\n",
                   before, "FLDGA02");
}

TEST_F(WantedMerge, StopsOnceTheConversionOfItsFileHasRunForAnEntityNamed) {
  load_into_coop("FMVTA130", {equivalence("0003", "150101", "150109"),
                              equivalence("0003", "150102", "150109")});
  load_into_coop("FLDGA21",
                 {cash("0001", "110102", 1'000), cash("0001", "110103", 230),
                  cash("0002", "150101", 1), cash("0003", "150101", 3), cash("0003", "150102", 4)});
  // Without the audit trail, only the run log tells of the run.
  expect_success(in_user_folder(
      "build/kuva-host call coop FMVTR90 entity_code=0002 audit_switch=0 >/dev/null"));
  EXPECT_EQ(records_of("AUDIT", 3571), Strings{});
  const Strings after_the_run = {cash("0001", "110102", 1'000), cash("0001", "110103", 230),
                                 cash("0002", "150109", 1), cash("0003", "150101", 3),
                                 cash("0003", "150102", 4)};
  expect_unchanged(sum("FLDGA21 --amounts 35:20 --entities 0001 0002"),
                   "kuva-host: FMVTR90 has run for 0002, by the run log: the listings and the sum "
                   "only mean something before the run\n",
                   after_the_run);

  // Another entity's records are still summed.
  const CommandResult other = sum("FLDGA21 --amounts 35:20 --entities 0003");
  expect_success(other);
  EXPECT_THAT(other.out, HasSubstr("FLDGA21: 1 record gave way to those that carry their sums\n"));
  EXPECT_EQ(records_of("FLDGA21", 54).back(), cash("0003", "150101", 7));

  // A kill leaves the run log without the run's line, but the audit trail holds what it wrote.
  // Of the credits files, OLNSA250 holds its entity at 8. The budget's conversion writes first an
  // image that holds a line feed, which must not put the images after it out of step.
  std::string budget_line = record_of(84, {{0, "0003"}, {4, "P1"}, {34, "150101"}, {64, "A"}});
  budget_line[65] = '\n';
  load_into_coop("FBGTA05", {budget_line});
  expect_success(in_user_folder("build/kuva-host call coop FMVTR91 entity_code=0003 >/dev/null"));
  load_into_coop(
      "OLNSA250",
      {record_of(
          383,
          {{0, std::string(8, '0')}, {8, "0001"}, {12, std::string(34, '0')}, {192, "110102"}})});
  expect_success(in_user_folder("build/kuva-host call coop FMVTR87 entity_code=0001 >/dev/null"));
  fs::remove(user_ / "coop/C/KUVA/SISTEMAS/RUNLOG.TXT");
  const Strings credit_entries = {keyed(377, credit_key("0001"), {{168, "110102"}}),
                                  keyed(377, credit_key("0001"), {{168, "110103"}})};
  load_into_coop("OLNSA396", credit_entries);
  expect_unchanged(sum("OLNSA396 --amounts none --entities 0001"),
                   "kuva-host: FMVTR87 has run for 0001, by the audit trail: the listings and the "
                   "sum only mean something before the run\n",
                   credit_entries, "OLNSA396");
}

// Whether another process holds the lock for all writing of the installation.
bool is_locked(const fs::path& lock_file) {
  const int descriptor = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_start = 0;
  range.l_len = 1;
  const bool locked =
      descriptor >= 0 && fcntl(descriptor, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  if (descriptor >= 0) close(descriptor);
  return locked;
}

// A sum that begins while a load holds the lock reads the file only once the load has committed,
// and so sums a record of the load that meets one of the file.
TEST_F(WantedMerge, ASumBesideALoadReadsTheFileOnceTheLoadHasCommitted) {
  load_into_coop("FLDGA21", {cash("0001", "110102", 1'000)});
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  Strings added = {cash("0001", "110103", 230)};
  for (int i = 0; i < 60'000; ++i) added.push_back(cash("0002", "1" + digits(i, 5), i));
  write("added", added);
  restart_host();

  std::fflush(nullptr);
  const pid_t load = fork();
  if (load == 0) {
    execl(KUVA_HOST, KUVA_HOST, "load", (user_ / "coop").c_str(), "FLDGA21",
          (user_ / "added").c_str(), nullptr);
    _exit(5);
  }
  int load_status = 0;
  while (!is_locked(user_ / "coop/kuva.lock")) {
    ASSERT_EQ(waitpid(load, &load_status, WNOHANG), 0) << "the load ended before it took the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const CommandResult summed = sum_alone("FLDGA21 --amounts 35:20 --entities 0001");
  ASSERT_EQ(waitpid(load, &load_status, 0), load);

  expect_success(summed);
  EXPECT_EQ(summed.out, "FLDGA21: 1 record gave way to those that carry their sums\n");
  EXPECT_TRUE(WIFEXITED(load_status) && WEXITSTATUS(load_status) == 0);
  const Strings after = records_of("FLDGA21", 54);
  ASSERT_EQ(after.size(), 60'001);
  EXPECT_EQ(after.front(), cash("0001", "110102", 1'230));
}

// Where the run log or the audit trail cannot be read, nothing tells whether a conversion has
// run: the sum stops, whatever the file holds.
TEST_F(WantedMerge, StopsWhereTheRunLogOrTheAuditTrailCannotBeRead) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230)};
  load_into_coop("FLDGA21", before);
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  const std::string line = "FLDGA21 --amounts 35:20 --entities 0001";
  const fs::path run_log = user_ / "coop/C/KUVA/SISTEMAS/RUNLOG.TXT";
  const std::string lines = read_file(run_log);

  write_file(run_log, lines + "a line cut short");
  expect_unchanged(sum_alone(line), "nothing tells whether a conversion has run\n", before);

  write_file(run_log, lines);
  restart_host();
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open((user_ / "coop/C/KUVA/SISTEMAS/AUDIT.DAT").c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, "UPDATE layout3 SET digest = NULL", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);
  expect_unchanged(sum_alone(line), "nothing tells whether a conversion has run\n", before);
}

// `load --replace` of FMVTA130. The replacement holds a key of the file, which it can take only
// once the file's records are deleted.
class Replacing : public RecordsMeet {
 protected:
  Replacing() {
    for (int i = 0; i < 2'000; ++i) {
      before.push_back(equivalence("0001", "1101" + digits(i, 4), "1111" + digits(i, 4)));
    }
    replacement.push_back(equivalence("0001", "11010000", "12220000"));
    for (int i = 0; i < 1'500; ++i) {
      replacement.push_back(equivalence("0002", "1501" + digits(i, 4), "1509" + digits(i, 4)));
    }
    load_into_coop("FMVTA130", before);
    write("replacement", replacement);
    restart_host();
  }

  // In a process of its own, which stops with exit 7 if a read comes before it holds the lock.
  int replace_in_child(const std::function<void()>& before_commit) const {
    return in_child_on_coop(user_, before_commit, [&](host::Host& host) {
      host.store.before_read = [&](host::KeyedFile&) {
        if (!is_locked(user_ / "coop/kuva.lock")) _exit(7);
      };
      host::Loader loader{host, "FMVTA130"};
      host::replace_records(host, loader, [&] {
        for (const std::string& record : replacement) loader.insert(record);
      });
    });
  }

  Strings before;
  Strings replacement;
};

// A kill as it is about to commit, and a full disk at the commit, leave the file exactly as it
// was; there is no second commit to be killed at; and the next replace replaces it.
TEST_F(Replacing, AKillOrAFullDiskAtItsCommitLeavesTheFileAsItWas) {
  const int killed = replace_in_child([] { std::raise(SIGKILL); });
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_EQ(records_of("FMVTA130", 84), before);

  const CommandResult full =
      in_user_folder("ulimit -f 64; build/kuva-host load coop FMVTA130 replacement --replace");
  EXPECT_EQ(full.exit_code, 1) << full.err;
  EXPECT_THAT(full.err, HasSubstr("FMVTA130.DAT"));
  EXPECT_EQ(records_of("FMVTA130", 84), before);
  restart_host();

  int commits = 0;
  const int once = replace_in_child([&] {
    if (++commits == 2) std::raise(SIGKILL);
  });
  EXPECT_TRUE(WIFEXITED(once) && WEXITSTATUS(once) == 0) << once << ": 7, a read before the lock";
  EXPECT_EQ(records_of("FMVTA130", 84), replacement);
}

// Each stops with exit 2 before the file changes, a record refused after 1,500 that it took
// included. A file that is not there is made.
TEST_F(Replacing, StopsWithNothingChangedOnAnInputThatIsNotWholeOrARefusedRecord) {
  write_file(user_ / "empty", "");
  write_file(user_ / "cut", joined(replacement) + "x");
  write_file(user_ / "twice", joined(replacement) + replacement[7]);
  const std::pair<std::string, std::string> cases[] = {
      {"missing", "kuva-host: cannot read the file missing\n"},
      {"empty", "kuva-host: empty is empty, so nothing was changed\n"},
      {"cut", "kuva-host: cut has 126085 bytes, not a multiple of the record length 84\n"},
      {"twice",
       "kuva-host: FMVTA130 refused record 1502: status 5 (duplicate key); nothing was changed\n"},
  };
  for (const auto& [input, message] : cases) {
    expect_stopped(in_user_folder("build/kuva-host load coop FMVTA130 " + input + " --replace"),
                   message);
    EXPECT_EQ(records_of("FMVTA130", 84), before) << input;
  }

  write("cash", {cash("0001", "110102", 5)});
  expect_success(in_user_folder("build/kuva-host load coop FLDGA21 cash --replace"));
  EXPECT_EQ(records_of("FLDGA21", 54), Strings{cash("0001", "110102", 5)});
}

// A load that comes while the replace holds the lock waits for its commit, and then adds to the
// replaced file.
TEST_F(Replacing, ALoadBesideItWaitsAndLosesNothing) {
  const Strings added = {equivalence("0003", "110101", "110102"),
                         equivalence("0003", "110102", "110103")};
  write("added", added);

  const pid_t load = load_on_go(user_, "FMVTA130");
  const int status = replace_in_child(let_the_load_begin);
  write_file(user_ / "go", "");  // for a replace that ended before its commit
  int load_status = 0;
  ASSERT_EQ(waitpid(load, &load_status, 0), load);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "6: the load did not wait; 7: a read before the lock";
  EXPECT_EQ(read_file(user_ / "load.status"), "0\n");
  Strings after = replacement;
  after.insert(after.end(), added.begin(), added.end());
  EXPECT_EQ(records_of("FMVTA130", 84), after);
}

class ChainsAndSwaps : public RecordsMeet {
 protected:
  ChainsAndSwaps() {
    write("equivalences", equivalences);
    load_into_coop("FMVTA130", equivalences);
    load_into_coop("FLDGA21", cash_accounts);
  }

  // In 0001 the chain's first account comes first, so one run meets 110102 still there. In 0002
  // the chain runs the other way, and the swap has another partner. 190901 keeps its number, and
  // so goes to no temporary account.
  const Strings equivalences = {
      equivalence("0001", "110101", "110102"), equivalence("0001", "110102", "110103"),
      equivalence("0001", "110201", "110202"), equivalence("0001", "110202", "110201"),
      equivalence("0001", "110301", "111301"), equivalence("0001", "190901", "190901"),
      equivalence("0002", "110101", "110301"), equivalence("0002", "110301", "110101"),
      equivalence("0002", "120102", "120101"), equivalence("0002", "120103", "120102"),
  };
  const Strings cash_accounts = {
      cash("0001", "110101", 100),     cash("0001", "110102", 20),
      cash("0001", "110201", 4'000),   cash("0001", "110202", 50'000),
      cash("0001", "110301", 600'000), cash("0001", "190901", 1),
      cash("0002", "110101", 7),       cash("0002", "110301", 80),
      cash("0002", "120102", 900),     cash("0002", "120103", 3),
  };
  const Strings converted_cash = {
      cash("0001", "110102", 100),     cash("0001", "110103", 20),
      cash("0001", "110201", 50'000),  cash("0001", "110202", 4'000),
      cash("0001", "111301", 600'000), cash("0001", "190901", 1),
      cash("0002", "110101", 80),      cash("0002", "110301", 7),
      cash("0002", "120101", 900),     cash("0002", "120102", 3),
  };
};

TEST_F(ChainsAndSwaps, GoInTwoStagesOfEveryConversion) {
  load_into_coop("FLDGA02", {
                                entry("0001", 1, "110101", 10),
                                entry("0001", 1, "110102", 20),
                                entry("0001", 2, "110201", 30),
                                entry("0001", 2, "110202", 40),
                                entry("0001", 3, "110301", 50),
                                entry("0002", 1, "110101", 1),
                                entry("0002", 1, "110301", 2),
                                entry("0002", 2, "120102", 3),
                                entry("0002", 2, "120103", 4),
                            });
  Strings pending_entries = {pending("0001", 1, "110101", 5), pending("0001", 2, "110202", 6),
                             pending("0002", 1, "120103", 7)};
  load_into_coop("FLDGA07", pending_entries);
  // Both accounts in the key.
  load_into_coop("FLDGA67", {keyed(64, "0001", {{4, "110101"}, {34, "110201"}}),
                             keyed(64, "0002", {{4, "110301"}, {34, "120103"}})});
  // Converted in place, five fields a record.
  const auto parameters = [](std::string_view entity, const Strings& accounts) {
    return record_of(174, {{0, entity},
                           {4, accounts[0]},
                           {34, accounts[1]},
                           {64, accounts[2]},
                           {94, accounts[3]},
                           {124, accounts[4]}});
  };
  load_into_coop("FLDGA78", {parameters("0001", {"110101", "110102", "110201", "110202", "190901"}),
                             parameters("0002", {"110101", "110301", "120102", "120103", ""})});
  // A file of the credits conversion, keyed by the account.
  const auto control = [](const char* entity, const char* account) {
    return keyed(55, entity, {{4, account}, {34, std::string{"CONTROL "} + account}});
  };
  load_into_coop("OLNSA549", {control("0001", "110101"), control("0001", "110102"),
                              control("0002", "110101"), control("0002", "110301")});

  const CommandResult once = in_user_folder(
      "cp -a coop coop.once && build/kuva-host call coop.once FMVTR90 entity_code=0001");
  EXPECT_EQ(once.exit_code, 1) << "one run with the whole table must meet the chain";
  EXPECT_THAT(once.err, HasSubstr("status 5"));

  const std::map<int, std::string> steps = numbered_steps(readme_commands("### Chains and swaps"));
  ASSERT_EQ(steps.size(), 5);
  const CommandResult first = in_user_folder(alone(steps.at(1)));
  expect_success(first);
  EXPECT_EQ(first.out, "stage2 holds the entities 0001 0002\n");
  for (int step = 2; step <= 3; ++step) expect_success(in_user_folder(alone(steps.at(step))));

  // A kill after stage 1 leaves FLDGA07's latest records in its -wal: they move with it.
  const std::string late_entry = pending("0003", 1, "170101", 9);
  restart_host();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    host::Host& host = host::start_host(user_ / "coop");
    host::Loader{host, "FLDGA07"}.insert(late_entry);
    host.finish();
    std::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(user_ / "coop/C/KUVA/DATOS/FLDGA07.DAT-wal"));
  pending_entries.push_back(late_entry);

  expect_success(in_user_folder(alone(steps.at(4))));
  EXPECT_EQ(joined(records_of("FMVTA130", 84)), read_file(user_ / "stage2")) << "stage 2's alone";
  for (const std::string& name : names_in("coop/C/KUVA/DATOS")) {
    EXPECT_THAT(name, Not(HasSubstr("FLDGA07"))) << "while stage 2 runs";
  }
  EXPECT_EQ(names_in("coop/aside"), (Strings{"FLDGA07.DAT", "FLDGA07.DAT-shm", "FLDGA07.DAT-wal"}));
  expect_success(in_user_folder(alone(steps.at(5))));

  EXPECT_EQ(records_of("FLDGA21", 54), converted_cash);
  // The pending entries count once, under their new accounts.
  EXPECT_EQ(journal_balances(), (std::map<std::string, long long>{
                                    {"0001 110102", 15},
                                    {"0001 110103", 20},
                                    {"0001 110201", 46},
                                    {"0001 110202", 30},
                                    {"0001 111301", 50},
                                    {"0002 110101", 2},
                                    {"0002 110301", 1},
                                    {"0002 120101", 3},
                                    {"0002 120102", 11},
                                }));
  EXPECT_EQ(records_of("FLDGA02", 404).size(), 12);
  EXPECT_EQ(records_of("FLDGA67", 64),
            (Strings{keyed(64, "0001", {{4, "110102"}, {34, "110202"}}),
                     keyed(64, "0002", {{4, "110101"}, {34, "120102"}})}));
  EXPECT_EQ(records_of("FLDGA78", 174),
            (Strings{parameters("0001", {"110102", "110103", "110202", "110201", "190901"}),
                     parameters("0002", {"110301", "110101", "120101", "120102", ""})}));
  // Each record keeps the rest of itself: its old account after "CONTROL".
  EXPECT_EQ(records_of("OLNSA549", 55),
            (Strings{keyed(55, "0001", {{4, "110102"}, {34, "CONTROL 110101"}}),
                     keyed(55, "0001", {{4, "110103"}, {34, "CONTROL 110102"}}),
                     keyed(55, "0002", {{4, "110101"}, {34, "CONTROL 110301"}}),
                     keyed(55, "0002", {{4, "110301"}, {34, "CONTROL 110101"}})}));

  EXPECT_EQ(records_of("FLDGA07", 429), pending_entries) << "back in place, as they were";
  EXPECT_EQ(records_of("FMVTA130", 84), equivalences);
  EXPECT_FALSE(fs::exists(user_ / "coop" / "aside"));
  for (const char* file : {"FLDGA21", "FLDGA02", "FLDGA67", "FLDGA78", "OLNSA549"}) {
    EXPECT_THAT(dump_of("coop", file), Not(HasSubstr("TEMP"))) << file;
  }

  // The backup is from before stage 1, with stage 1's table.
  EXPECT_EQ(records_of("FLDGA21", 54, "coop.backup"), cash_accounts);
  EXPECT_EQ(joined(records_of("FMVTA130", 84, "coop.backup")), read_file(user_ / "stage1"));
  EXPECT_THAT(read_file(user_ / "stage1"),
              HasSubstr("0001110101                        TEMP000001"));
  EXPECT_THAT(read_file(user_ / "stage1"), HasSubstr(equivalences[5]));
  EXPECT_THAT(read_file(user_ / "stage2"), Not(HasSubstr("190901")));

  // A record that passes through a temporary account is deleted and inserted in each stage.
  Strings audited;
  for (std::string& record : records_of("AUDIT", sizeof(AuditRecord))) {
    const auto& audit = as<AuditRecord>(record);
    if (trimmed(audit.routine_id) == "FLDGA21" &&
        audit.record_image.view().substr(34, 20) == digits(100, 20)) {
      audited.push_back(std::string{audit.audit_operation.view()} + " " +
                        std::string{audit.record_image.view().substr(0, 34)});
    }
  }
  EXPECT_THAT(audited, testing::UnorderedElementsAre("99 0001110101                        ",
                                                     "00 0001TEMP000001                    ",
                                                     "99 0001TEMP000001                    ",
                                                     "00 0001110102                        "));

  // Now that the run has been, the sum stops, although FMVTA130 holds the equivalences again.
  const CommandResult listing = in_user_folder(readme_commands("### When records meet"));
  EXPECT_EQ(listing.exit_code, 1) << "a listing after the run is no good listing";
  EXPECT_THAT(listing.err, HasSubstr("kuva-host: FMVTR90 has run for 0001, by the audit trail: "
                                     "what it converted is listed as it is now, not as it was\n"));
  const CommandResult sum =
      in_user_folder("build/kuva-host sum coop FLDGA21 --amounts 35:20 --entities 0001 0002");
  EXPECT_EQ(sum.exit_code, 2);
  EXPECT_EQ(sum.err,
            "kuva-host: FMVTR90 has run for 0001, by the run log: the listings and the sum only "
            "mean something before the run\n");
}

TEST_F(ChainsAndSwaps, WithoutAChainOrASwapTheStagesAreNotWritten) {
  // 110102 moves in 0001 only; 190901 keeps its number. A line feed in a free field is a byte of
  // its record.
  std::string line_feed = equivalence("0001", "110102", "111102");
  line_feed[70] = '\n';
  const Strings plain = {line_feed, equivalence("0001", "190901", "190901"),
                         equivalence("0002", "110101", "110102")};
  restart_host();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(user_ / ("coop/C/KUVA/CONTABIL/FMVTA130.DAT" + std::string{suffix}));
  }
  load_into_coop("FMVTA130", plain);
  const std::string first_step = numbered_steps(readme_commands("### Chains and swaps")).at(1);

  const CommandResult result = in_user_folder(first_step + "true\n");

  EXPECT_EQ(result.exit_code, 2) << "the block stops";
  EXPECT_EQ(result.err, "kuva-host: stage 2 would be empty: there is no chain or swap\n");
  EXPECT_FALSE(fs::exists(user_ / "stage1"));
  EXPECT_FALSE(fs::exists(user_ / "stage2"));

  // With a swap, the line feed stays where it was, in both tables.
  load_into_coop("FMVTA130", {equivalence("0002", "110102", "110101")});
  const CommandResult swap = in_user_folder(first_step + "true\n");
  expect_success(swap);
  EXPECT_EQ(swap.out, "stage2 holds the entities 0002\n");
  EXPECT_EQ(read_file(user_ / "stage1"),
            joined({line_feed, plain[1], equivalence("0002", "110101", "TEMP000003"),
                    equivalence("0002", "110102", "TEMP000004")}));
  EXPECT_EQ(read_file(user_ / "stage2"), joined({equivalence("0002", "TEMP000003", "110102"),
                                                 equivalence("0002", "TEMP000004", "110101")}));
}

TEST_F(ChainsAndSwaps, NeverBackUpInsideAnOlderBackup) {
  fs::create_directories(user_ / "coop.backup");
  write_file(user_ / "coop.backup" / "older", "an older backup");

  const CommandResult result = in_user_folder(readme_commands("### Chains and swaps"));

  EXPECT_NE(result.exit_code, 0);
  EXPECT_THAT(result.err, HasSubstr("coop.backup"));
  EXPECT_EQ(names_in("coop.backup"), Strings{"older"});
  EXPECT_EQ(records_of("FMVTA130", 84), equivalences) << "nothing has changed";
  EXPECT_EQ(records_of("FLDGA21", 54), cash_accounts);
}

// Pasted again after step 2 stopped, the block finds stage 1's table in FMVTA130, and stops
// before a stage made from it would leave the accounts on their temporary ones.
TEST_F(ChainsAndSwaps, PastedAgainOverAStageTableStopsUntilTheEquivalencesAreBack) {
  const std::string block = readme_commands("### Chains and swaps");
  fs::create_directory(user_ / "coop.copying");
  EXPECT_NE(in_user_folder(block).exit_code, 0);
  EXPECT_EQ(joined(records_of("FMVTA130", 84)), read_file(user_ / "stage1"));
  fs::remove(user_ / "coop.copying");

  expect_stopped(in_user_folder(block),
                 "kuva-host: FMVTA130 holds a stage's table, with an account that begins with "
                 "TEMP: put your equivalences back with 'kuva-host load ROOT FMVTA130 FILE "
                 "--replace' first\n");
  EXPECT_EQ(records_of("FLDGA21", 54), cash_accounts);
  EXPECT_FALSE(fs::exists(user_ / "coop.backup"));

  const CommandResult again =
      in_user_folder("build/kuva-host load coop FMVTA130 equivalences --replace\n" + block);
  expect_success(again);
  EXPECT_EQ(records_of("FLDGA21", 54), converted_cash);
  EXPECT_EQ(records_of("FMVTA130", 84), equivalences);
  EXPECT_EQ(records_of("FLDGA21", 54, "coop.backup"), cash_accounts);
}

}  // namespace
}  // namespace kuva::test
