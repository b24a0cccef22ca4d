// Converts the accounts of social provision.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/convert/small_conversions.hpp"

namespace kuva {

std::int32_t FMVTR93(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::social_provision::kSettings>::program_entry(
      *common, *work_file);
}

}  // namespace kuva
