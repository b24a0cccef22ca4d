// Files that a program names after the time, and that it must share with no other run.
#pragma once

#include <functional>

#include "copys/handler_file.hpp"
#include "copys/routine.hpp"

namespace kuva {

// Creates a line-sequential file and opens it for output. `name_after` fills the file's name: for
// the present moment and, while the name is taken, for each later hundredth up to a limit.
FileStatus open_new_file(HandlerFile& file, const std::function<void(Moment)>& name_after);

}  // namespace kuva
