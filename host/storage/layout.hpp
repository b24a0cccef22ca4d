#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copys/file_spec.hpp"

namespace kuva::host {

struct Key {
  std::vector<Segment> segments;
  std::size_t length = 0;
  bool duplicates = false;

  void extract(std::string_view record, std::string& value) const;
};

// A keyed file's record length and keys.
struct Layout {
  std::string file_spec;  // as the create gave it; stored in the file
  std::size_t record_length = 0;
  std::vector<Key> keys;

  // Nothing unless the buffer is whole and every segment lies inside the record.
  static std::optional<Layout> parse(std::string_view file_spec);
  static Layout with_one_key(std::size_t record_length, Segment key, Duplicates duplicates);

  // Whether this is an indexed file of the file handler with that record and key.
  bool is_indexed_file(std::size_t length, std::size_t key_length) const;
};

inline constexpr std::size_t kPageSize = 4096;

}  // namespace kuva::host
