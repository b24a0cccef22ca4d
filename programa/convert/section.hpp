// What a conversion knows of a module file. A program is a table of these rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "copys/access_protocol.hpp"
#include "copys/fixed_list.hpp"
#include "copys/records.hpp"

namespace kuva::convert {

class ConversionRun;

// What follows a step. Whoever answers `end_of_run` has already told the suite or the caller why.
enum class Outcome : bool { end_of_run, go_on };

// A stretch of a start key.
struct KeyRun {
  char fill = ' ';
  std::size_t length = 0;
};
constexpr KeyRun zeros(std::size_t length) { return {'0', length}; }
constexpr KeyRun spaces(std::size_t length) { return {' ', length}; }

// Which account fields are passed over without a look-up. The prefix is four characters.
enum class EmptyRule : std::uint8_t {
  blank_or_zero_prefix,
  blank_prefix,
  all_blank_or_all_zeros,
  all_blank,
  never,
};

// Which statuses of a read next mean that the file has no more records.
enum class ReadNextRule : std::uint8_t {
  ends_on_3_or_9,
  ends_on_9_only,
  ends_on_3_4_or_9,  // and so does the start
};

// For a file that does not hold its accounts the way the equivalence table does.
struct StoredForm {
  void (*to_plain)(AccountNumber& account) = nullptr;
  void (*to_stored)(AccountNumber& account) = nullptr;
};

// For a file whose key holds the account. Its start key must cover the whole key.
struct RekeyFacts {
  std::string_view temp_file_number{};
  // What the caller is told of a record that is gone by the second pass. With no message, the
  // record is skipped.
  std::string_view not_found_message{};
  bool saves_entity = true;
  bool reads_on_with_old_account = false;  // what the record area holds at a read next
};

struct Section {
  const char* routine = nullptr;
  std::string_view catalogue_key{};
  std::size_t record_length = 0;
  FixedList<std::size_t, kMaxExtraAreas> extra_areas{};  // their lengths
  std::size_t entity_position = 0;                       // the start key has zeros before it
  FixedList<KeyRun, 8> start_key{};                      // what follows the entity
  FixedList<std::size_t, 34> account_fields{};           // their offsets
  EmptyRule empty_rule = EmptyRule::blank_or_zero_prefix;
  ReadNextRule read_next_rule = ReadNextRule::ends_on_3_or_9;
  std::string_view open_mode = kUpdateMode;
  RekeyFacts rekey{};

  // What is peculiar to one file. All are optional.
  void (*before_call)() = nullptr;
  bool (*record_filter)(Area record) = nullptr;
  StoredForm stored_form{};
  Outcome (*after_replace)(ConversionRun& run, Area record) = nullptr;

  constexpr bool is_rekeyed() const { return !rekey.temp_file_number.empty(); }

  // A file with one account is written only where it was replaced; any other, record by record.
  constexpr bool writes_unchanged_records() const { return account_fields.size() > 1; }

  constexpr std::size_t start_key_length() const {
    std::size_t length = entity_position + EntityCode::size();
    for (const KeyRun& run : start_key) length += run.length;
    return length;
  }

  // The bytes of the file's key, which a start compares: from the entity to the start key's end.
  constexpr std::size_t key_length() const { return start_key_length() - entity_position; }
};

// Whether a run passes an account over, with no look-up and no line.
constexpr bool is_passed_over(std::string_view account, EmptyRule rule) {
  constexpr std::size_t kPrefixLength = 4;
  const std::string_view prefix = account.substr(0, kPrefixLength);
  switch (rule) {
    case EmptyRule::blank_or_zero_prefix: return is_blank(prefix) || is_all(prefix, '0');
    case EmptyRule::blank_prefix: return is_blank(prefix);
    case EmptyRule::all_blank_or_all_zeros: return is_blank(account) || is_all(account, '0');
    case EmptyRule::all_blank: return is_blank(account);
    case EmptyRule::never: break;
  }
  return false;
}

// Where a run starts in the file, given from the record's first byte into `area`, which must
// hold the start key.
inline void fill_start_key(const Section& section, std::string_view entity, Area area) {
  char* next = std::fill_n(area.data(), section.entity_position, '0');
  next = std::copy_n(entity.data(), EntityCode::size(), next);
  for (const KeyRun& run : section.start_key) next = std::fill_n(next, run.length, run.fill);
}

// Whether a run for the record's entity comes to the record: its key is not below the start key.
inline bool is_reached(const Section& section, std::string_view record) {
  std::string start(section.start_key_length(), ' ');
  fill_start_key(section, record.substr(section.entity_position, EntityCode::size()), start);
  const std::size_t at = section.entity_position;
  return record.substr(at, section.key_length()) >= std::string_view{start}.substr(at);
}

struct ConversionSettings {
  const char* name = nullptr;
  std::string_view run_log_name{};
  std::string_view module_label{};
  std::span<const Section> sections{};
};

// The key and the accounts lie inside the record, the accounts after the entity and apart from
// each other, and the record inside an audit image.
constexpr bool fits_its_record(const Section& section) {
  std::size_t used = section.entity_position + EntityCode::size();
  for (const std::size_t offset : section.account_fields) {
    if (offset < used) return false;
    used = offset + AccountNumber::size();
  }
  return std::max(used, section.start_key_length()) <= section.record_length &&
         section.record_length <= sizeof(AuditRecord::record_image);
}

constexpr bool fits_its_record(std::span<const Section> sections) {
  return std::all_of(sections.begin(), sections.end(),
                     [](const Section& section) { return fits_its_record(section); });
}

}  // namespace kuva::convert
