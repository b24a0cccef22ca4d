#include "host/host.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "host/suite/routines.hpp"

namespace kuva::host {
namespace {

// Not a smart pointer: end_host() must cancel the programs while the host can still be reached.
Host* present_host = nullptr;

// The library finds these symbols only if they are global, however its loader opened the host.
[[gnu::constructor]] void share_symbols() {
  Dl_info self{};
  if (dladdr(&present_host, &self) != 0) {
    dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
  }
}

// So that every symbolic link on a path that the host writes is below the root. A path that is not
// there yet keeps its trailing slash, as an empty last step that no path below it shares.
std::filesystem::path canonical_root(const std::filesystem::path& root) {
  const std::filesystem::path path =
      std::filesystem::weakly_canonical(std::filesystem::absolute(root));
  return path.has_filename() ? path : path.parent_path();
}

Host& start_from_environment() {
  const char* root = std::getenv("KUVA_ROOT");
  if (root == nullptr || !path_exists(root) ||
      path_exists(std::filesystem::path{root} / kUnfinishedMark)) {
    std::cerr << "kuva-host: KUVA_ROOT does not name an installation; the run unit ends\n";
    std::exit(1);
  }
  return start_host(root);
}

// A caller that loads the host as a library may never end its run unit, and its exit status is
// all that tells a failure here: it would say success. The complaint is printed already.
void end_at_exit() {
  if (end_host()) return;
  std::cout.flush();
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

Host::Host(const std::filesystem::path& root)
    : runtime([this] { finish(); }),
      drives(canonical_root(root)),
      store(runtime, drives.root()),
      record_manager(store, drives),
      file_handler(runtime, store, drives),
      run_log(runtime, drives, drives.resolve(kRunLogPath).value()) {
  define_suite_routines(runtime, record_manager, run_log, missing_files);
}

void Host::bundle_writes() {
  store.bundle_writes();
  run_log.buffer_writes();
}

bool Host::finish() {
  store.commit();
  const bool logged = run_log.flush() == Status::ok;
  return store.write_back() && logged;  // while the run can still fail
}

Host& start_host(const std::filesystem::path& root) {
  [[maybe_unused]] static const int at_exit = std::atexit(end_at_exit);
  end_host();
  present_host = new Host(root);
  return *present_host;
}

bool end_host() {
  if (present_host == nullptr) return true;
  present_host->runtime.cancel_all();
  const bool stored = present_host->finish();
  delete std::exchange(present_host, nullptr);
  return stored;
}

Host& current_host() { return present_host != nullptr ? *present_host : start_from_environment(); }

}  // namespace kuva::host
