// Every file that an installation knows by name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "copys/records.hpp"
#include "host/storage/layout.hpp"

namespace kuva::host {

inline constexpr std::string_view kAuditPath = R"(C:\KUVA\SISTEMAS\AUDIT.DAT)";
inline constexpr std::string_view kRunLogPath = R"(C:\KUVA\SISTEMAS\RUNLOG.TXT)";
inline constexpr std::string_view kWorkFilePath = R"(C:\KUVA\TEMPORAL.DAT)";

// The host serves the suite's and the modules' files; the library, its own and the spool.
enum class Owner { suite, module, library, spool };

struct KnownFile {
  Owner owner;
  std::string_view name;
  std::size_t record_length;
  Segment key;  // where the host creates the file
  std::string_view description;
  Duplicates duplicates = Duplicates::no;
  // Its access program keeps a cache copy of it beside it, with the extension ".ACT".
  bool has_cache_copy = false;

  std::string path() const;
  Layout layout() const { return Layout::with_one_key(record_length, key, duplicates); }
  CatalogueEntry catalogue_entry() const;
};

std::span<const KnownFile> known_files();
// In any case. Null for an unknown name.
const KnownFile* find_known_file(std::string_view name);

}  // namespace kuva::host
