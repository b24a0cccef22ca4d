/*
 * Lists the outcome of each account in an indexed file, reusing one line buffer for every write.
 * The constructor sets the label, start_section the routine, and each write only the accounts and
 * the message. Failures of open, write and close all go through one reporter, which speaks once
 * per opening.
 */
#include "copys/work_file.hpp"

#include <utility>

namespace kuva {

WorkFile::WorkFile(Suite& suite, std::string_view module_label) : suite_(suite) {
  line_.module_label = module_label;
  // The handler keeps these addresses, so later changes to the name and the line reach it without
  // another call. Both members are declared before the file, so they still exist when its
  // destructor closes it.
  file_.set_fcd_addresses(name_, bytes_of(line_));
}

void WorkFile::open_work_file(const WorkFileName& name) {
  name_ = name;
  reported_ = false;
  const FileStatus status = file_.send(FileOperation::open_input_output);
  if (status != FileStatus::ok) report_once(Operation::open, status);
}

// A close is the last chance to hear of a write that the disk refused.
void WorkFile::close() {
  // Read before the close, so that closing a file that never opened is not reported as a second
  // failure.
  const bool was_open = file_.is_open();
  const FileStatus status = file_.close();
  if (was_open && status != FileStatus::ok) report_once(Operation::close, status);
}

void WorkFile::start_section(std::string_view routine_id, std::string_view description) {
  line_.routine_id = routine_id;
  line_.routine_description = description;
}

void WorkFile::write_conversion_line(const EquivalenceRecord& equivalence, bool found) {
  line_.old_account_display = display_.format_account(equivalence.old_account);
  if (found) {
    line_.new_account_display = display_.format_account(equivalence.new_account);
    line_.message = "Se realizo el cambio";
  } else {
    // The buffer still holds the previous line's account, which must not show beside this one.
    line_.new_account_display = "";
    line_.message = "Cuenta no tiene equivalencia";
  }

  // A duplicate only means that this outcome is listed already.
  const FileStatus status = file_.send(FileOperation::write);
  if (status != FileStatus::ok && status != FileStatus::duplicate_key) {
    report_once(Operation::insert, status);
  }
}

void WorkFile::report_once(Operation operation, FileStatus status) {
  if (std::exchange(reported_, true)) return;
  suite_.report_and_unload("TEMPORAL", operation, status_of(status));
}

}  // namespace kuva
