#pragma once

#include <cstddef>
#include <string_view>

#include "copys/fields.hpp"
#include "platform/file_handler.hpp"
#include "platform/record_manager.hpp"

namespace kuva {

// A file of the host's file handler. It is closed with the data area that holds it.
class HandlerFile {
 public:
  explicit HandlerFile(FileOrganisation organisation, std::size_t key_length = 0) {
    control_.organisation = organisation;
    control_.key_length = key_length;
  }
  HandlerFile(const HandlerFile&) = delete;
  HandlerFile& operator=(const HandlerFile&) = delete;
  ~HandlerFile() {
    if (is_open()) close();
  }

  // Both areas stay the caller's, and must outlive the file.
  void set_fcd_addresses(std::string_view name, Area record) {
    control_.name = name.data();
    control_.name_length = name.size();
    control_.record = record.data();
    control_.record_length = record.size();
  }

  FileStatus send(FileOperation operation) {
    EXTFH(&operation, &control_);
    const auto number = Digits<2>{{control_.status, sizeof control_.status}}.value();
    return number ? static_cast<FileStatus>(*number) : FileStatus::io_error;
  }

  FileStatus open_output(IfTaken if_taken) {
    control_.if_taken = if_taken;
    return send(FileOperation::open_output);
  }

  FileStatus close() { return send(FileOperation::close); }
  bool is_open() const { return control_.is_open; }

 private:
  FileControlDescription control_{};
};

// For the error report, which takes a number.
constexpr Status status_of(FileStatus status) { return static_cast<Status>(status); }

}  // namespace kuva
