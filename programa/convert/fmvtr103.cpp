// Converts the accounts of administration.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/administration_files.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace convert {
namespace {

constexpr ConversionSettings kSettings{
    .name = "FMVTR103",
    .run_log_name = "Fmvtr103",
    .module_label = "Administracion KUVA Net",
    .sections = kAdministrationFiles,
};

}  // namespace
}  // namespace convert

std::int32_t FMVTR103(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
