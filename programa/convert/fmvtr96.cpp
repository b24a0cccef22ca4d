// Converts the accounts of personnel.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "Awkra20",
     .catalogue_key = "AWKRA20",
     .record_length = 109,
     .start_key = {zeros(4)},
     .account_fields = {34}},
    {.routine = "Awkra22",
     .catalogue_key = "AWKRA22",
     .record_length = 360,
     .start_key = {zeros(4)},
     .account_fields = {306}},
    {.routine = "Awkra41",
     .catalogue_key = "AWKRA41",
     .record_length = 86,
     .account_fields = {6, 36},
     .empty_rule = EmptyRule::all_blank_or_all_zeros},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR96",
    .run_log_name = "Fmvtr96",
    .module_label = "Personal",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR96(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
