// Converts the accounts of remittances.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "Ormta01",
     .catalogue_key = "ORMTA01",
     .record_length = 1287,
     .start_key = {zeros(6)},
     .account_fields = {10, 40, 70, 100}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR95",
    .run_log_name = "Fmvtr95",
    .module_label = "Giros",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR95(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
