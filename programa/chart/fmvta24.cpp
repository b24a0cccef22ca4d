// The chart's subgroups.
#include <cstddef>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = SubgroupRecord;

// Key 0 ends where the description begins; the creator's table gives it 8 characters and no
// duplicates. Both texts after it are listed for cleaning, so no cleaned field reaches into the
// key.
constexpr AccessSettings kSettings{
    .name = "FMVTA24",
    .written_name = "Fmvta24",
    .record_length = sizeof(Record),
    .key_0_length = offsetof(Record, subgroup_description),
    .cleaned_fields = {{offsetof(Record, subgroup_description),
                        sizeof(Record::subgroup_description)},
                       {offsetof(Record, subgroup_text), sizeof(Record::subgroup_text)}},
    .can_delete_its_file = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

// The creator gives this file key 0 alone, at the start of the record, so the call needs no
// separate key area.
std::int32_t FMVTA24(CommonArea* common, OperationCode* operation, SubgroupRecord* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record)};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
