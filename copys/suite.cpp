/*
 * Passes calls from a program to the suite's routines, putting the common area first and the
 * program's own items around the record areas. Outcomes come back through the status item, which
 * the callee fills in place.
 */
#include "copys/suite.hpp"

#include "copys/fixed_list.hpp"

namespace kuva {

std::int32_t Suite::call(Routine& routine, const CallItems& items,
                         std::span<void* const> areas) const {
  // Five arguments are fixed, so `areas` may hold the record and at most kMaxExtraAreas more; one
  // beyond that makes push_back throw.
  FixedList<void*, kMaxExtraAreas + 6> arguments{common_, &items.operation_code};
  for (void* area : areas) arguments.push_back(area);
  arguments.push_back(&items.status_code);
  arguments.push_back(&items.key_number);
  arguments.push_back(&items.open_mode);
  return routine.call({arguments.data(), arguments.size()});
}

Status Suite::send(Routine& routine, Operation operation, std::span<void* const> areas,
                   std::string_view mode, unsigned key) {
  items().set(operation, mode, key);
  // The return code is dropped here, as callers of send go by the status item.
  call(routine, items(), areas);
  return status_of(status_code_);
}

std::int32_t Suite::report(std::string_view label, Operation operation, Status status) {
  Text<8> label_item{label};
  Binary16 operation_item{operation};
  Binary16 status_item{status};
  return error_report_(common(), label_item, operation_item, status_item);
}

void Suite::report_and_unload(std::string_view label, Operation operation, Status status) {
  report(label, operation, status);
  error_report_.unload();
}

void Suite::clean_text(Area field) {
  // The cleaner works on this copy and is told the field's own length, not the buffer's 4096.
  Text<4096> buffer{view(field)};
  Binary32 length{field.size()};
  text_cleaner_(common(), buffer, length);
  put(field, buffer);
}

}  // namespace kuva
