#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "copys/access_protocol.hpp"
#include "copys/common_area.hpp"
#include "copys/routine.hpp"
#include "platform/suite_routines.hpp"

namespace kuva {

// A program's way out to the rest of the suite: the common area of the call in progress, the
// program's own call items, and the routines that several programs use.
class Suite {
 public:
  // At the start of every call: each caller may bring another common area.
  void bind(CommonArea& common) { common_ = &common; }
  CommonArea& common() const { return *common_; }

  // They keep their values between calls, and callees see them.
  CallItems items() { return {operation_code_, status_code_, key_number_, open_mode_}; }

  // Calls an access program with the items as they stand, and gives its return code. `areas` are
  // the record and what follows it.
  std::int32_t call(Routine& routine, const CallItems& items, std::span<void* const> areas) const;

  // Performs an operation through an access program, with the program's own items.
  Status send(Routine& routine, Operation operation, std::span<void* const> areas,
              std::string_view mode, unsigned key = 0);

  // The read-only get equal on key 0 that most callers need.
  template <class... Areas>
  Status look_up(Routine& routine, Areas&... areas) {
    const std::array<void*, sizeof...(Areas)> list{&areas...};
    return send(routine, Operation::get_equal, list, kReadOnlyMode);
  }

  std::int32_t report(std::string_view label, Operation operation, Status status);
  void report_and_unload(std::string_view label, Operation operation, Status status);

  template <std::size_t N>
  bool exists(FileName<N>& name) {
    Text<2> result;
    file_test_(name, result);
    return result == "00";
  }

  template <std::size_t N>
  void remove(FileName<N>& name) {
    Text<2> result;
    file_delete_(name, result);
  }

  void clean_text(Area field);

 private:
  CommonArea* common_ = nullptr;
  OperationCode operation_code_;
  StatusCode status_code_;
  KeyNumber key_number_;
  OpenMode open_mode_;
  Routine error_report_{routine_name::kErrorReport};
  Routine file_test_{routine_name::kFileTest};
  Routine file_delete_{routine_name::kFileDelete};
  Routine text_cleaner_{routine_name::kTextCleaner};
};

// Once per load of the creator, the book and each conversion.
inline void locate_odbc_library() { locate_library(library_name::kOdbc); }

}  // namespace kuva
