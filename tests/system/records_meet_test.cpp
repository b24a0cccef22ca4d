// The README's steps for records that would meet on one key, run as a user runs them: its very
// commands, in a folder that holds build/kuva-host and the installation coop.
#include <map>

#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The first block of shell commands under the README's heading `heading`.
std::string readme_commands(const std::string& heading) {
  const std::string text = read_file(README_FILE);
  const std::size_t section = text.find("\n### " + heading + "\n");
  const std::string opening = "```sh\n";
  const std::size_t begin = text.find(opening, section);
  const std::size_t end = text.find("\n```\n", begin);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "the README has no commands under " << heading;
    return "false";
  }
  return text.substr(begin + opening.size(), end + 1 - begin - opening.size());
}

std::string equivalence(std::string_view entity, std::string_view old_account,
                        std::string_view new_account) {
  return record_of(84, {{0, entity}, {4, old_account}, {34, new_account}});
}

std::string digits(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width - text.size(), '0') + text;
}

// A cash account with its balance, in digits at offset 34.
std::string cash(std::string_view entity, std::string_view account, long long balance) {
  return record_of(54, {{0, entity}, {4, account}, {34, digits(balance, 20)}});
}

// A journal entry: its voucher and line stand before the account in the key. Its amount follows
// the key.
std::string entry(std::string_view entity, int line, std::string_view account, long long amount) {
  return record_of(404, {{0, entity},
                         {4, std::string(23, '0') + " " + digits(line, 6)},
                         {34, account},
                         {64, "00000"},
                         {69, digits(amount, 15)}});
}

// A pending entry becomes the journal entry of line `line`, whose positions 64 to 68 are "00010".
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

class RecordsMeet : public Installation {
 protected:
  RecordsMeet() {
    fs::create_directories(user_ / "build");
    fs::create_symlink(KUVA_HOST, user_ / "build" / "kuva-host");
    expect_success(in_user_folder("build/kuva-host init coop"));
  }

  // Stops at the first command that fails, as the README asks.
  CommandResult in_user_folder(const std::string& commands) const {
    return shell("cd '" + user_.string() + "' && set -e\n" + commands);
  }

  static void expect_success(const CommandResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  }

  void write(const std::string& name, const Strings& records) const {
    write_file(user_ / name, joined(records));
  }

  void load_into_coop(const std::string& routine, const Strings& records) const {
    write("input", records);
    expect_success(in_user_folder("build/kuva-host load coop " + routine + " input"));
  }

