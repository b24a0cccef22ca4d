#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "copys/suite.hpp"
#include "programa/convert/section.hpp"

namespace kuva::convert {

// A routine's name as lines and messages show it: "Oksta08".
using RoutineId = Text<8>;

// One file's access routine with its record area and extra areas. The areas start as spaces, and
// keep their contents for as long as the program stays loaded.
class ModuleFile {
 public:
  ModuleFile(Suite& suite, const Section& section);
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  const Section& section() const { return section_; }
  std::string_view routine_id() const { return trimmed(routine_id_); }

  Area record() { return areas_.front(); }
  EntityCode& entity() { return as<EntityCode>(record().subspan(section_.entity_position)); }
  AccountNumber& account(std::size_t offset) { return as<AccountNumber>(record().subspan(offset)); }

  Status send(Operation operation);

  // Reads the first record at or after the current entity's start key.
  Status start_module_file();
  Status read_next_record() { return send(Operation::get_next); }

  // Whether a start or a read next says "no more records", as opposed to "I could not tell".
  bool is_end_of_file(Operation operation, Status status) const;

  // Whether the record just read still belongs to the current entity.
  bool check_entity() { return entity() == suite_.common().entity_code; }

 private:
  Suite& suite_;
  const Section& section_;
  Routine routine_;
  RoutineId routine_id_;
  std::vector<std::vector<char>> areas_;  // the record first
  FixedList<void*, 1 + kMaxExtraAreas> arguments_;
};

}  // namespace kuva::convert
