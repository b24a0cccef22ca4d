#include "host/storage/lock_file.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kuva::host {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kPatience{1};

// A process that ends while its folder is read fails the next step, which ends the look at it.
bool holds_lock(const fs::path& descriptors, const struct stat& file, off_t number) {
  std::error_code failed;
  for (fs::directory_iterator entry{descriptors, failed};
       !failed && entry != fs::directory_iterator{}; entry.increment(failed)) {
    std::ifstream info{entry->path()};
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("lock:") && lock_line_covers(line, file, number)) return true;
    }
  }
  return false;
}

// The kernel does not tell who holds a lock of an open file, only which descriptors share the
// file. They are looked for in the processes that this user may look at.
std::vector<std::string> holders(const struct stat& file, off_t number) {
  std::vector<std::string> found;
  std::error_code failed;
  for (fs::directory_iterator process{"/proc", failed};
       !failed && process != fs::directory_iterator{}; process.increment(failed)) {
    const std::string pid = process->path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
      continue;
    if (holds_lock(process->path() / "fdinfo", file, number)) found.push_back(pid);
  }
  return found;
}

void say_waiting(const fs::path& path, int descriptor, off_t number) {
  struct stat file {};
  std::vector<std::string> pids;
  if (fstat(descriptor, &file) == 0) pids = holders(file, number);
  std::string holder = pids.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < pids.size(); ++i) holder.append(i == 0 ? "" : ", ").append(pids[i]);
  if (pids.empty()) holder = "another process";
  std::cerr << "kuva-host: waiting for the lock in " + path.string() + ", which " + holder +
                   (pids.size() > 1 ? " hold" : " holds") + "\n";
}

}  // namespace

// "lock:  1: OFDLCK ADVISORY  WRITE -1 fe:00:10957138 5 5" tells of a lock of bytes 5 to 5 of the
// file 10957138 of the device whose major and minor numbers are fe and 00.
bool lock_line_covers(const std::string& line, const struct stat& file, off_t number) {
  std::ostringstream name;
  name << std::hex << std::setfill('0') << std::setw(2) << major(file.st_dev) << ':' << std::setw(2)
       << minor(file.st_dev) << ':' << std::dec << file.st_ino;
  std::istringstream words{line};
  std::string word;
  while (words >> word && word != name.str()) {
  }
  std::string start;
  std::string end;
  const auto is_number = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!(words >> start >> end) || !is_number(start) || !(end == "EOF" || is_number(end))) {
    return false;
  }
  return std::stoll(start) <= number && (end == "EOF" || number <= std::stoll(end));
}

void LockFile::acquire(off_t number) {
  if (try_acquire(number)) return;

  std::mutex mutex;
  std::condition_variable acquired;
  bool is_done = false;
  std::thread watcher{[&] {
    std::unique_lock lock{mutex};
    if (acquired.wait_for(lock, kPatience, [&] { return is_done; })) return;
    try {
      say_waiting(path_, descriptor_, number);
    } catch (...) {
      // An exception out of the thread would end the process: a wait's message is not worth it.
      return;
    }
  }};
  bool is_held = false;
  while (!(is_held = set(F_OFD_SETLKW, F_WRLCK, number)) && errno == EINTR) {
  }
  const int reason = errno;
  {
    const std::lock_guard lock{mutex};
    is_done = true;
  }
  acquired.notify_one();
  watcher.join();
  if (!is_held) throw StoreError(path_, std::strerror(reason));
}

}  // namespace kuva::host
