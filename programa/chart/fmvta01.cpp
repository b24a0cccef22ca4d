// The new chart of accounts.
#include <cstddef>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = ChartAccountRecord;

// An account is cleaned level by level, so that no character can move from one into another.
constexpr TextFields name_and_accounts() {
  // The three lengths add up to 30. For an account at offset n the fields are n for 4, n + 4 for 2
  // and n + 6 for 24. With the name and three accounts that makes ten fields.
  constexpr std::size_t kAccountLevelLengths[] = {4, 2, 24};
  TextFields fields{{offsetof(Record, account_name), sizeof(Record::account_name)}};
  for (std::size_t offset :
       {offsetof(Record, parallel_account_1), offsetof(Record, parallel_account_2),
        offsetof(Record, ordering_account)}) {
    for (const std::size_t length : kAccountLevelLengths) {
      fields.push_back({offset, length});
      // This moves the loop's own copy of the offset, so the next account still starts from its
      // own place.
      offset += length;
    }
  }
  return fields;
}

// Key 0 is the part of the record before account_name. The creator's table states its length
// separately, as 34, so a change to the front of the record concerns both places.
constexpr AccessSettings kSettings{
    .name = "FMVTA01",
    .written_name = "Fmvta01",
    .record_length = sizeof(Record),
    .key_0_length = offsetof(Record, account_name),
    .cleaned_fields = name_and_accounts(),
    .reopens_when_locked = {Operation::insert, Operation::update, Operation::erase,
                            Operation::get_equal, Operation::get_next,
                            Operation::get_greater_or_equal},
    .keeps_cache_copy = true,
    .can_delete_its_file = true,
    .unloads_creator = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

// Callers pass by position, and the area of key 3 comes before that of key 1. Each area is paired
// with its number below, so the order of the parameters does not matter there. Every pointer is
// dereferenced and must be valid.
std::int32_t FMVTA01(CommonArea* common, OperationCode* operation, ChartAccountRecord* record,
                     ChartKeyArea* key_3, ChartShortKeyArea* key_1, StatusCode* status,
                     KeyNumber* key_number, OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record),
                                      .key_areas = {{1, bytes_of(*key_1)}, {3, bytes_of(*key_3)}}};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
