// What kuva-host does before a conversion: it lists the records that would meet on one key and
// the accounts without an equivalent, sums the records of a wanted merge, and makes the two stages
// of a chain or a swap. README.md says how. Each reads the conversions' own tables.
#pragma once

#include <string>
#include <vector>

#include "host/host.hpp"

namespace kuva::before_run {

// Where the listing keeps the equivalences that it listed, in the folder it runs in: the sum and
// the listing of accounts without an equivalent go on only while FMVTA130 holds just those.
inline constexpr const char* kListedEquivalences = "equivalences.listed";

// Each prints to standard output. Bad input throws host::BadInput before anything changes; a file
// that cannot be read is told to the runtime, which then fails the run.
// `root` is the installation as the user named it.
void list_meetings(host::Host& host, const std::string& root);
void list_unmatched(host::Host& host, const std::string& root);

struct SumRequest {
  std::string file;
  std::vector<std::string> amounts;  // "start:length" or "start:length:signed", from 1; or "none"
  std::vector<std::string> entities;
};
void sum(host::Host& host, const std::string& root, const SumRequest& request);

// Writes the tables of the two stages into `stage_1` and `stage_2`, from what FMVTA130 holds.
void make_stages(host::Host& host, const std::string& root, const std::string& stage_1,
                 const std::string& stage_2);

}  // namespace kuva::before_run
