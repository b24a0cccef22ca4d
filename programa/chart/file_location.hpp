#pragma once

#include <cstddef>
#include <string_view>

#include "copys/records.hpp"
#include "copys/suite.hpp"

namespace kuva::chart {

struct FileLocation {
  Text<44> file_name;
  Binary16 record_length;
  Binary16 page_size;
};

// Finds a file through the suite's catalogue or, failing that, its dictionary.
class FileLocator {
 public:
  explicit FileLocator(Suite& suite) : suite_(suite) {}

  // Reads the catalogue through `items`, and hands all but their status back as they were. Answers
  //   ok                 location() is settled
  //   file_not_found     nobody gave a name
  //   wrong_data_length  the length is not between 1 and `record_area_length`; not yet reported
  // A failure of the catalogue itself is reported and ends the run unit.
  Status locate(std::string_view label, const CallItems& items, std::size_t record_area_length);

  const FileLocation& location() const { return location_; }

 private:
  void prepare_call(const CallItems& items);
  void resolve_file_name(const CallItems& items);
  Status read_catalogue(const CallItems& items);
  void take_catalogue_entry();
  void catalogue_fallback();
  [[noreturn]] void catalogue_failure(Status status);
  void fold(Area text);

  Suite& suite_;
  Text<8> file_label_;
  CatalogueEntry entry_;
  FileLocation location_;
  Routine catalogue_{routine_name::kCatalogue};
  Routine dictionary_{routine_name::kDictionary};
  Routine path_hook_{routine_name::kPathHook};
};

}  // namespace kuva::chart