  std::string dump_of_coop(const std::string& name) const {
    const CommandResult result = kuva_host({"dump", (user_ / "coop").string(), name});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  Strings records_of(const std::string& routine, std::size_t length) const {
    const std::string bytes = dump_of_coop(routine);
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

  fs::path user_ = folder / "user";
};

TEST_F(RecordsMeet, TheListingsNameEachWayThatRecordsMeet) {
  // Entity 0001 is the README's example. Entity 0002 holds 110401 and 110402 too, but 110401 has
  // no equivalence there, so nothing comes to its 110402.
  load_into_coop("FMVTA130", {
                                 equivalence("0001", "110102", "111102"),
                                 equivalence("0001", "110103", "111102"),
                                 equivalence("0001", "110201", "110202"),
                                 equivalence("0001", "110202", "110201"),
                                 equivalence("0001", "110301", "110302"),
                                 equivalence("0001", "110302", "110303"),
                                 equivalence("0001", "110401", "110402"),
                                 equivalence("0002", "130202", "130201"),
                                 equivalence("0002", "140101", "140102"),
                                 equivalence("0002", "150101", "150109"),
                                 equivalence("0002", "150102", "150109"),
                             });
  Strings cash_accounts;
  for (const char* account :
       {"110102", "110103", "110201", "110202", "110301", "110302", "110401", "110402", "190901"}) {
    cash_accounts.push_back(cash("0001", account, 1));
  }
  cash_accounts.push_back(cash("0002", "110401", 2));
  cash_accounts.push_back(cash("0002", "110402", 3));
  load_into_coop("FLDGA21", cash_accounts);
  // A second account in the key: 130202 comes to the key that stays.
  load_into_coop("FLDGA67", {record_of(64, {{0, "0002"}, {4, "130101"}, {34, "130201"}}),
                             record_of(64, {{0, "0002"}, {4, "130101"}, {34, "130202"}})});
  // The rest of the journal's key keeps lines 1 and 2 apart; line 3 meets.
  load_into_coop("FLDGA02", {entry("0002", 1, "140101", 1), entry("0002", 2, "140102", 1),
                             entry("0002", 3, "140101", 1), entry("0002", 3, "140102", 1)});
  // fold would read this file out of step.
  load_into_coop("FLDGA22", {record_of(126, {{0, "0002"}, {21, "150101"}, {100, "\n"}})});

  const CommandResult result = in_user_folder(readme_commands("When records meet"));

  expect_success(result);
  // A file that is not there is named, and the loop goes on to its end.
  std::string not_there;
  for (const char* file : {"FLDGA27", "FLDGA28", "FLDGA32", "FLDGA35", "FLDGA53", "FLDGA104",
                           "FLDGA108", "FLDGA113", "FLDGA170", "FLDGA174", "FLDGA177", "FLDGA180",
                           "OLNSA396", "OLNSA692", "OLNSA549"}) {
    not_there += "kuva-host: " + std::string{file} + " is not there: coop/C/KUVA/DATOS/" + file +
                 ".DAT\n";
  }
  EXPECT_EQ(result.err, not_there) << "a dump that fails hides in a pipe";
  EXPECT_EQ(result.out,
            "0001111102                        \n"
            "0002150109                        \n"
            "0001110201                        \n"
            "0001110202                        \n"
            "0001110302                        \n"
            "FLDGA02 0002 140102\n"
            "FLDGA21 0001 110402\n"
            "FLDGA22: a record holds a line feed; look at it by hand\n"
            "FLDGA67 0002 130101 130201\n");
}

TEST_F(RecordsMeet, AWantedMergeIsSummedIntoItsFirstRecord) {
  load_into_coop("FMVTA130", {
                                 equivalence("0001", "110102", "111102"),
                                 equivalence("0001", "110103", "111102"),
                                 equivalence("0001", "110401", "110402"),
                                 equivalence("0002", "150101", "150109"),
                                 equivalence("0002", "150102", "150109"),
                             });
  // 110402 has no equivalent: it stays, and 110401 comes to it.
  const Strings before = {
      cash("0001", "110102", 1'000),
      cash("0001", "110103", 230),
      cash("0001", "110401", 40),
      cash("0001", "110402", 5),
      cash("0001", "190901", 0),
      cash("0002", "110102", 9),
      cash("0002", "150101", 123456789012345),
      cash("0002", "150102", 1),
  };
  load_into_coop("FLDGA21", before);

  const CommandResult result =
      in_user_folder(readme_commands("When records meet") +
                     readme_commands("Summing the records of a wanted merge"));

  expect_success(result);
  EXPECT_EQ(result.out,
            "0001111102                        \n"
            "0002150109                        \n"
            "FLDGA21 0001 110402\n"
            "0\n");
  EXPECT_EQ(read_file(user_ / "FLDGA21.before"), joined(before));
  const Strings summed = {
      cash("0001", "110102", 1'230),
      cash("0001", "110401", 45),
      cash("0001", "190901", 0),
      cash("0002", "110102", 9),
      cash("0002", "150101", 123456789012346),
  };
  EXPECT_EQ(read_file(user_ / "FLDGA21.summed"), joined(summed));
  EXPECT_EQ(records_of("FLDGA21", 54), summed) << "the file was made anew by the load";

  for (const char* entity : {"0001", "0002"}) {
    expect_success(in_user_folder(
        "build/kuva-host call coop FMVTR90 entity_code=" + std::string{entity} + " >/dev/null"));
  }
  EXPECT_EQ(records_of("FLDGA21", 54), (Strings{
                                           cash("0001", "110402", 45),
                                           cash("0001", "111102", 1'230),
                                           cash("0001", "190901", 0),
                                           cash("0002", "110102", 9),
                                           cash("0002", "150109", 123456789012346),
                                       }));
}

TEST_F(RecordsMeet, ChainsAndSwapsGoInTwoStages) {
  // In 0001 the chain's first account comes first, so one run meets 110102 still there. In 0002
  // the chain runs the other way, and the swap has another partner.
  const Strings equivalences = {
      equivalence("0001", "110101", "110102"), equivalence("0001", "110102", "110103"),
      equivalence("0001", "110201", "110202"), equivalence("0001", "110202", "110201"),
      equivalence("0001", "110301", "111301"), equivalence("0002", "110101", "110301"),
      equivalence("0002", "110301", "110101"), equivalence("0002", "120102", "120101"),
      equivalence("0002", "120103", "120102"),
  };
  write("equivalences", equivalences);
  load_into_coop("FMVTA130", equivalences);
  load_into_coop("FLDGA21", {
                                cash("0001", "110101", 100),
                                cash("0001", "110102", 20),
                                cash("0001", "110201", 4'000),
                                cash("0001", "110202", 50'000),
                                cash("0001", "110301", 600'000),
                                cash("0001", "190901", 1),
                                cash("0002", "110101", 7),
                                cash("0002", "110301", 80),
                                cash("0002", "120102", 900),
                                cash("0002", "120103", 3),
                            });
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
  const Strings pending_entries = {pending("0001", 1, "110101", 5), pending("0001", 2, "110202", 6),
                                   pending("0002", 1, "120103", 7)};
  load_into_coop("FLDGA07", pending_entries);
  // Both accounts in the key.
  load_into_coop("FLDGA67", {record_of(64, {{0, "0001"}, {4, "110101"}, {34, "110201"}}),
                             record_of(64, {{0, "0002"}, {4, "110301"}, {34, "120103"}})});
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

  const CommandResult once = in_user_folder(
      "cp -a coop coop.once && build/kuva-host call coop.once FMVTR90 entity_code=0001");
  EXPECT_EQ(once.exit_code, 1) << "one run with the whole table must meet the chain";
  EXPECT_THAT(once.err, HasSubstr("status 5"));

  expect_success(in_user_folder(readme_commands("Chains and swaps")));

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
            (Strings{record_of(64, {{0, "0001"}, {4, "110102"}, {34, "110202"}}),
                     record_of(64, {{0, "0002"}, {4, "110101"}, {34, "120102"}})}));
  EXPECT_EQ(records_of("FLDGA78", 174),
            (Strings{parameters("0001", {"110102", "110103", "110202", "110201", "190901"}),
                     parameters("0002", {"110301", "110101", "120101", "120102", ""})}));

  EXPECT_EQ(records_of("FLDGA07", 429), pending_entries) << "back in place, as they were";
  EXPECT_EQ(records_of("FMVTA130", 84), equivalences);
  EXPECT_FALSE(fs::exists(user_ / "coop" / "aside"));
  for (const char* file : {"FLDGA21", "FLDGA02", "FLDGA67", "FLDGA78"}) {
    EXPECT_THAT(dump_of_coop(file), Not(HasSubstr("TEMP"))) << file;
  }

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
}

}  // namespace
}  // namespace kuva::test
