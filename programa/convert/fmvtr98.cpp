// Converts the accounts of the deposits module.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "OSVGA01",
     .catalogue_key = "OSVGA01",
     .record_length = 2155,
     .extra_areas = {10},
     .start_key = {zeros(6)},
     .account_fields = {1823, 1853, 1883, 1913}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR98",
    .run_log_name = "Fmvtr98",
    .module_label = "Cuentas de Deposito",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR98(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
