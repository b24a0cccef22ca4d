/*
 * Turns a call of a file's access program into requests to the record manager, opening the file
 * when an operation first needs it. operator() decodes the caller's argument areas and writes the
 * status back, perform makes sure that the file is open, and send passes on each request with this
 * object's one position block.
 */
#include "host/suite/file_routine.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/suite_routines.hpp"

namespace kuva::host {

std::int32_t FileRoutine::operator()(Arguments arguments) {
  // However many areas follow the record, the status and the key number count from the end.
  const auto code = argument<OperationCode>(arguments, 1).value();
  const Area record{static_cast<char*>(arguments[2]), file_.record_length};
  const auto key = argument<KeyNumber>(arguments, arguments.size() - 2).value();

  const auto operation = static_cast<Operation>(code.value_or(0));
  const int key_number = key ? static_cast<int>(*key) : -1;
  Status status = Status::invalid_operation;
  // An empty optional compares below any number, so a code without a value fails the first test
  // and is answered invalid_operation, as 0 is.
  if (code >= 1 && code <= static_cast<std::uint32_t>(Operation::get_last)) {
    status = file_.name == routine_name::kCatalogue
                 ? perform_in_any_case(operation, record, key_number)
                 : perform(operation, record, key_number);
  }
  if (operation != Operation::close) {
    argument<StatusCode>(arguments, arguments.size() - 3) = code_of(status);
  }
  return 0;
}

// Keys are stored in capitals; the caller gets its own spelling back.
Status FileRoutine::perform_in_any_case(Operation operation, Area record, int key_number) {
  Text<8>& key = as<CatalogueEntry>(record).catalogue_key;
  const Text<8> spelling = key;
  key = folded(spelling);
  const Status status = perform(operation, record, key_number);
  // A get may have put another entry's key here, and that one must stay. After a read by "sldga02"
  // that leaves SLDGA02, the caller's small letters return.
  if (key == folded(spelling)) key = spelling;
  return status;
}

Status FileRoutine::perform(Operation operation, Area record, int key_number) {
  if (!is_open_) {
    if (operation == Operation::close) return Status::ok;
    const Status status = open(operation == Operation::insert);
    if (status != Status::ok) return status == Status::file_not_found ? Status::not_open : status;
  }
  // Cleared before the close is sent, so the next operation opens the file again whatever the
  // close answers.
  if (operation == Operation::close) is_open_ = false;
  // The key buffer lies inside the record, and positions count from 1: position 9 is record[8].
  return send(operation, record, &record[file_.key.position - 1], key_number);
}

Status FileRoutine::open(bool create_if_missing) {
  std::string name = file_.path();
  Status status = send(Operation::open, {}, name.data(), kOpenNormal);
  if (status == Status::file_not_found && create_if_missing) {
    std::string file_spec = file_.layout().file_spec;
    status = send(Operation::create, file_spec, name.data(), kCreateOnlyNew);
    // file_exists means that the file appeared after the first open failed; it is then opened, not
    // replaced.
    if (status == Status::ok || status == Status::file_exists) {
      status = send(Operation::open, {}, name.data(), kOpenNormal);
    }
  }
  // Its caller takes this as the end of the file's records, so a misnamed file would pass unseen.
  const bool missed = status == Status::file_not_found && file_.owner == Owner::module;
  // While the open fails, each later operation tries it again, so one file can be missed many
  // times.
  if (missed && std::ranges::find(missing_, &file_) == missing_.end()) missing_.push_back(&file_);
  is_open_ = status == Status::ok;
  return status;
}

// NOLINTNEXTLINE(readability-non-const-parameter): a get writes the key back
Status FileRoutine::send(Operation operation, Area data, char* key_buffer, int key_number) {
  RecordRequest request{operation, position_block_, data, key_buffer, key_number};
  Status status = Status::locked;
  while (status == Status::locked) status = manager_.perform(request);
  return status;
}

}  // namespace kuva::host
