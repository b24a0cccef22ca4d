// A file that the library keeps for the suite and never reads itself.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = Fmvta32Record;

constexpr AccessSettings kSettings{
    .name = "FMVTA32",
    .written_name = "FMVTA32",
    .record_length = sizeof(Record),
    .key_0_length = sizeof(Record::key_item),
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

std::int32_t FMVTA32(CommonArea* common, OperationCode* operation, Fmvta32Record* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record)};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
