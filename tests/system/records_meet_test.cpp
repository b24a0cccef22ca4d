// The steps of the README and docs/, run as a user runs them: their very commands, pasted into
// bash in a folder that holds build/kuva-host, docs, tools and the installation coop.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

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
    fs::create_directory_symlink(TOOLS_FOLDER, user_ / "tools");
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

  // docs/ as a folder of its own, with `from` in files.md replaced by `to`.
  void mend_docs(const std::string& from, const std::string& to) const {
    const std::string text = replaced(read_file(DOCS_FOLDER "/files.md"), from, to);
    fs::remove(user_ / "docs");
    fs::create_directory(user_ / "docs");
    write_file(user_ / "docs" / "files.md", text);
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
  const std::string commands =
      replaced(readme_commands("## Convert your own data"), "make &&\n", "");

  const CommandResult result = in_user_folder(commands);

  EXPECT_NE(result.exit_code, 0);
  EXPECT_THAT(result.err, HasSubstr("coop.backup"));
  EXPECT_EQ(result.out, "") << "no conversion has run";
  EXPECT_EQ(names_in("coop.backup"), Strings{});
  EXPECT_EQ(records_of("FLDGA21", 54),
            (Strings{record_of(54, {{0, "0001"}, {4, "110102"}, {34, "00000000000000001500"}}),
                     record_of(54, {{0, "0001"}, {4, "190901"}, {34, "00000000000000000250"}})}));
  EXPECT_FALSE(fs::exists(user_ / "cash.converted"));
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

TEST_F(RecordsMeet, TheListingsNameEveryKeyThatTwoRecordsWouldTake) {
  // Entity 0001 is the README's example, with an account that keeps its number. Entity 0002
  // holds 110401 and 110402 too, but 110401 has no equivalence there, so nothing comes to its
  // 110402. An account that begins with 4 spaces or "0000" is passed over in the accounting files.
  // A tab in a free field puts a `fold` that counts columns out of step.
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
  // fold would read this file out of step.
  load_into_coop("FLDGA180", {record_of(109, {{0, "0002"}, {4, "150101"}, {100, "\n"}})});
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

  EXPECT_EQ(result.exit_code, 1) << "a file could not be cut into records";
  EXPECT_EQ(result.err,
            "FLDGA180: a record holds a line feed, so fold cannot cut the file into records; look "
            "at it by hand\n")
      << "every file is there";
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
  std::string lines;
  for (const std::string& record : records_of("FMVTA130", 84)) lines += record + "\n";
  lines.pop_back();
  EXPECT_EQ(read_file(user_ / "equivalences.lines"), lines) << "a record a line";

  // A pending entry that holds a line feed puts the journal's listing out of step.
  load_into_coop("FLDGA07", {record_of(429, {{0, "0001"}, {10, "110401"}, {428, "\n"}})});
  const CommandResult again = in_user_folder(listing);
  EXPECT_EQ(again.exit_code, 1) << again.err;
  EXPECT_THAT(again.err, HasSubstr("FLDGA07: a record holds a line feed, so fold cannot cut the "
                                   "file into records; look at it by hand\n"
                                   "FLDGA02: not listed, as its pending entries in FLDGA07 "
                                   "cannot be read\n"));
  EXPECT_THAT(again.out, Not(HasSubstr("FLDGA02 ")));
  EXPECT_THAT(again.out, HasSubstr("FLDGA21 0001 110402\n"));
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

TEST_F(RecordsMeet, TheListingStopsBeforeItListsWhatItCannotRead) {
  load_into_coop("FLDGA21", {cash("0001", "110102", 1), cash("0001", "110103", 2)});
  const std::string listing = readme_commands("### When records meet");

  // From another folder, and without docs/.
  fs::create_directory(user_ / "elsewhere");
  const CommandResult elsewhere = in_user_folder(listing, "elsewhere");
  EXPECT_NE(elsewhere.exit_code, 0);
  EXPECT_EQ(elsewhere.out, "");
  fs::remove(user_ / "docs");
  const CommandResult no_docs = in_user_folder(listing);
  expect_stopped(
      no_docs,
      "before-run: no docs/files.md here: run this in the folder that holds build and docs\n");
  fs::create_directory_symlink(DOCS_FOLDER, user_ / "docs");

  // Without FMVTA130, and with a line feed in a free field of an equivalence.
  const CommandResult missing = in_user_folder(listing);
  expect_stopped(missing,
                 "kuva-host: FMVTA130 is not there: coop/C/KUVA/CONTABIL/FMVTA130.DAT\n"
                 "before-run: cannot take the equivalences out of FMVTA130\n");
  std::string line_feed = equivalence("0001", "110102", "111102");
  line_feed[70] = '\n';
  load_into_coop("FMVTA130", {line_feed, equivalence("0001", "110103", "111102")});
  const CommandResult cut = in_user_folder(listing);
  expect_stopped(
      cut,
      "before-run: FMVTA130: a record holds a line feed, so fold cannot cut the file into "
      "records; look at it by hand\n");
  EXPECT_FALSE(fs::exists(user_ / "equivalences.lines"));

  // A table of docs/files.md whose program has lost its backticks is refused whole.
  mend_docs("| `FMVTR90` | `FLDGA21` |", "| FMVTR90 | `FLDGA21` |");
  const CommandResult unmarked = in_user_folder(listing);
  expect_stopped(unmarked, testing::MatchesRegex("before-run: docs/files.md, line [0-9]+: no "
                                                 "program in FMVTR90\n"));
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
  expect_stopped(
      too_soon, "before-run: no equivalences.lines here: run 'tools/before-run meet coop' first\n");
  in_user_folder(readme_commands("### When records meet"));
  load_into_coop("FMVTA130", {equivalence("0001", "190901", "191901")});
  const CommandResult stale = in_user_folder(unmatched);
  expect_stopped(
      stale,
      "before-run: equivalences.lines is not what FMVTA130 holds now: run 'tools/before-run "
      "meet coop' again\n");
  in_user_folder(readme_commands("### When records meet"));

  const CommandResult result = in_user_folder(unmatched);

  EXPECT_EQ(result.exit_code, 1) << "OLNSA500 could not be cut into records";
  EXPECT_EQ(result.out,
            "AWKRA41 0001     77\n"
            "AWKRA41 0001 000077\n"
            "FLDGA07 0001 190903\n"
            "OFXCA04 0002 110101\n"
            "OKSTA63 0001 190998\n"
            "OKSTA63 0001 blank\n"
            "OLNSA267 0001 1901 01\n"
            "OLNSA267 0001 blank\n"
            "OLNSA69 0001 000000000000000000000000000000\n"
            "OLNSA69 0001 000077\n"
            "OLNSA69 0001 190902\n"
            "OLNSA690 0001     77\n"
            "OLNSA690 0001 000000000000000000000000000000\n");
  EXPECT_THAT(result.err,
              HasSubstr("kuva-host: OKSTA08 is not there: coop/C/KUVA/DATOS/OKSTA08.DAT\n"));
  EXPECT_THAT(result.err, HasSubstr("OLNSA500: a record holds a line feed, so fold cannot cut the "
                                    "file into records; look at it by hand\n"));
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
  // in a free field puts a `fold` that counts columns out of step.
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
  CommandResult sum_alone(const std::string& line) const {
    return in_user_folder(replaced(readme_commands("### Summing the records of a wanted merge"),
                                   "file=FLDGA21 amounts=35:20 entities=0001", line));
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

// A load of the sums that fails, after the file is removed, as a full disk would make it: the
// sum says so and exits 1, and the README's way back, pasted whole, puts the records back. Pasted
// without FLDGA21.before, it removes nothing.
TEST_F(WantedMerge, ALoadOfTheSumsThatFailsIsToldAndTheWayBackPutsTheRecordsBack) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230),
                          cash("0002", "110102", 9)};
  load_into_coop("FLDGA21", before);
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  const std::string way_back = readme_commands(
      "whole, it says so, and exits 1 too. Then, before anything else, put the records back:");

  const CommandResult without = in_user_folder(way_back);
  EXPECT_NE(without.exit_code, 0);
  EXPECT_EQ(records_of("FLDGA21", 54), before) << "removed with nothing to load in its place";

  // Only the load of the sums fails.
  fs::remove(user_ / "build" / "kuva-host");
  write_file(user_ / "build" / "kuva-host",
             "#!/bin/sh\n"
             "case \"$1 $4\" in \"load FLDGA21.summed\") exit 1 ;; esac\n"
             "exec '" KUVA_HOST "' \"$@\"\n");
  fs::permissions(user_ / "build" / "kuva-host", fs::perms::owner_all);
  const CommandResult failed = sum_alone("file=FLDGA21 amounts=35:20 entities=0001");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_THAT(failed.err, HasSubstr("before-run: FLDGA21 is partly loaded: remove it again, and "
                                    "load FLDGA21.before\n"));
  EXPECT_THAT(failed.out, Not(HasSubstr("gave way")));
  EXPECT_FALSE(fs::exists(user_ / "coop/C/KUVA/DATOS/FLDGA21.DAT")) << "the load was to fail";

  expect_success(in_user_folder(way_back));
  EXPECT_EQ(records_of("FLDGA21", 54), before);
}

// Another process writes to the file while the sum works: its second look at the file, just
// before the removal, sees the change, and the sum stops with the file as that process left it.
TEST_F(WantedMerge, StopsBeforeTheRemovalWhenTheFileChangedMeanwhile) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230)};
  load_into_coop("FLDGA21", before);
  expect_success(in_user_folder(readme_commands("### When records meet") + " >/dev/null"));
  write("added", {cash("0002", "190901", 5)});
  // The second dump of the file that the sum makes comes after another process's load.
  fs::remove(user_ / "build" / "kuva-host");
  write_file(user_ / "build" / "kuva-host",
             "#!/bin/sh\n"
             "if [ \"$1 $3\" = 'dump FLDGA21' ] && [ -e dumped ]; then\n"
             "  '" KUVA_HOST
             "' load coop FLDGA21 added || exit 1\n"
             "fi\n"
             "[ \"$1 $3\" != 'dump FLDGA21' ] || touch dumped\n"
             "exec '" KUVA_HOST "' \"$@\"\n");
  fs::permissions(user_ / "build" / "kuva-host", fs::perms::owner_all);
  expect_unchanged(sum_alone("file=FLDGA21 amounts=35:20 entities=0001"),
                   "before-run: FLDGA21 has changed since the sum began: run nothing beside the "
                   "sum, and sum again\n",
                   {before[0], before[1], cash("0002", "190901", 5)});
  EXPECT_FALSE(fs::exists(user_ / "FLDGA21.before")) << "a sum that stopped keeps nothing";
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
  EXPECT_EQ(read_file(user_ / "FLDGA21.before"), joined(before));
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
  EXPECT_EQ(read_file(user_ / "FLDGA21.summed"), joined(summed));
  EXPECT_EQ(records_of("FLDGA21", 54), summed) << "the file was made anew by the load";

  // Once more, it stops before it takes anything out: FLDGA21.before may be the only copy of the
  // records. Moved aside, nothing meets, and the file is left as it is.
  const CommandResult kept = sum_alone("file=FLDGA21 amounts=35:20 entities=0001");
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_EQ(kept.err,
            "before-run: FLDGA21.before is there, from an earlier sum: if FLDGA21 is whole, move "
            "it aside; if not, load it as README.md says\n");
  EXPECT_EQ(read_file(user_ / "FLDGA21.before"), joined(before));
  expect_success(
      in_user_folder("mv FLDGA21.before first.before && mv FLDGA21.summed first.summed"));
  const CommandResult again = sum_alone("file=FLDGA21 amounts=35:20 entities=0001");
  expect_success(again);
  EXPECT_EQ(again.out, "FLDGA21: no records meet, so the file is left as it is\n");

  expect_success(in_user_folder("build/kuva-host call coop FMVTR90 entity_code=0001 >/dev/null"));
  EXPECT_EQ(records_of("FLDGA21", 54), (Strings{before[0], before[1], cash("0001", "110402", 45),
                                                cash("0001", "111102", 1'230), before[6], before[7],
                                                before[8], before[9], before[10]}));
}

