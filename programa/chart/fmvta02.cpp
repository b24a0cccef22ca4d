// A file that the library keeps for the suite and never reads itself.
#include <cstddef>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = Fmvta02Record;

// No length is given here for key 0, so the setting keeps its default. The creator's table has its
// own figures for this file: 69 characters with duplicates allowed, and six further keys.
constexpr AccessSettings kSettings{
    .name = "FMVTA02",
    .written_name = "FMVTA02",
    .generation = Generation::older,
    .record_length = sizeof(Record),
    .cleaned_fields = {{offsetof(Record, text), sizeof(Record::text)}},
    .unloads_creator = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

// There is no key area among the parameters, so the call carries only the items and the record,
// whichever key number is asked for.
std::int32_t FMVTA02(CommonArea* common, OperationCode* operation, Fmvta02Record* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record)};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
