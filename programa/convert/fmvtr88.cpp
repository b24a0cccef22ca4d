// Converts the accounts of operations and their contra accounts.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/convert/small_conversions.hpp"

namespace kuva {

std::int32_t FMVTR88(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::operations::kSettings>::program_entry(*common,
                                                                                        *work_file);
}

}  // namespace kuva
