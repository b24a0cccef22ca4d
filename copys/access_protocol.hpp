// The protocol of every file-access program of the suite. Its arguments, all by reference:
// common area, operation code, record, up to eleven further areas, status, key number, open mode.
#pragma once

#include <cstddef>
#include <string_view>

#include "copys/fields.hpp"
#include "platform/record_manager.hpp"

namespace kuva {

using OperationCode = Digits<5>;
using StatusCode = Digits<7>;
using KeyNumber = Digits<4>;
using OpenMode = Text<3>;  // zoned, with "p" to "y" as the last digit of a negative number

inline constexpr std::size_t kMaxExtraAreas = 11;

inline constexpr std::string_view kUpdateMode = "000";
inline constexpr std::string_view kReadOnlyMode = "00r";

constexpr int value_of(const OpenMode& mode) {
  int number = 0;
  for (const char c : mode.view()) number = number * 10 + (c & 0x0F);
  const char last = mode.view().back();
  return last >= 'p' && last <= 'y' ? -number : number;
}

constexpr OperationCode code_of(Operation operation) {
  OperationCode code;
  code.set(static_cast<std::uint16_t>(operation));
  return code;
}

constexpr StatusCode code_of(Status status) {
  StatusCode code;
  code.set(static_cast<std::uint32_t>(status));
  return code;
}

constexpr Status status_of(const StatusCode& code) {
  const auto number = code.value();
  return number ? Status{*number} : Status::unreadable;
}

// Whether a keyed read says "there is no such record", as opposed to "I could not tell".
constexpr bool is_absent(Status status) {
  return status == Status::not_open || status == Status::key_not_found;
}

// The four items of a call, wherever they are stored.
struct CallItems {
  OperationCode& operation_code;
  StatusCode& status_code;
  KeyNumber& key_number;
  OpenMode& open_mode;

  void set(Operation operation, std::string_view mode, unsigned key = 0) const {
    operation_code = code_of(operation);
    key_number.set(key);
    open_mode = mode;
  }
};

}  // namespace kuva
