// The keys of every file that the creator can make.
#pragma once

#include "copys/fields.hpp"
#include "copys/file_spec.hpp"

namespace kuva::chart {

// Adds the keys of a routine's file to `spec`. False for a name that the table lacks; names are
// compared exactly, in capitals.
bool add_keys_of(const Text<8>& routine_name, const Text<1>& file_mode_flag, FileSpecBuffer& spec);

}  // namespace kuva::chart
