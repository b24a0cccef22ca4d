// Converts the accounts of general accounting.
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/ledger_fx/accounting_files.hpp"
#include "programa/ledger_fx/accounting_run.hpp"

namespace kuva {
namespace ledger_fx {
namespace {

constexpr convert::ConversionSettings kSettings{
    .name = "FMVTR90",
    .run_log_name = "Fmvtr90",
    .module_label = "Contabilidad",
    .sections = kAccountingFiles,
};

}  // namespace
}  // namespace ledger_fx

std::int32_t FMVTR90(CommonArea* common, WorkFileName* work_file) {
  return Program<ledger_fx::AccountingRun, ledger_fx::kSettings>::program_entry(*common,
                                                                                *work_file);
}

}  // namespace kuva
