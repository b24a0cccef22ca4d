#pragma once

#include <cstdint>
#include <vector>

#include "copys/access_protocol.hpp"
#include "host/runtime/runtime.hpp"
#include "host/storage/record_manager.hpp"
#include "host/suite/file_table.hpp"

namespace kuva::host {

template <class Item>
Item& argument(Arguments arguments, std::size_t index) {
  return *static_cast<Item*>(arguments[index]);
}

// The module files that a routine did not find, each once, in the order that they were missed.
using MissingFiles = std::vector<const KnownFile*>;

// The access program of any file of the host's table. It reports nothing: its callers do.
class FileRoutine {
 public:
  FileRoutine(RecordManager& manager, const KnownFile& file, MissingFiles& missing)
      : manager_(manager), file_(file), missing_(missing) {}

  std::int32_t operator()(Arguments arguments);

 private:
  Status perform(Operation operation, Area record, int key_number);
  Status perform_in_any_case(Operation operation, Area record, int key_number);
  Status open(bool create_if_missing);
  Status send(Operation operation, Area data, char* key_buffer, int key_number);

  RecordManager& manager_;
  const KnownFile& file_;
  MissingFiles& missing_;
  PositionBlock position_block_;
  bool is_open_ = false;
};

}  // namespace kuva::host
