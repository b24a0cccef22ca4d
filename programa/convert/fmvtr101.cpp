// Converts the accounts of fixed assets.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "FKAPA01",
     .catalogue_key = "Fkapa01",
     .record_length = 707,
     .extra_areas = {31, 30},
     .start_key = {zeros(11)},
     .account_fields = {531}},
    {.routine = "FKAPA02",
     .catalogue_key = "Fkapa02",
     .record_length = 180,
     .extra_areas = {70, 70},
     .start_key = {zeros(21)},
     .account_fields = {99, 129}},
    {.routine = "FKAPA04",
     .catalogue_key = "Fkapa04",
     .record_length = 172,
     .extra_areas = {62, 62},
     .start_key = {zeros(13)},
     .account_fields = {91, 121}},
    {.routine = "Fkapa12",
     .catalogue_key = "Fkapa12",
     .record_length = 728,
     .start_key = {zeros(32)},
     .account_fields = {552}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR101",
    .run_log_name = "Fmvtr101",
    .module_label = "Activo Fijo",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR101(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
