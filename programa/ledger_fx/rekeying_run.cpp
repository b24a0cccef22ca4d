/*
 * Converts files whose key holds an account in two passes, and leaves the others to the base
 * conversion. The scan notes a record's old key and new accounts in a temporary file; the second
 * pass reads that file back, finds the record by its old key, erases it and inserts it with the
 * new accounts. rekey_record_ is the temporary file's buffer, so it is filled before a write and
 * holds the line after a read. An end_of_run from one step stops the ones after it.
 */
#include "programa/ledger_fx/rekeying_run.hpp"

#include "copys/new_file.hpp"

namespace kuva::ledger_fx {
namespace {

// The error report knows only the record manager's numbers.
Operation reported_as(FileOperation operation) {
  switch (operation) {
    case FileOperation::close: return Operation::close;
    case FileOperation::write: return Operation::insert;
    case FileOperation::read_next: return Operation::get_next;
    // Opening for input is reported as an open too.
    default: return Operation::open;
  }
}

// The identifier is the caller's, and must not steer the path.
Text<8> safe_in_a_name(std::string_view identifier) {
  Text<8> safe{identifier};
  // Blanks stay, as they pad a short identifier to eight characters; ..\AB becomes ___AB.
  for (char& c : safe.area()) {
    if (!is_letter(c) && !is_digit(c) && c != ' ') c = '_';
  }
  return safe;
}

}  // namespace

Outcome RekeyingRun::convert_file(ModuleFile& file) {
  return file.section().is_rekeyed() ? rekey_conversion(file) : ConversionRun::convert_file(file);
}

Outcome RekeyingRun::end_with_message(std::string_view text) {
  common().error_flag = "1";
  common().error_text = text;
  return Outcome::end_of_run;
}

// An early end leaves the temporary file on disk: it tells which records were still to be done.
Outcome RekeyingRun::rekey_conversion(ModuleFile& file) {
  // The chain stops at the first step that does not go on, so the temporary file is deleted only
  // after its last line was dealt with.
  const bool rekeyed = open_temp_file(file) == Outcome::go_on &&
                       scan(file, [&] { return note_record(file); }) == Outcome::go_on &&
                       reopen_temp_file(file) == Outcome::go_on &&
                       rekey_noted_records(file) == Outcome::go_on;
  return rekeyed ? close_delete_temp_file(file) : Outcome::end_of_run;
}

Outcome RekeyingRun::note_record(ModuleFile& file) {
  // The key must be saved before convert_record, which may change the account inside it.
  rekey_record_.save_key(file);
  return convert_record(file, [&] {
    rekey_record_.save_accounts(file);
    // Puts the old key back in the record area once the new accounts are saved, so that the scan
    // reads on from the old place.
    if (file.section().rekey.reads_on_with_old_account) rekey_record_.restore_key(file);
    return send_to_temp_file(file, FileOperation::write);
  });
}

Outcome RekeyingRun::rekey_noted_records(ModuleFile& file) {
  FileStatus status = read_temp_record();
  for (; status == FileStatus::ok; status = read_temp_record()) {
    if (rekey_record(file) == Outcome::end_of_run) return Outcome::end_of_run;
  }
  if (status == FileStatus::end_of_file) return Outcome::go_on;
  return end_early(file.routine_id(), reported_as(FileOperation::read_next), status_of(status));
}

Outcome RekeyingRun::rekey_record(ModuleFile& file) {
  const Status found = find_record_by_key(file);
  if (is_absent(found)) {
    const std::string_view message = file.section().rekey.not_found_message;
    // An empty message means that an absent record is passed over; otherwise the run ends with
    // that message.
    return message.empty() ? Outcome::go_on : end_with_message(message);
  }
  if (found != Status::ok) return end_early(file.routine_id(), Operation::get_equal, found);

  // Copied before the accounts are changed, so that insert_or_put_back can restore the record.
  put(record_as_found_, view(file.record()));
  const Status deleted = update_module_record(file, Operation::erase);
  if (deleted != Status::ok) return end_early(file.routine_id(), Operation::erase, deleted);

  rekey_record_.apply_accounts(file);
  return insert_or_put_back(file);
}

Status RekeyingRun::find_record_by_key(ModuleFile& file) {
  // Set first, since restore_key overwrites it where the section saves the entity in the key.
  file.entity() = common().entity_code;
  rekey_record_.restore_key(file);
  return file.send(Operation::get_equal);
}

Outcome RekeyingRun::insert_or_put_back(ModuleFile& file) {
  const Status inserted = update_module_record(file, Operation::insert);
  if (inserted == Status::ok) return Outcome::go_on;

  // A refused insert must not cost the file a record. The report waits, as it may not come back.
  put(file.record(), view(record_as_found_));
  const Status put_back = update_module_record(file, Operation::insert);
  // The outcomes of the reports are ignored, because the run ends here in any case.
  end_early(file.routine_id(), Operation::insert, inserted);
  if (put_back != Status::ok) end_early(file.routine_id(), Operation::insert, put_back);
  return Outcome::end_of_run;
}

Outcome RekeyingRun::open_temp_file(ModuleFile& file) {
  if (temp_file_.is_open()) temp_file_.close();  // left by a run that ended early

  const convert::Section& section = file.section();
  TempFileName name;
  name.drive = common().data_drive;
  name.identifier = safe_in_a_name(common().identifier_1);
  name.number = section.rekey.temp_file_number;

  // Laying out may move the line's buffer, so it must come before the buffer's address is handed
  // over.
  rekey_record_.lay_out(section);
  record_as_found_.resize(section.record_length);
  temp_file_.set_fcd_addresses(temp_name_.text, rekey_record_.bytes());
  // temp_name_ does not hold the new name yet when its address is passed; the callback writes it
  // in place, from the moment it is given.
  const FileStatus status = open_new_file(temp_file_, [&](Moment moment) {
    name.time = moment.time;
    temp_name_.text = view(bytes_of(name));
  });
  return require_ok(file, Operation::open, status_of(status));
}

Outcome RekeyingRun::reopen_temp_file(ModuleFile& file) {
  if (send_to_temp_file(file, FileOperation::close) == Outcome::end_of_run) {
    return Outcome::end_of_run;
  }
  return send_to_temp_file(file, FileOperation::open_input);
}

// A file that cannot be deleted is only litter.
Outcome RekeyingRun::close_delete_temp_file(ModuleFile& file) {
  const Outcome outcome = send_to_temp_file(file, FileOperation::close);
  if (outcome == Outcome::go_on) CBL_DELETE_FILE(temp_name_.c_str());
  return outcome;
}

// A failure goes under the name of the file being converted.
Outcome RekeyingRun::send_to_temp_file(ModuleFile& file, FileOperation operation) {
  return require_ok(file, reported_as(operation), status_of(temp_file_.send(operation)));
}

}  // namespace kuva::ledger_fx
