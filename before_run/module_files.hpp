// The module files as the conversions' own tables give them, and what a run makes of a record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.hpp"
#include "programa/convert/section.hpp"

namespace kuva::before_run {

struct ConvertedFile {
  std::string name;  // in capitals, as dump and the audit trail name it
  const convert::Section* section;
  std::vector<std::string> programs;  // in capitals: FMVTR102 and FMVTR103 share their files
};

// Every file that a conversion converts, in the order of the programs and of their runs.
const std::vector<ConvertedFile>& converted_files();
const ConvertedFile* find_converted_file(std::string_view name);

// The pending entries, which FMVTR90 copies into its journal before it converts it.
const convert::Section& pending_entries();
const convert::Section& journal();
// The journal record that FMVTR90 makes of a pending entry.
std::string journal_record_of(std::string_view entry);

// Entity and old account, 34 bytes, to the new account, 30.
class Equivalences {
 public:
  // Reads FMVTA130 whole, in one snapshot. Bad input if it is not there.
  Equivalences(host::Host& host, const std::string& root);

  const std::string& records() const { return records_; }
  const std::string* new_account(std::string_view entity, std::string_view account) const;
  bool has_entity(std::string_view entity) const { return entities_.contains(std::string{entity}); }

  // Bad input unless the listing has run on what FMVTA130 holds now.
  void require_listed() const;

 private:
  std::string records_;
  std::unordered_map<std::string, std::string> new_accounts_;
  std::set<std::string> entities_;
};

// The key that a run gives the record, with each account of the key that it looks up and finds
// replaced; the record's own key where the run does not reach it, or passes its accounts over.
std::string new_key(const convert::Section& section, std::string_view record,
                    const Equivalences& equivalences);

// The accounts that a run of `section` finds without an equivalent in the record it reaches, as
// it looks them up.
std::vector<std::string> unmatched_accounts(const convert::Section& section,
                                            std::string_view record,
                                            const Equivalences& equivalences);

// "FMVTR90 has run for 0001, by the run log" for each conversion of `programs` that the run log
// or the audit trail shows for an entity of `entities` (any entity where it is empty), those of
// the run log first, each in the order written. Throws if either cannot be read.
std::vector<std::string> runs_shown(host::Host& host, const std::set<std::string>& programs,
                                    const std::set<std::string>& entities);

// Where the file is, from the installation's folder as the user named it.
std::string shown_path(host::Host& host, const std::string& root, const std::string& name);

// A file of millions of records is not held in memory to find the keys that meet: a first pass
// keeps a hash of each key, and a second only the keys whose hash is there twice.
std::uint64_t hash_of_key(std::string_view key);
// The hashes that stand more than once in `hashes`, sorted; `hashes` is emptied.
std::vector<std::uint64_t> hashes_met_twice(std::vector<std::uint64_t>& hashes);

// "status 2 (I/O error or damaged file)".
std::string status_text(Status status);

// Writes `bytes` into a file of the folder that kuva-host runs in: aside, then renamed into place
// once whole.
void write_whole(const std::string& name, const std::string& bytes);

}  // namespace kuva::before_run
