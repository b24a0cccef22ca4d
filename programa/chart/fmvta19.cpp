// The chart's groups.
#include <cstddef>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = GroupRecord;

// Several records may share key 0, and the creator's row for this file allows the same with its 7
// characters; the two statements have to agree. The cache copy is kept by key 0 as well, and
// adding to it leaves a record that already has the key in place.
constexpr AccessSettings kSettings{
    .name = "FMVTA19",
    .written_name = "Fmvta19",
    .record_length = sizeof(Record),
    .key_0_length = offsetof(Record, group_description),
    .key_0_has_duplicates = true,
    .cleaned_fields = {{offsetof(Record, group_description), sizeof(Record::group_description)},
                       {offsetof(Record, group_text), sizeof(Record::group_text)}},
    .reopens_when_locked = {Operation::insert, Operation::update, Operation::erase,
                            Operation::get_equal},
    .keeps_cache_copy = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

// The key area is for key 1, made by the creator from characters 1 to 4 and 8 to 52. All the
// pointers are dereferenced, so none may be null.
std::int32_t FMVTA19(CommonArea* common, OperationCode* operation, GroupRecord* record,
                     GroupKeyArea* key_1, StatusCode* status, KeyNumber* key_number,
                     OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record),
                                      .key_areas = {{1, bytes_of(*key_1)}}};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
