// Converts the accounts of bank reconciliation.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "FBKRA02",
     .catalogue_key = "FBKRA02",
     .record_length = 257,
     .start_key = {zeros(3), spaces(20)},
     .account_fields = {70}},
    {.routine = "FBKRA03",
     .catalogue_key = "FBKRA03",
     .record_length = 318,
     .extra_areas = {58, 66, 69, 65, 90, 96, 116, 116, 74, 45, 76},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {190}},
    {.routine = "FBKRA08",
     .catalogue_key = "FBKRA08",
     .record_length = 334,
     .extra_areas = {58, 66, 69, 65, 90, 96, 116, 116, 74, 45, 76},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {190}},
    {.routine = "FBKRA13",
     .catalogue_key = "FBKRA13",
     .record_length = 250,
     .extra_areas = {58, 66, 69, 65, 90, 96, 96},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {170}},
    {.routine = "Fbkra25",
     .catalogue_key = "FBKRA25",
     .record_length = 58,
     .start_key = {zeros(3)},
     .account_fields = {7}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR97",
    .run_log_name = "Fmvtr97",
    .module_label = "Conciliacion Bancaria (Tesoreria)",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR97(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
