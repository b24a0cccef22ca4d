// The listings: what would meet on one key, and what has no equivalent.
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

#include "before_run/before_run.hpp"
#include "before_run/module_files.hpp"
#include "host/installation.hpp"
#include "host/storage/cursor.hpp"

namespace kuva::before_run {
namespace {

using convert::Section;
using Pass = std::function<void(std::string_view)>;

constexpr std::size_t kEntityAndAccount = EntityCode::size() + AccountNumber::size();

// Every record of the file, once for each pass, all in one snapshot, in the order of its key.
// False if the file is not there, which it says; a read that fails throws.
bool read_in_passes(host::Host& host, const std::string& root, const std::string& name,
                    std::initializer_list<Pass> passes) {
  host::SharedFile file;
  const Status opened = host.store.open(host::dump_path(host, name), file);
  if (opened == Status::file_not_found) {
    std::cerr << "kuva-host: " << name << " is not there: " << shown_path(host, root, name) << '\n';
    return false;
  }
  host::Cursor cursor{host.store, file};
  Status status = opened;
  if (opened == Status::ok) {
    status = host.store.read_in_one_snapshot(file, [&] {
      Status got = Status::end_of_file;
      for (const Pass& pass : passes) {
        got = cursor.get(Operation::get_first, 0, nullptr);
        for (; got == Status::ok; got = cursor.get(Operation::get_next, 0, nullptr)) {
          pass(cursor.record());
        }
        if (got != Status::end_of_file) break;
      }
      return got;
    });
  }
  if (status != Status::end_of_file) {
    throw std::runtime_error("cannot read " + name + ": " + status_text(status) +
                             ", so it is not listed");
  }
  return true;
}

void list_merges_and_chains(const Equivalences& equivalences) {
  std::map<std::string, int> taken;
  std::set<std::string> olds;
  std::set<std::string> news;
  const std::string& records = equivalences.records();
  for (std::size_t at = 0; at < records.size(); at += sizeof(EquivalenceRecord)) {
    const std::string_view record{records.data() + at, sizeof(EquivalenceRecord)};
    const std::string_view entity = record.substr(0, EntityCode::size());
    const std::string_view old_account = record.substr(EntityCode::size(), AccountNumber::size());
    const std::string_view new_account = record.substr(kEntityAndAccount, AccountNumber::size());
    ++taken[std::string{entity}.append(new_account)];
    // One that keeps its number is no chain.
    if (old_account == new_account) continue;
    olds.insert(std::string{entity}.append(old_account));
    news.insert(std::string{entity}.append(new_account));
  }
  for (const auto& [key, count] : taken) {
    if (count < 2) continue;
    const std::string_view entity = std::string_view{key}.substr(0, EntityCode::size());
    if (is_blank(std::string_view{key}.substr(EntityCode::size()))) {
      std::cout << entity << " erased\n";
    } else {
      std::cout << key << '\n';
    }
  }
  for (const std::string& key : news) {
    if (olds.contains(key)) std::cout << key << '\n';
  }
}

// "FLDGA21 0001 110402": the file, the entity, and each account of the key.
std::string meeting_line(const ConvertedFile& file, std::string_view key) {
  const Section& section = *file.section;
  std::string line = file.name;
  line.append(" ").append(key.substr(0, EntityCode::size()));
  for (const std::size_t offset : section.account_fields) {
    const std::size_t at = offset - section.entity_position;
    if (offset < section.entity_position || at + AccountNumber::size() > key.size()) continue;
    const std::string_view account = trimmed(key.substr(at, AccountNumber::size()));
    line.append(" ").append(account.empty() ? std::string_view{"erased"} : account);
  }
  return line;
}

// The new keys that two or more records would take. `copies` are the keys of the records that
// the run inserts first.
void list_file_meetings(host::Host& host, const std::string& root, const ConvertedFile& file,
                        const Equivalences& equivalences, const std::vector<std::string>& copies,
                        std::set<std::string>& lines) {
  const Section& section = *file.section;
  std::vector<std::uint64_t> hashes;
  hashes.reserve(copies.size());
  for (const std::string& key : copies) hashes.push_back(hash_of_key(key));
  std::vector<std::uint64_t> twice;
  std::map<std::string, int> counts;
  bool counted = false;
  const auto count = [&](std::string_view key) {
    if (std::ranges::binary_search(twice, hash_of_key(key))) ++counts[std::string{key}];
  };
  const bool there =
      read_in_passes(host, root, file.name,
                     {[&](std::string_view record) {
                        hashes.push_back(hash_of_key(new_key(section, record, equivalences)));
                      },
                      [&](std::string_view record) {
                        if (!counted) {
                          counted = true;
                          twice = hashes_met_twice(hashes);
                          for (const std::string& key : copies) count(key);
                        }
                        count(new_key(section, record, equivalences));
                      }});
  // A journal that is empty or missing still meets the copies among themselves.
  if (!counted) {
    std::map<std::string, int> among;
    for (const std::string& key : copies) ++among[key];
    counts = std::move(among);
  }
  if (!there && copies.empty()) return;
  for (const auto& [key, number] : counts) {
    if (number > 1) lines.insert(meeting_line(file, key));
  }
}

// The journal keys of the pending entries that FMVTR90 reaches, and so copies.
std::vector<std::string> copied_keys(host::Host& host, const std::string& root,
                                     const Equivalences& equivalences) {
  std::vector<std::string> keys;
  read_in_passes(host, root, "FLDGA07", {[&](std::string_view entry) {
                   if (!convert::is_reached(pending_entries(), entry)) return;
                   keys.push_back(new_key(journal(), journal_record_of(entry), equivalences));
                 }});
  return keys;
}

// A listing of a file that a conversion has already moved does not pass for a good one.
void tell_runs(host::Host& host) {
  std::set<std::string> programs;
  for (const ConvertedFile& file : converted_files()) {
    programs.insert(file.programs.begin(), file.programs.end());
  }
  for (const std::string& run : runs_shown(host, programs, {})) {
    host.runtime.complain(run + ": what it converted is listed as it is now, not as it was");
  }
}

}  // namespace

void list_meetings(host::Host& host, const std::string& root) {
  const Equivalences equivalences{host, root};
  // Renamed into place once whole, so that a sum never compares with half a copy.
  write_whole(kListedEquivalences, equivalences.records());
  list_merges_and_chains(equivalences);

  std::set<std::string> lines;
  std::vector<std::string> copies;
  bool journal_listed = true;
  try {
    copies = copied_keys(host, root, equivalences);
  } catch (const std::exception& error) {
    host.runtime.complain(error.what());
    host.runtime.complain("FLDGA02: not listed, as its pending entries in FLDGA07 cannot be read");
    journal_listed = false;
  }
  for (const ConvertedFile& file : converted_files()) {
    if (!file.section->is_rekeyed()) continue;
    const bool is_journal = file.name == "FLDGA02";
    if (is_journal && !journal_listed) continue;
    try {
      list_file_meetings(host, root, file, equivalences,
                         is_journal ? copies : std::vector<std::string>{}, lines);
    } catch (const std::exception& error) {
      host.runtime.complain(error.what());
    }
  }
  for (const std::string& line : lines) std::cout << line << '\n';
  tell_runs(host);
}

void list_unmatched(host::Host& host, const std::string& root) {
  const Equivalences equivalences{host, root};
  equivalences.require_listed();
  std::set<std::string> lines;
  const auto list = [&](const std::string& name, const Section& section, std::string_view record) {
    for (const std::string& account : unmatched_accounts(section, record, equivalences)) {
      lines.insert(std::string{name}
                       .append(" ")
                       .append(record.substr(section.entity_position, 4))
                       .append(" ")
                       .append(account));
    }
  };
  const auto list_file = [&](const std::string& name, const Pass& pass) {
    try {
      read_in_passes(host, root, name, {pass});
    } catch (const std::exception& error) {
      host.runtime.complain(error.what());
    }
  };
  // FMVTR90 converts a pending entry's account in the journal, by the journal's rule.
  list_file("FLDGA07", [&](std::string_view entry) {
    if (convert::is_reached(pending_entries(), entry)) {
      list("FLDGA07", journal(), journal_record_of(entry));
    }
  });
  for (const ConvertedFile& file : converted_files()) {
    list_file(file.name, [&](std::string_view record) { list(file.name, *file.section, record); });
  }
  for (const std::string& line : lines) std::cout << line << '\n';
  tell_runs(host);
}

}  // namespace kuva::before_run
