// The equivalence table: for each old account, the new one that replaces it.
#include <cstddef>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = EquivalenceRecord;

// Key 0 is everything before new_account, which the creator's table gives as 34 characters. No
// field is listed for cleaning and no cache copy is asked for.
constexpr AccessSettings kSettings{
    .name = "FMVTA130",
    .written_name = "Fmvta130",
    .record_length = sizeof(Record),
    .key_0_length = offsetof(Record, new_account),
    .retries_conflicts_on_key_areas = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

// The one key area belongs to key 1, which the creator builds from characters 1 to 4 and 35 to 64
// of the record.
std::int32_t FMVTA130(CommonArea* common, OperationCode* operation, EquivalenceRecord* record,
                      EquivalenceKeyArea* key_1, StatusCode* status, KeyNumber* key_number,
                      OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record),
                                      .key_areas = {{1, bytes_of(*key_1)}}};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
