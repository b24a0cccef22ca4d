#include "programa/ledger_fx/accounting_run.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "programa/ledger_fx/accounting_files.hpp"

namespace kuva::ledger_fx {
namespace {

AccountNumber& account_of(ModuleFile& file) {
  return file.account(*file.section().account_fields.begin());
}

}  // namespace

void AccountingRun::convert_files(const WorkFileName& work_file_name) {
  // A flag that the caller left set stops the conversion, but not the copy.
  if (copy_pending_entries() == Outcome::go_on && common().error_flag == "0") {
    RekeyingRun::convert_files(work_file_name);
  }
  if (const auto& failure = first_failure()) flag_failure(*failure);
}

// The pending entries stay as they are. Their copies are converted with the rest of the journal.
Outcome AccountingRun::copy_pending_entries() {
  ModuleFile& pending = module_file(kPendingEntries);
  ModuleFile& journal = module_file(kJournal);
  ModuleFile& depreciation = module_file(kDepreciationAccounts);
  return scan(pending, [&] { return copy_pending_entry(pending.record(), journal, depreciation); });
}

Outcome AccountingRun::copy_pending_entry(Area entry, ModuleFile& journal,
                                          ModuleFile& depreciation) {
  build_journal_record(journal.record(), entry);

  // The accounting module sees this read; nothing here depends on its answer.
  depreciation.entity() = journal.entity();
  account_of(depreciation) = account_of(journal);
  depreciation.send(Operation::get_equal);

  const Status status = update_module_record(journal, Operation::insert);
  if (status == Status::duplicate_key) {
    return end_with_message("Movimiento contable a pasar a movimiento diario duplicado");
  }
  return require_ok(journal, Operation::insert, status);
}

void AccountingRun::flag_failure(const Failure& failure) {
  std::string text = "Conversion interrumpida en ";
  text.append(trimmed(failure.routine_id)).append(", estado ");
  text.append(code_of(failure.status).view());
  end_with_message(text);
}

}  // namespace kuva::ledger_fx
