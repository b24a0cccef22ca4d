// What tells one access program from another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "copys/fixed_list.hpp"
#include "copys/records.hpp"
#include "platform/record_manager.hpp"

namespace kuva::chart {

inline constexpr std::size_t kMaxRecordLength = sizeof(ChartAccountRecord);

struct TextField {
  std::size_t offset = 0;
  std::size_t length = 0;
};
using TextFields = FixedList<TextField, 10>;

// An older program sends each operation once, never unlocks, and has an owner name of its own.
enum class Generation : bool { newer, older };

struct AccessSettings {
  const char* name{};               // for the host, the catalogue and the creator's key table
  std::string_view written_name{};  // for reports and the run log
  Generation generation{};
  std::size_t record_length{};
  std::size_t key_0_length{};  // the older programs need none
  bool key_0_has_duplicates{};
  TextFields cleaned_fields{};  // before every insert and update

  // A lock on one of these closes and reopens the file, at most `lock_retry_limit` times; on any
  // other operation it is a failure. With no list, a lock is waited out with the file left open.
  FixedList<Operation, 6> reopens_when_locked{};
  bool retries_conflicts_on_key_areas{};
  bool keeps_cache_copy{};
  bool can_delete_its_file{};
  bool unloads_creator{};
};

constexpr bool fits_its_record(const AccessSettings& settings) {
  const auto fits = [&](const TextField& field) {
    return field.offset + field.length <= settings.record_length;
  };
  return settings.record_length <= kMaxRecordLength &&
         settings.key_0_length <= settings.record_length &&
         std::all_of(settings.cleaned_fields.begin(), settings.cleaned_fields.end(), fits);
}

}  // namespace kuva::chart
