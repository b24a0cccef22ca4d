#include "programa/convert/conversion_run.hpp"

#include <array>
#include <cstddef>

namespace kuva::convert {
namespace {

AuditOperation audited_as(Operation operation) {
  switch (operation) {
    case Operation::insert: return AuditOperation::inserted;
    case Operation::erase: return AuditOperation::deleted;
    default: return AuditOperation::rewritten;
  }
}

}  // namespace

ConversionRun::ConversionRun(const ConversionSettings& settings) : settings_(settings) {
  locate_odbc_library();
}

std::int32_t ConversionRun::main(CommonArea& common, const WorkFileName& work_file_name) {
  suite_.bind(common);
  first_failure_.reset();
  run_log_.start_run_log(settings_.run_log_name, suite_.items().operation_code);
  convert_files(work_file_name);
  return end_of_run();
}

ModuleFile& ConversionRun::module_file(const Section& section) {
  return module_files_.try_emplace(section.routine, suite_, section).first->second;
}

void ConversionRun::convert_files(const WorkFileName& work_file_name) {
  work_file_.open_work_file(work_file_name);
  for (const Section& section : settings_.sections) {
    ModuleFile& file = module_file(section);
    read_catalogue_entry(section);
    work_file_.start_section(file.routine_id(), catalogue_entry_.routine_description);
    if (convert_file(file) == Outcome::end_of_run) return;
  }
}

// Only the description is wanted, so a file that is not catalogued is converted all the same.
void ConversionRun::read_catalogue_entry(const Section& section) {
  catalogue_entry_.catalogue_key = section.catalogue_key;
  suite_.look_up(catalogue_, catalogue_entry_);
}

Outcome ConversionRun::inplace_conversion(ModuleFile& file) {
  const auto rewrite = [&] {
    return require_ok(file, Operation::update, update_module_record(file, Operation::update));
  };
  return scan(file, [&] { return convert_record(file, rewrite); });
}

ConversionRun::Change ConversionRun::convert_accounts(ModuleFile& file) {
  Change overall = Change::none;
  for (const std::size_t offset : file.section().account_fields) {
    const Change change = convert_account(file, file.account(offset));
    if (change == Change::failed) return change;
    if (change == Change::replaced) overall = change;
  }
  return overall;
}

ConversionRun::Change ConversionRun::convert_account(ModuleFile& file, AccountNumber& account) {
  const Section& section = file.section();
  if (is_passed_over(account, section.empty_rule)) return Change::none;

  const Status status = lookup_equivalence(file, account);
  const bool found = status == Status::ok;
  if (!found && !is_absent(status)) {
    // The area still holds the answer for some other account.
    end_early(kEquivalences, Operation::get_equal, status);
    return Change::failed;
  }
  work_file_.write_conversion_line(equivalence_, found);
  if (!found) return Change::none;

  account = equivalence_.new_account;
  if (section.stored_form.to_stored) section.stored_form.to_stored(account);
  if (section.after_replace && section.after_replace(*this, file.record()) == Outcome::end_of_run) {
    return Change::failed;
  }
  return Change::replaced;
}

Status ConversionRun::lookup_equivalence(ModuleFile& file, const AccountNumber& account) {
  equivalence_.entity_code = file.entity();
  equivalence_.old_account = account;
  if (const auto to_plain = file.section().stored_form.to_plain) to_plain(equivalence_.old_account);
  return suite_.look_up(equivalences_, equivalence_, equivalence_key_);
}

Status ConversionRun::update_module_record(ModuleFile& file, Operation operation) {
  const Status status = file.send(operation);
  if (status == Status::ok) {
    audit_.build_audit_record(audited_as(operation), file.routine_id(), view(file.record()));
  }
  return status;
}

Outcome ConversionRun::require_ok(const ModuleFile& file, Operation operation, Status status) {
  return status == Status::ok ? Outcome::go_on : end_early(file.routine_id(), operation, status);
}

Outcome ConversionRun::end_early(std::string_view routine_id, Operation operation, Status status) {
  if (!first_failure_) first_failure_ = Failure{RoutineId{routine_id}, status};
  RoutineId label{routine_id};
  fold_to_capitals(label.area());
  suite_.report_and_unload(label, operation, status);
  return Outcome::end_of_run;
}

std::int32_t ConversionRun::end_of_run() {
  // The key number and the open mode go as the last call left them.
  const CallItems items = suite_.items();
  items.operation_code = code_of(Operation::close);
  suite_.call(catalogue_, items, std::array<void*, 1>{&catalogue_entry_});
  work_file_.close();
  return run_log_.finish_run_log();
}

}  // namespace kuva::convert
