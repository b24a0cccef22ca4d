// Converts the accounts of the budget.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "Fbgta05",
     .catalogue_key = "FBGTA05",
     .record_length = 84,
     .extra_areas = {34},
     .start_key = {spaces(30)},
     .account_fields = {34}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR91",
    .run_log_name = "Fmvtr91",
    .module_label = "Presupuesto",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR91(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
