#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "copys/audit_writer.hpp"
#include "copys/run_log.hpp"
#include "copys/suite.hpp"
#include "copys/work_file.hpp"
#include "programa/convert/module_file.hpp"
#include "programa/convert/section.hpp"

namespace kuva::convert {

// The data area of a conversion program. A run moves one entity's accounts to the new chart, file
// after file, and stops at the first status that it does not expect.
class ConversionRun {
 public:
  explicit ConversionRun(const ConversionSettings& settings);
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;
  virtual ~ConversionRun() = default;

  std::int32_t main(CommonArea& common, const WorkFileName& work_file_name);

  CommonArea& common() const { return suite_.common(); }

  // The same file for the same routine, until the program is cancelled.
  ModuleFile& module_file(const Section& section);

  // Reports the call that stops the run.
  Outcome end_early(std::string_view routine_id, Operation operation, Status status);

 protected:
  struct Failure {
    RoutineId routine_id;
    Status status;
  };

  enum class Change : std::uint8_t { none, replaced, failed };

  virtual void convert_files(const WorkFileName& work_file_name);
  virtual Outcome convert_file(ModuleFile& file) { return inplace_conversion(file); }

  // Calls `on_record` with each of the entity's records in the file's record area.
  template <class OnRecord>
  Outcome scan(ModuleFile& file, OnRecord on_record);

  // Converts the accounts in the record area, and calls `store` if the record is to be written.
  template <class Store>
  Outcome convert_record(ModuleFile& file, Store store);

  // Sends an update, a delete or an insert, and audits it if it succeeds.
  Status update_module_record(ModuleFile& file, Operation operation);

  // Goes on only after status 0.
  Outcome require_ok(const ModuleFile& file, Operation operation, Status status);

  // What this run reported first, if it ended early.
  const std::optional<Failure>& first_failure() const { return first_failure_; }

 private:
  void read_catalogue_entry(const Section& section);
  Outcome inplace_conversion(ModuleFile& file);
  Change convert_accounts(ModuleFile& file);
  Change convert_account(ModuleFile& file, AccountNumber& account);
  Status lookup_equivalence(ModuleFile& file, const AccountNumber& account);
  std::int32_t end_of_run();

  const ConversionSettings& settings_;
  Suite suite_;
  RunLog run_log_{suite_};
  WorkFile work_file_{suite_, settings_.module_label};
  AuditWriter audit_{suite_, settings_.name};
  std::map<std::string_view, ModuleFile> module_files_;
  std::optional<Failure> first_failure_;

  Routine catalogue_{routine_name::kCatalogue};
  CatalogueEntry catalogue_entry_;

  static constexpr const char* kEquivalences = "Fmvta130";
  Routine equivalences_{kEquivalences};
  EquivalenceRecord equivalence_;
  EquivalenceKeyArea equivalence_key_;
};

template <class OnRecord>
Outcome ConversionRun::scan(ModuleFile& file, OnRecord on_record) {
  Operation operation = Operation::get_greater_or_equal;
  Status status = file.start_module_file();
  while (status == Status::ok && file.check_entity()) {
    if (on_record() == Outcome::end_of_run) return Outcome::end_of_run;
    operation = Operation::get_next;
    status = file.read_next_record();
  }
  if (file.is_end_of_file(operation, status)) return Outcome::go_on;
  return require_ok(file, operation, status);
}

template <class Store>
Outcome ConversionRun::convert_record(ModuleFile& file, Store store) {
  const Section& section = file.section();
  if (section.record_filter && !section.record_filter(file.record())) return Outcome::go_on;

  const Change change = convert_accounts(file);
  if (change == Change::failed) return Outcome::end_of_run;
  if (change == Change::none && !section.writes_unchanged_records()) return Outcome::go_on;
  return store();
}

}  // namespace kuva::convert
