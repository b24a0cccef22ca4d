// One look-up in a process of its own, as a program of the suite makes it, in the installation
// that KUVA_ROOT names. Prints the call's own time in microseconds, then its status.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "copys/entry_programs.hpp"
#include "host/installation.hpp"

namespace kuva::bench {
namespace {

// FMVTA130 by old account, or FMVTA01 by account: a key is the entity and the account.
StatusCode look_up(std::string_view program, std::string_view key) {
  const auto common = host::default_common_area();
  OperationCode operation{"00005"};
  StatusCode status;
  KeyNumber key_number{"0000"};
  OpenMode mode{kReadOnlyMode};
  if (program == "FMVTA130") {
    EquivalenceRecord record;
    put(bytes_of(record), key);
    EquivalenceKeyArea key_area;
    FMVTA130(common.get(), &operation, &record, &key_area, &status, &key_number, &mode);
  } else {
    ChartAccountRecord record;
    put(bytes_of(record), key);
    ChartKeyArea key_3;
    ChartShortKeyArea key_1;
    FMVTA01(common.get(), &operation, &record, &key_3, &key_1, &status, &key_number, &mode);
  }
  return status;
}

}  // namespace
}  // namespace kuva::bench

int main(int argc, char** argv) {
  const std::string_view program = argc == 3 ? argv[1] : "";
  if (program != "FMVTA130" && program != "FMVTA01") {
    std::fputs("usage: KUVA_ROOT=ROOT kuva-look-up FMVTA130|FMVTA01 KEY\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const kuva::StatusCode status = kuva::bench::look_up(program, argv[2]);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
  std::printf("%lld %s\n", static_cast<long long>(microseconds.count()),
              std::string{status.view()}.c_str());
  return 0;
}
