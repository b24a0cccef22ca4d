// Converts the accounts of fixed assets.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/convert/small_conversions.hpp"

namespace kuva {

std::int32_t FMVTR101(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::fixed_assets::kSettings>::program_entry(
      *common, *work_file);
}

}  // namespace kuva
