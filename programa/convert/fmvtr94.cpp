// Converts the accounts of procurement.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "ASPLA01",
     .catalogue_key = "ASPLA01",
     .record_length = 200,
     .extra_areas = {54, 19, 59, 74},
     .start_key = {zeros(20)},
     .account_fields = {110, 149}},
    {.routine = "Aspla06",
     .catalogue_key = "ASPLA06",
     .record_length = 210,
     .start_key = {zeros(8), spaces(15), zeros(21), spaces(38), zeros(7)},
     .account_fields = {164}},
    {.routine = "Aspla32",
     .catalogue_key = "ASPLA32",
     .record_length = 79,
     .start_key = {zeros(5), spaces(15)},
     .account_fields = {24}},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR94",
    .run_log_name = "Fmvtr94",
    .module_label = "Abastecimiento",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR94(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
