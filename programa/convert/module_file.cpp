#include "programa/convert/module_file.hpp"

#include <algorithm>

namespace kuva::convert {
namespace {

RoutineId routine_id_of(std::string_view routine) {
  RoutineId id{routine};
  for (char& c : id.area()) c = to_lower(c);
  id.area().front() = to_upper(routine.front());
  return id;
}

}  // namespace

ModuleFile::ModuleFile(Suite& suite, const Section& section)
    : suite_(suite),
      section_(section),
      routine_(section.routine),
      routine_id_(routine_id_of(section.routine)) {
  areas_.emplace_back(section.record_length, ' ');
  for (const std::size_t length : section.extra_areas) areas_.emplace_back(length, ' ');
  for (std::vector<char>& area : areas_) arguments_.push_back(area.data());
}

Status ModuleFile::send(Operation operation) {
  if (section_.before_call != nullptr) section_.before_call();
  return suite_.send(routine_, operation, {arguments_.data(), arguments_.size()},
                     section_.open_mode);
}

Status ModuleFile::start_module_file() {
  // The file's key may be longer than the entity, and must not take in an earlier run's record.
  if (section_.start_key.empty()) put(record(), "");
  fill_start_key(section_, suite_.common().entity_code.view(), record());
  return send(Operation::get_greater_or_equal);
}

bool ModuleFile::is_end_of_file(Operation operation, Status status) const {
  const ReadNextRule rule = section_.read_next_rule;
  switch (status) {
    case Status::end_of_file: return true;
    case Status::not_open:
      return operation != Operation::get_next || rule != ReadNextRule::ends_on_9_only;
    case Status::key_not_found: return rule == ReadNextRule::ends_on_3_4_or_9;
    default: return false;
  }
}

}  // namespace kuva::convert
