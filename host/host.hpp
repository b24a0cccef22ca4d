// The stand-in host, put together. A process has one at a time; the C symbols of platform/ go to
// it.
#pragma once

#include <filesystem>

#include "host/runtime/clock.hpp"
#include "host/runtime/drives.hpp"
#include "host/runtime/runtime.hpp"
#include "host/storage/file_handler.hpp"
#include "host/storage/record_manager.hpp"
#include "host/suite/file_routine.hpp"
#include "host/suite/run_log_file.hpp"

namespace kuva::host {

// Stands in ROOT from the first step of an init until its last.
inline constexpr const char* kUnfinishedMark = "kuva.unfinished";

struct Host {
  explicit Host(const std::filesystem::path& root);

  // Trades a commit for every write for speed; see Store. Call finish() at the end.
  void bundle_writes();
  // Stores whatever is pending. False if some of it may not be stored: the run then counts as
  // failed.
  bool finish();

  Runtime runtime;
  Clock clock;
  Drives drives;
  Store store;
  RecordManager record_manager;
  FileHandler file_handler;
  RunLogFile run_log;
  MissingFiles missing_files;
};

// Ends the present host, if any, and starts one on `root`.
Host& start_host(const std::filesystem::path& root);
// Cancels every program and closes every file. False if the last writes may not be stored. At the
// exit of the process, which a caller that never ends its run unit reaches with its last writes
// still to be stored, such a failure makes the exit status 1.
bool end_host();
// Without a start_host, this starts one on the installation that KUVA_ROOT names.
Host& current_host();

}  // namespace kuva::host
