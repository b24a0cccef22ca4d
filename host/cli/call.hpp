#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace kuva::host {

struct CallRequest {
  std::string program;
  std::vector<std::string> fields;  // name=value
  std::optional<std::string> work_file;
};

// Runs a conversion or the book, and prints what it produced.
void call_program(Host& host, const CallRequest& request);

// The names that `fields` may use, for the help text.
std::string field_names();

}  // namespace kuva::host
