// What the library asks of the record manager.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kuva {

// Callers may send numbers that have no name here; they are passed on as they are.
enum class Operation : std::uint16_t {
  open = 0,
  close = 1,
  insert = 2,
  update = 3,
  erase = 4,
  get_equal = 5,
  get_next = 6,
  get_previous = 7,
  get_greater = 8,
  get_greater_or_equal = 9,
  get_less = 10,
  get_less_or_equal = 11,
  get_first = 12,
  get_last = 13,
  create = 14,
  unlock = 27,
};

constexpr bool gets_record(Operation operation) {
  return operation >= Operation::get_equal && operation <= Operation::get_last;
}

// These two go on from the position. Any other get that finds nothing leaves no current record.
constexpr bool is_step(Operation operation) {
  return operation == Operation::get_next || operation == Operation::get_previous;
}

constexpr bool takes_file_name(Operation operation) {
  return operation == Operation::open || operation == Operation::create;
}

// As wide as the seven digits in which access programs hand a status on.
enum class Status : std::uint32_t {
  ok = 0,
  invalid_operation = 1,
  io_error = 2,
  not_open = 3,
  key_not_found = 4,
  duplicate_key = 5,
  invalid_key_number = 6,
  no_current_record = 8,
  end_of_file = 9,
  invalid_file_name = 11,
  file_not_found = 12,
  wrong_data_length = 22,
  invalid_file_spec = 24,
  read_only = 46,
  file_exists = 59,
  conflict = 80,  // another user changed the record since it was read
  locked = 84,
  connection_lost = 3006,  // the file must be opened again
  unreadable = 9999,       // a routine left something other than digits in its status
};

// What the key number means on an open...
inline constexpr int kOpenNormal = 0;
inline constexpr int kOpenAccelerated = -1;
inline constexpr int kOpenReadOnly = -2;
// ...and on a create.
inline constexpr int kCreateOrReplace = 0;
inline constexpr int kCreateOnlyNew = -1;

inline constexpr int kKeyDuplicates = 1;
inline constexpr int kKeyModifiable = 2;
inline constexpr int kKeySegmented = 16;
inline constexpr int kFileBalancedIndex = 32;

inline constexpr std::size_t kPositionBlockLength = 128;

}  // namespace kuva

// `operation`, `status`, `data_length` and `key_number` are 2-byte integers, low byte first, at
// any alignment. On an open or a create the key buffer is the file's name, space padded and
// followed by a zero byte. A call that fails leaves the buffers as they were. The last two
// arguments may be null.
extern "C" std::int32_t _BTRV(void* operation, void* status, void* position_block,
                              void* data_buffer, void* data_length, void* key_buffer,
                              void* key_number, void* extra_area, void* extra_word);
