#pragma once

#include "programa/ledger_fx/rekeying_run.hpp"

namespace kuva::ledger_fx {

// The conversion of general accounting. It first brings the pending entries into the journal, and
// it alone tells its caller of an early end, through `error_flag` and `error_text`.
class AccountingRun final : public RekeyingRun {
 public:
  using RekeyingRun::RekeyingRun;

 private:
  void convert_files(const WorkFileName& work_file_name) override;
  Outcome copy_pending_entries();
  Outcome copy_pending_entry(Area entry, ModuleFile& journal, ModuleFile& depreciation);
  void flag_failure(const Failure& failure);
};

}  // namespace kuva::ledger_fx
