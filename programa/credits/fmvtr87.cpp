// Converts the accounts of the credits and micro-credit portfolio.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/credits/credit_files.hpp"
#include "programa/ledger_fx/rekeying_run.hpp"

namespace kuva {

std::int32_t FMVTR87(CommonArea* common, WorkFileName* work_file) {
  return Program<ledger_fx::RekeyingRun, credits::kCreditSettings>::program_entry(*common,
                                                                                  *work_file);
}

}  // namespace kuva
