#pragma once

#include <cstddef>

#include "copys/common_area.hpp"
#include "copys/suite.hpp"

namespace kuva {

// The arguments of the record manager that a caller chooses.
struct BtrieveCall {
  Operation operation;
  PositionBlock& position_block;
  void* data_buffer;
  Binary16& data_length;
  void* key_buffer;
  SignedBinary16& key_number;
};

// The older programs do not pass the common area's two extra arguments.
enum class ExtraArguments : bool { omitted, passed };

inline Status call_btrieve(const BtrieveCall& call, CommonArea& common,
                           ExtraArguments extras = ExtraArguments::passed) {
  const bool passed = extras == ExtraArguments::passed;
  Binary16 operation{call.operation};
  Binary16 status;
  _BTRV(&operation, &status, &call.position_block, call.data_buffer, &call.data_length,
        call.key_buffer, &call.key_number, passed ? &common.btrieve_extra_area : nullptr,
        passed ? &common.btrieve_extra_word : nullptr);
  return Status{status.value()};
}

// A file of the record manager on a position block of the program's own. Nothing closes it at a
// cancel.
class BtrieveFile {
 public:
  explicit BtrieveFile(Suite& suite, ExtraArguments extras = ExtraArguments::passed)
      : suite_(suite), extras_(extras) {}

  FileName<44> name;
  std::size_t data_length = 0;
  bool is_open = false;

  Status send(Operation operation, void* data_buffer, void* key_buffer, int key_number = 0) {
    return send(operation, data_buffer, data_length, key_buffer, key_number);
  }

  Status create(Area file_spec, int mode) {
    return send(Operation::create, file_spec.data(), file_spec.size(), &name, mode);
  }

  Status open(void* data_buffer, int mode) {
    const Status status = send(Operation::open, data_buffer, &name, mode);
    if (status == Status::ok) is_open = true;
    return status;
  }

  // The file counts as closed whatever the answer.
  Status close(void* data_buffer, int key_number = 0) {
    if (!is_open) return Status::ok;
    is_open = false;
    return send(Operation::close, data_buffer, &name, key_number);
  }

 private:
  Status send(Operation operation, void* data, std::size_t length, void* key, int key_number) {
    Binary16 length_item{length};
    SignedBinary16 key_number_item{key_number};
    return call_btrieve({operation, position_block_, data, length_item, key, key_number_item},
                        suite_.common(), extras_);
  }

  Suite& suite_;
  ExtraArguments extras_;
  PositionBlock position_block_;
};

}  // namespace kuva
