#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "copys/records.hpp"
#include "host/runtime/runtime.hpp"
#include "host/storage/lock_file.hpp"

namespace kuva::host {

// The run log: a flat file with a line per record, since every look-up adds one.
class RunLogFile {
 public:
  RunLogFile(Runtime& runtime, const Drives& drives, const std::filesystem::path& path)
      : runtime_(runtime), file_(path, &drives) {}

  void buffer_writes() { buffering_ = true; }
  Status append(RunLogRecord& record);
  Status flush();

  // In the order written.
  Status for_each(const std::function<void(std::string_view)>& visit);

 private:
  void store_pending();
  Status damaged();

  Runtime& runtime_;
  LockFile file_;
  bool buffering_ = false;
  std::string pending_;
};

}  // namespace kuva::host
