// Converts the accounts of the contributions module.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "OCTBA01",
     .catalogue_key = "Octba01",
     .record_length = 272,
     .start_key = {zeros(3)},
     .account_fields = {80, 110, 140}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR92",
    .run_log_name = "Fmvtr92",
    .module_label = "Ctas. Ctes. Aportaciones",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR92(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
