// A file that the library keeps for the suite. It must exist: the creator has no keys for it.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/chart/access_procedure.hpp"

namespace kuva {
namespace chart {
namespace {

using Record = Fmvta900Record;

constexpr AccessSettings kSettings{
    .name = "FMVTA900",
    .written_name = "FMVTA900",
    .generation = Generation::older,
    .record_length = sizeof(Record),
    .unloads_creator = true,
};
static_assert(fits_its_record(kSettings));

}  // namespace
}  // namespace chart

std::int32_t FMVTA900(CommonArea* common, OperationCode* operation, Fmvta900Record* record,
                      StatusCode* status, KeyNumber* key_number, OpenMode* mode) {
  const chart::AccessRoutineCall call{.items = {*operation, *status, *key_number, *mode},
                                      .record = bytes_of(*record)};
  return Program<chart::AccessProcedure, chart::kSettings>::program_entry(*common, call);
}

}  // namespace kuva
