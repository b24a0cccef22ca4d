/*
 * Joins the conversions' tables into one list of module files, and works out from a record and the
 * equivalences which key a run would give it and which accounts would find no match. The listings
 * and the sum share new_key, so they agree on which records meet. The sum and the listing of
 * unmatched accounts call require_listed before they use the equivalences, which ties them to the
 * table that was last listed. The rest finds traces of earlier runs, picks out repeated key hashes
 * and writes files whole.
 */
#include "before_run/module_files.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "before_run/before_run.hpp"
#include "host/installation.hpp"
#include "host/suite/routines.hpp"
#include "programa/convert/administration_files.hpp"
#include "programa/convert/small_conversions.hpp"
#include "programa/credits/credit_files.hpp"
#include "programa/ledger_fx/accounting_files.hpp"
#include "programa/ledger_fx/exchange_files.hpp"

namespace kuva::before_run {
namespace {

using convert::ConversionSettings;
using convert::Section;

// In the order of the README's table of programs.
constexpr const ConversionSettings* kConversions[] = {
    &convert::clients::kSettings,       &credits::kCreditSettings,
    &convert::operations::kSettings,    &ledger_fx::kExchangeSettings,
    &ledger_fx::kAccountingSettings,    &convert::budget::kSettings,
    &convert::contributions::kSettings, &convert::social_provision::kSettings,
    &convert::procurement::kSettings,   &convert::remittances::kSettings,
    &convert::personnel::kSettings,     &convert::bank_reconciliation::kSettings,
    &convert::deposits::kSettings,      &convert::fixed_assets::kSettings,
    &convert::kFmvtr102Settings,        &convert::kFmvtr103Settings,
};

std::string capitals(std::string_view text) {
  std::string folded{text};
  std::ranges::transform(folded, folded.begin(), [](char c) { return to_upper(c); });
  return folded;
}

// One entry for each file name, in the order first met. A name met again adds its program to the
// entry, which keeps the section it was first seen with.
std::vector<ConvertedFile> all_converted_files() {
  std::vector<ConvertedFile> files;
  for (const ConversionSettings* settings : kConversions) {
    for (const Section& section : settings->sections) {
      const std::string name = capitals(section.routine);
      auto known = std::ranges::find(files, name, &ConvertedFile::name);
      if (known == files.end()) known = files.insert(files.end(), {name, &section, {}});
      known->programs.push_back(capitals(settings->name));
    }
  }
  return files;
}

// Undoes the section's stored form, so that the account can be looked up as FMVTA130 writes it. A
// section without a to_plain holds its accounts plain already.
AccountNumber plain_account(const Section& section, std::string_view record, std::size_t offset) {
  AccountNumber account{record.substr(offset, AccountNumber::size())};
  if (section.stored_form.to_plain != nullptr) section.stored_form.to_plain(account);
  return account;
}

// Whether a run of the record's entity converts the record at all.
bool is_converted(const Section& section, std::string_view record) {
  if (!convert::is_reached(section, record)) return false;
  if (section.record_filter == nullptr) return true;
  // The filter works on a copy, so the caller's record stays as it was read.
  std::string copy{record};
  return section.record_filter(copy);
}

// Copies the bytes instead of casting the pointer, as a view into a record promises no alignment.
// `bytes` must hold at least sizeof(Record).
template <class Record>
Record copy_of(std::string_view bytes) {
  Record record;
  std::copy_n(bytes.data(), sizeof(Record), reinterpret_cast<char*>(&record));
  return record;
}

std::string_view entity_of(const Section& section, std::string_view record) {
  return record.substr(section.entity_position, EntityCode::size());
}

}  // namespace

const std::vector<ConvertedFile>& converted_files() {
  // Built on the first call and unchanged until the process ends, so the pointers that
  // find_converted_file gives stay valid.
  static const std::vector<ConvertedFile> files = all_converted_files();
  return files;
}

const ConvertedFile* find_converted_file(std::string_view name) {
  const auto& files = converted_files();
  const auto found = std::ranges::find(files, name, &ConvertedFile::name);
  return found == files.end() ? nullptr : &*found;
}

const Section& pending_entries() { return ledger_fx::kPendingEntries; }
const Section& journal() { return ledger_fx::kJournal; }

std::string journal_record_of(std::string_view entry) {
  std::string copy{entry};
  std::string record(ledger_fx::kJournal.record_length, ' ');
  ledger_fx::build_journal_record(record, copy);
  return record;
}

// One reading fills all three members, so they describe the same state of the table. If an entity
// and old account came twice, the later record would win the lookup, while records_ would keep
// both.
Equivalences::Equivalences(host::Host& host, const std::string& root) {
  const bool there = host::dump(host, "FMVTA130", [&](std::string_view record) {
    const auto equivalence = copy_of<EquivalenceRecord>(record);
    new_accounts_[std::string{record.substr(0, 34)}] = equivalence.new_account.view();
    entities_.emplace(equivalence.entity_code.view());
    // The raw bytes in reading order: require_listed compares them whole, and others step through
    // them by sizeof(EquivalenceRecord).
    records_ += record;
  });
  if (!there) {
    throw host::BadInput("FMVTA130 is not there: " + shown_path(host, root, "FMVTA130"));
  }
}

// The match is exact over 34 bytes, so `account` must come with its padding to 30; a trimmed one
// finds nothing. The pointer is good for as long as this object lives.
const std::string* Equivalences::new_account(std::string_view entity,
                                             std::string_view account) const {
  std::string key{entity};
  key += account;
  const auto found = new_accounts_.find(key);
  return found == new_accounts_.end() ? nullptr : &found->second;
}

void Equivalences::require_listed() const {
  std::ifstream in{kListedEquivalences, std::ios::binary};
  if (!in) {
    throw host::BadInput(std::string{"no "} + kListedEquivalences +
                         " here: run 'kuva-host meet ROOT' in this folder first");
  }
  const std::string listed{std::istreambuf_iterator<char>{in}, {}};
  // Compared byte for byte, so an equivalence that was added, changed or moved since the listing
  // calls for a new one.
  if (in.bad() || listed != records_) {
    throw host::BadInput(std::string{kListedEquivalences} +
                         " is not what FMVTA130 holds now: run 'kuva-host meet ROOT' again");
  }
}

// The key is one stretch of the record that starts at the entity. Each replacement is as long as
// what it replaces, so the key keeps its length, on which the sum's fixed slots depend.
std::string new_key(const Section& section, std::string_view record,
                    const Equivalences& equivalences) {
  const std::size_t at = section.entity_position;
  std::string key{record.substr(at, section.key_length())};
  if (!is_converted(section, record)) return key;
  const std::string_view entity = entity_of(section, record);
  for (const std::size_t offset : section.account_fields) {
    // An account outside the key cannot change it. With the entity at 10 and a key of 34 bytes, a
    // field at 14 is replaced at 4 in the key, and one at 44 is skipped.
    if (offset < at || offset + AccountNumber::size() > at + key.size()) continue;
    const AccountNumber account = plain_account(section, record, offset);
    if (convert::is_passed_over(account.view(), section.empty_rule)) continue;
    if (const std::string* found = equivalences.new_account(entity, account.view())) {
      AccountNumber moved{*found};
      // Back into the stored form, since the key must match the bytes that the file would hold.
      if (section.stored_form.to_stored != nullptr) section.stored_form.to_stored(moved);
      key.replace(offset - at, AccountNumber::size(), moved.view());
    }
  }
  return key;
}

// Unlike new_key, this also looks at the accounts outside the key. An account that stands in two
// fields comes back twice; list_unmatched drops the repeat in its set.
std::vector<std::string> unmatched_accounts(const Section& section, std::string_view record,
                                            const Equivalences& equivalences) {
  std::vector<std::string> accounts;
  if (!is_converted(section, record)) return accounts;
  const std::string_view entity = entity_of(section, record);
  for (const std::size_t offset : section.account_fields) {
    const AccountNumber account = plain_account(section, record, offset);
    if (convert::is_passed_over(account.view(), section.empty_rule)) continue;
    if (equivalences.new_account(entity, account.view()) != nullptr) continue;
    const std::string_view shown = trimmed(account.view());
    // A blank account that the empty rule does not pass over is still looked up, and gets a word
    // so that its line is not left without one.
    accounts.emplace_back(shown.empty() ? "blank" : shown);
  }
  return accounts;
}

std::vector<std::string> runs_shown(host::Host& host, const std::set<std::string>& programs,
                                    const std::set<std::string>& entities) {
  std::vector<std::string> runs;
  // `told` drops repeats while `runs` keeps the order of first sight. The source is part of the
  // text, so a run seen in both the log and the trail gives two lines.
  std::set<std::string> told;
  const auto note = [&](std::string_view program, std::string_view entity, const char* source) {
    const std::string name = capitals(trimmed(program));
    if (!programs.contains(name)) return;
    if (!entities.empty() && !entities.contains(std::string{entity})) return;
    std::string run = name + " has run for " + std::string{entity} + ", by the " + source;
    if (told.insert(run).second) runs.push_back(std::move(run));
  };
  // The run log holds each call that came to its end.
  host::dump(host, "RUNLOG", [&](std::string_view line) {
    const auto run = copy_of<RunLogRecord>(line);
    note(run.program_name.view(), run.entity_code.view(), "run log");
  });
  // The audit trail holds each record that a run wrote, a killed run's too.
  host::dump(host, "AUDIT", [&](std::string_view record) {
    const auto image = copy_of<AuditRecord>(record);
    const ConvertedFile* file = find_converted_file(trimmed(image.routine_id.view()));
    // Without a section there is no telling where the entity stands in the image, so records of
    // other files are skipped.
    if (file == nullptr) return;
    const std::string_view written = image.record_image.view();
    note(image.program_id.view(), entity_of(*file->section, written), "audit trail");
  });
  return runs;
}

std::string shown_path(host::Host& host, const std::string& root, const std::string& name) {
  // Worked out from the path's text alone, so it also serves to name a file that is not there.
  const std::filesystem::path inside =
      host::dump_path(host, name).lexically_relative(host.drives.root());
  return (std::filesystem::path{root} / inside).string();
}

// Equal keys have equal hashes, but two different keys may share one, so callers still compare the
// keys themselves. The values hold within one run of the process and are not for storing.
std::uint64_t hash_of_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Sorting brings equal hashes together: 5, 3, 5, 5 becomes 3, 5, 5, 5 and gives 5 once, as the
// check of twice.back() holds back the third. The result comes out in order, which the callers'
// binary searches need.
std::vector<std::uint64_t> hashes_met_twice(std::vector<std::uint64_t>& hashes) {
  std::ranges::sort(hashes);
  std::vector<std::uint64_t> twice;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i])) {
      twice.push_back(hashes[i]);
    }
  }
  hashes = {};
  return twice;
}

std::string status_text(Status status) {
  return "status " + std::to_string(static_cast<unsigned>(status)) + " (" +
         host::meaning_of(status) + ")";
}

void write_whole(const std::string& name, const std::string& bytes) {
  const std::string draft = name + "-new";
  std::ofstream out{draft, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested only after close, which flushes the last bytes and can itself fail. On failure the
  // draft goes and a file already under `name` is untouched.
  if (!out) {
    std::filesystem::remove(draft);
    throw std::runtime_error("cannot write " + name);
  }
  std::filesystem::rename(draft, name);
}

}  // namespace kuva::before_run
