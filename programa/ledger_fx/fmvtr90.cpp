// Converts the accounts of general accounting.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/ledger_fx/accounting_files.hpp"
#include "programa/ledger_fx/accounting_run.hpp"

namespace kuva {

std::int32_t FMVTR90(CommonArea* common, WorkFileName* work_file) {
  return Program<ledger_fx::AccountingRun, ledger_fx::kAccountingSettings>::program_entry(
      *common, *work_file);
}

}  // namespace kuva
