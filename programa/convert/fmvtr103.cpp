// Converts the accounts of administration.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/administration_files.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {

std::int32_t FMVTR103(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, convert::kFmvtr103Settings>::program_entry(*common,
                                                                                    *work_file);
}

}  // namespace kuva
