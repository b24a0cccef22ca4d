// Converts the accounts of operations and their contra accounts.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "FLDGA13",
     .catalogue_key = "FLDGA13",
     .record_length = 134,
     .start_key = {spaces(4), zeros(11)},
     .account_fields = {55}},
    {.routine = "OWKRA10",
     .catalogue_key = "OWKRA10",
     .record_length = 127,
     .extra_areas = {29},
     .start_key = {zeros(4)},
     .account_fields = {33, 75},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "Owkra20",
     .catalogue_key = "OWKRA20",
     .record_length = 147,
     .start_key = {zeros(3)},
     .account_fields = {7, 37, 67, 97},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "OWKRA47",
     .catalogue_key = "OWKRA47",
     .record_length = 119,
     .start_key = {zeros(8), spaces(2)},
     .account_fields = {47},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR88",
    .run_log_name = "Fmvtr88",
    .module_label = "Operaciones y Contra cuentas contables",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR88(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
