#pragma once

#include <cstdint>
#include <string_view>

#include "copys/records.hpp"
#include "copys/suite.hpp"

namespace kuva {

// The record that every call of every program leaves in the suite's run log.
class RunLog {
 public:
  explicit RunLog(Suite& suite) : suite_(suite) {}

  // `counted` is the caller's operation code in an access program. Other programs count their own
  // item, which holds the insert of the previous call's log record.
  void start_run_log(std::string_view program_name, const OperationCode& counted);

  // The last call of a program, so its return code is the program's. A failure changes nothing.
  std::int32_t finish_run_log();

 private:
  using RunLogExtraArea = Text<60>;

  Suite& suite_;
  RunLogRecord record_;
  RunLogExtraArea extra_area_;
  Routine hook_{routine_name::kRunLogHook};
  Routine file_{routine_name::kRunLogFile};
};

}  // namespace kuva
