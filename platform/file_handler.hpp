// What the library asks of the host's file handler: files of fixed-length records, either indexed
// by one unique key at the start of the record, or line sequential.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kuva {

enum class FileOrganisation : std::uint8_t { indexed, line_sequential };

enum class FileOperation : std::uint8_t {
  open_input,
  open_output,        // creates the file; see IfTaken
  open_input_output,  // indexed only; the file must exist
  close,              // reports a write that the disk refused late
  read_next,          // line sequential only
  read_by_key,        // indexed only, like the last two; the key is taken from the record area
  write,
  rewrite,
  erase,
};

// What an open for output does about a line-sequential file that is there already. The last two
// leave it alone and answer `file_exists`; the test and the create are one step.
enum class IfTaken : std::uint8_t {
  empty_it,
  answer,  // no failure: the program has another name to try
  fail,
};

// The numbers that the two characters of a file status spell.
enum class FileStatus : std::uint8_t {
  ok = 0,
  end_of_file = 10,
  duplicate_key = 22,
  key_not_found = 23,
  io_error = 30,
  file_not_found = 35,
  refused = 37,  // the name, or the operation for this organisation
  other_layout = 39,
  already_open = 41,
  not_open = 42,
  not_open_for_reading = 47,
  not_open_for_writing = 48,
  file_exists = 59,
};

// The handler knows an open file by the address of its description, which must not move.
struct FileControlDescription {
  char status[2];
  bool is_open;  // kept by the handler
  FileOrganisation organisation;
  IfTaken if_taken;
  const char* name;  // space padded
  std::size_t name_length;
  char* record;
  std::size_t record_length;
  std::size_t key_length;
};

}  // namespace kuva

// The outcome is in the description's status. A read that fails leaves the record area alone.
extern "C" std::int32_t EXTFH(const kuva::FileOperation* operation,
                              kuva::FileControlDescription* file);
