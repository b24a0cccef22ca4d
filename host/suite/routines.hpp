#pragma once

#include "host/suite/file_routine.hpp"
#include "host/suite/run_log_file.hpp"

namespace kuva::host {

// Makes every sibling routine callable by name.
void define_suite_routines(Runtime& runtime, RecordManager& manager, RunLogFile& run_log,
                           MissingFiles& missing_files);

const char* meaning_of(Status status);

}  // namespace kuva::host
