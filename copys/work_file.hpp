#pragma once

#include <string_view>

#include "copys/account_display.hpp"
#include "copys/handler_file.hpp"
#include "copys/records.hpp"
#include "copys/suite.hpp"

namespace kuva {

// The caller's list of what became of each account. Losing it does not stop a conversion, but is
// reported, once per run.
class WorkFile {
 public:
  WorkFile(Suite& suite, std::string_view module_label);

  void open_work_file(const WorkFileName& name);
  void close();

  // Names the module file of the lines that follow.
  void start_section(std::string_view routine_id, std::string_view description);

  // The record's new account counts only if the look-up found it.
  void write_conversion_line(const EquivalenceRecord& equivalence, bool found);

 private:
  void report_once(Operation operation, FileStatus status);

  Suite& suite_;
  AccountDisplayCall display_{suite_, "00"};
  WorkFileName name_;
  ConversionLine line_;
  HandlerFile file_{FileOrganisation::indexed, kConversionLineKeyLength};
  bool reported_ = false;
};

}  // namespace kuva
