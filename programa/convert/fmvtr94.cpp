// Converts the accounts of procurement.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/convert/small_conversions.hpp"

namespace kuva {

std::int32_t FMVTR94(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::procurement::kSettings>::program_entry(
      *common, *work_file);
}

}  // namespace kuva
