// Converts the accounts of social provision.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "OSCWA01",
     .catalogue_key = "Oscwa01",
     .record_length = 137,
     .start_key = {zeros(7)},
     .account_fields = {60}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR93",
    .run_log_name = "Fmvtr93",
    .module_label = "Prevision Social",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR93(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
