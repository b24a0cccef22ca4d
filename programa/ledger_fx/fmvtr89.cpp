// Converts the accounts of foreign exchange.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/ledger_fx/exchange_files.hpp"

namespace kuva {

// Uses the base conversion run as it stands, since no exchange file sets anything for rekeying.
// Both pointers are dereferenced before the frame runs, so neither may be null.
std::int32_t FMVTR89(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, ledger_fx::kExchangeSettings>::program_entry(*common,
                                                                                      *work_file);
}

}  // namespace kuva