TEST_F(WantedMerge, WithNothingToSumTheFirstRecordStaysAsItIs) {
  load_into_coop("FLDGA21", {cash("0002", "150101", 4), cash("0002", "150102", 3)});

  const CommandResult result = sum("file=FLDGA21 amounts=none entities=0002");

  expect_success(result);
  EXPECT_THAT(result.out, HasSubstr("FLDGA21: 1 record gave way to those that carry their sums\n"));
  EXPECT_EQ(records_of("FLDGA21", 54), Strings{cash("0002", "150101", 4)});
}

TEST_F(WantedMerge, StopsBeforeTheFileChangesOnEquivalencesThatAreMissingOrNotTheFilesOwn) {
  const Strings before = {cash("0001", "110102", 1'000), cash("0001", "110103", 230)};
  load_into_coop("FLDGA21", before);
  const std::string line = "file=FLDGA21 amounts=35:20 entities=0001";
  const std::string remove_equivalences = "rm -f coop/C/KUVA/CONTABIL/FMVTA130.DAT*\n";

  // Before any listing.
  expect_unchanged(
      sum_alone(line),
      "before-run: no equivalences.lines here: run 'tools/before-run meet coop' first\n", before);

  // A listing while the equivalences are missing stops at once, and leaves no listing.
  expect_success(in_user_folder(remove_equivalences));
  const CommandResult listing = in_user_folder(readme_commands("### When records meet"));
  EXPECT_EQ(listing.exit_code, 2);
  EXPECT_EQ(listing.out, "");
  EXPECT_FALSE(fs::exists(user_ / "equivalences.lines"));
  expect_unchanged(sum_alone(line), "no equivalences.lines here", before);

  // An empty one agrees with an empty file, and a sum without FMVTA130 stops.
  write_file(user_ / "equivalences.lines", "");
  expect_unchanged(sum_alone(line),
                   "kuva-host: FMVTA130 is not there: coop/C/KUVA/CONTABIL/FMVTA130.DAT\n"
                   "before-run: cannot take the equivalences out of FMVTA130\n",
                   before);

  // A listing of equivalences that have changed since.
  load_into_coop("FMVTA130", {equivalence("0001", "110102", "111102")});
  expect_success(in_user_folder(readme_commands("### When records meet")));
  expect_success(in_user_folder(remove_equivalences));
  load_into_coop("FMVTA130", {equivalence("0001", "110102", "111102"),
                              equivalence("0001", "110103", "111102")});
  expect_unchanged(sum_alone(line),
                   "before-run: equivalences.lines is not what FMVTA130 holds now: run "
                   "'tools/before-run meet coop' again\n",
                   before);
  EXPECT_FALSE(fs::exists(user_ / "FLDGA21.before")) << "nothing was taken out";
}

TEST_F(WantedMerge, StopsBeforeTheFileChangesOnWhatItIsGivenOrCannotSum) {
  // Twenty-one records meet on 111102: ten of -999999999999999, one of +1, ten of the positive.
  Strings equivalences;
  Strings before;
  for (int i = 1; i <= 21; ++i) {
    const std::string account = "1201" + digits(i, 2);
    equivalences.push_back(equivalence("0001", account, "111102"));
    const std::string amount = i <= 10
                                   ? "0000099999999999999y"
                                   : (i == 11 ? "00000000000000000001" : "00000999999999999999");
    before.push_back(record_of(54, {{0, "0001"}, {4, account}, {34, amount}}));
  }
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FMVTA130", {equivalence("0003", "190902", "190903")});
  load_into_coop("FLDGA21", before);
  in_user_folder(readme_commands("### When records meet"));

  const std::pair<std::string, std::string> refused[] = {
      {"file=FLDGA21 entities=0001", "before-run: amounts= is missing\n"},
      {"file=FLDGA21 size=54 key=30 accounts=5 amounts=35:20 entities=0001",
       "before-run: 'size=54' is none of file=, amounts= and entities=\n"},
      {"file=FLDGA21 amounts= entities=0001",
       "before-run: amounts= is empty: for a file with nothing to sum, say amounts=none\n"},
      {"file=FLDGA99 amounts=none entities=0001",
       "before-run: FLDGA99 is not in docs/files.md's table of the module files\n"},
      {"file=FLDGA2. amounts=35:20 entities=0001",
       "before-run: FLDGA2. is not in docs/files.md's table of the module files\n"},
      {"file=FLDGA78 amounts=none entities=0001",
       "before-run: FLDGA78 is not re-keyed, so its records never meet\n"},
      {"file=FLDGA21 amounts=34:20 entities=0001",
       "FLDGA21: an amount is not after the key and within the record of 54 bytes: 34:20\n"},
      {"file=FLDGA21 amounts=36:20 entities=0001",
       "FLDGA21: an amount is not after the key and within the record of 54 bytes: 36:20\n"},
      {"file=FLDGA21 amounts=35 entities=0001",
       "FLDGA21: an amount is not start:length or start:length:signed: 35\n"},
      {"file=FLDGA21 amounts=35:20 entities=\"\"", "FLDGA21: no entity is named\n"},
      {"file=FLDGA21 amounts=35:20 entities=001", "FLDGA21: an entity has 4 characters: 001\n"},
      {"file=FLDGA21 amounts=35:20 entities=\"0003 0004\"",
       "FLDGA21: equivalences.lines holds no equivalence of 0004\n"},
      {"file=FLDGA21 amounts=35:20:signed entities=0001",
       "FLDGA21: awk cannot add -1999999999999998 exactly\n"},
  };
  for (const auto& [line, message] : refused) {
    SCOPED_TRACE(line);
    const CommandResult result = sum_alone(line);
    expect_unchanged(result, message, before);
    EXPECT_FALSE(fs::exists(user_ / "FLDGA21.summed")) << "awk writes no sums after a stop";
  }

  // A balance of 19 digits and a line feed, in a record that meets no other, puts fold out of
  // step.
  const std::string line_feed =
      record_of(54, {{0, "0003"}, {4, "190901"}, {34, "0000000000000000025\n"}});
  load_into_coop("FLDGA21", {line_feed});
  before.push_back(line_feed);
  expect_unchanged(sum_alone("file=FLDGA21 amounts=35:20 entities=0003"),
                   "before-run: FLDGA21: a record holds a line feed, so fold cannot cut the file "
                   "into records\n",
                   before);
}

TEST_F(WantedMerge, AnAmountThatAwkCannotAddExactlyIsNotSummed) {
  // One that meets no other is left as it is.
  const Strings before = {cash("0001", "190901", 98765432109876543), cash("0002", "150101", 1),
                          cash("0002", "150102", 1'000'000'000'000'000)};
  load_into_coop("FLDGA21", before);

  const CommandResult result = sum("file=FLDGA21 amounts=35:20 entities=\"0001 0002\"");

  expect_unchanged(result, "FLDGA21: awk cannot add 1000000000000000 exactly\n", before);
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
  const std::string line = "file=OLNSA396 entities=\"0001 0002\" amounts=";

  // A sum that does not fit, or an amount read without its sign, stops before the file changes.
  const std::pair<std::string, std::string> refused[] = {
      {"\"200:15:signed 225:1\"", "OLNSA396: a sum does not fit: 14\n"},
      {"200:15", "OLNSA396: an amount is not digits: 00000000000000s\n"},
  };
  for (const auto& [amounts, message] : refused) {
    SCOPED_TRACE(amounts);
    expect_unchanged(sum(line + amounts), message, before, "OLNSA396");
    EXPECT_FALSE(fs::exists(user_ / "OLNSA396.summed")) << "awk writes no sums after a stop";
  }

  const CommandResult result = sum(line + "\"200:15:signed 215:10\"");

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

  expect_unchanged(sum("file=FLDGA02 amounts=70:15 entities=0001"),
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
  expect_unchanged(sum("file=FLDGA21 amounts=35:20 entities=\"0001 0002\""),
                   "before-run: FMVTR90 has run for 0002, by the run log: the listings and the sum "
                   "only mean something before the run\n",
                   after_the_run);

  // Another entity's records are still summed.
  const CommandResult other = sum("file=FLDGA21 amounts=35:20 entities=0003");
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
  expect_unchanged(sum("file=OLNSA396 amounts=none entities=0001"),
                   "before-run: FMVTR87 has run for 0001, by the audit trail: the listings and the "
                   "sum only mean something before the run\n",
                   credit_entries, "OLNSA396");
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
  for (int step = 1; step <= 3; ++step) expect_success(in_user_folder(alone(steps.at(step))));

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
  for (const std::string& name : names_in("coop/C/KUVA/DATOS")) {
    EXPECT_THAT(name, Not(HasSubstr("FLDGA07"))) << "while stage 2 runs";
  }
  EXPECT_EQ(names_in("coop/aside"), (Strings{"FLDGA07.DAT", "FLDGA07.DAT-shm", "FLDGA07.DAT-wal"}));
  expect_success(in_user_folder(alone(steps.at(5))));

  EXPECT_EQ(records_of("FLDGA21", 54), (Strings{
                                           cash("0001", "110102", 100),
                                           cash("0001", "110103", 20),
                                           cash("0001", "110201", 50'000),
                                           cash("0001", "110202", 4'000),
                                           cash("0001", "111301", 600'000),
                                           cash("0001", "190901", 1),
                                           cash("0002", "110101", 80),
                                           cash("0002", "110301", 7),
                                           cash("0002", "120101", 900),
                                           cash("0002", "120102", 3),
                                       }));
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
  expect_success(listing);
  const CommandResult sum = in_user_folder(
      "tools/before-run sum coop file=FLDGA21 amounts=35:20 "
      "entities=\"0001 0002\"");
  EXPECT_EQ(sum.exit_code, 2);
  EXPECT_EQ(sum.err,
            "before-run: FMVTR90 has run for 0001, by the run log: the listings and the sum only "
            "mean something before the run\n");
}

TEST_F(ChainsAndSwaps, WithoutAChainOrASwapTheSecondTableIsEmpty) {
  // 110102 moves in 0001 only; 190901 keeps its number.
  const Strings plain = {equivalence("0001", "110102", "111102"),
                         equivalence("0001", "190901", "190901"),
                         equivalence("0002", "110101", "110102")};
  write("equivalences", plain);

  const CommandResult result =
      in_user_folder(numbered_steps(readme_commands("### Chains and swaps")).at(1) + "true\n");

  EXPECT_NE(result.exit_code, 0) << "the block stops";
  EXPECT_EQ(result.err, "stage2 is empty: there is no chain or swap\n");
  EXPECT_EQ(read_file(user_ / "stage1"), joined(plain));
  EXPECT_EQ(read_file(user_ / "stage2"), "");

  // A line feed in a free field would put every later row out of step.
  fs::remove(user_ / "stage1");
  std::string line_feed = plain[0];
  line_feed[70] = '\n';
  write("equivalences", {line_feed, plain[1], plain[2]});
  const CommandResult cut =
      in_user_folder(numbered_steps(readme_commands("### Chains and swaps")).at(1) + "true\n");
  EXPECT_NE(cut.exit_code, 0);
  EXPECT_EQ(cut.err, "equivalences: a record holds a line feed\n");
  EXPECT_FALSE(fs::exists(user_ / "stage1"));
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

}  // namespace
}  // namespace kuva::test
