// Converts the accounts of the clients register.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr Section kSections[] = {
    {.routine = "OKSTA08",
     .catalogue_key = "OKSTA08",
     .record_length = 140,
     .extra_areas = {29},
     .start_key = {zeros(5)},
     .account_fields = {40, 70}},
    {.routine = "OKSTA63",
     .catalogue_key = "OKSTA63",
     .record_length = 583,
     .entity_position = 8,
     .start_key = {zeros(18)},
     .account_fields = {176},
     .empty_rule = EmptyRule::never,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "OKSTA138",
     .catalogue_key = "OKSTA138",
     .record_length = 117,
     .extra_areas = {34, 36},
     .start_key = {spaces(4)},
     .account_fields = {74},
     .empty_rule = EmptyRule::never,
     .read_next_rule = ReadNextRule::ends_on_9_only},
};
static_assert(fits_its_record(kSections));

constexpr ConversionSettings kSettings{
    .name = "FMVTR86",
    .run_log_name = "FMVTR86",
    .module_label = "Padron Clientes",
    .sections = kSections,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR86(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
