#include "host/storage/lock_file.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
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

// Whether a line of /proc/<pid>/fdinfo tells of a lock of the file `inode` that covers `number`:
// "lock:  1: OFDLCK ADVISORY  WRITE -1 fe:00:10957138 5 5".
bool covers(const std::string& line, ino_t inode, off_t number) {
  std::istringstream words{line};
  const std::string file = std::to_string(inode);
  std::string word;
  const auto is_the_file = [&] {
    const std::size_t colon = word.rfind(':');
    return colon != std::string::npos && word.substr(colon + 1) == file;
  };
  while (words >> word && !is_the_file()) {
  }
  std::string start;
  std::string end;
  if (!(words >> start >> end) || start.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::stoll(start) <= number && (end == "EOF" || number <= std::stoll(end));
}

// The kernel does not tell who holds a lock of an open file, only which descriptors share the
// file. They are looked for in the processes that this user may look at.
std::vector<std::string> holders(ino_t inode, off_t number) {
  std::vector<std::string> found;
  std::error_code unreadable;
  for (const auto& process : fs::directory_iterator{"/proc", unreadable}) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
      continue;
    std::error_code hidden;
    for (const auto& entry : fs::directory_iterator{process.path() / "fdinfo", hidden}) {
      std::ifstream info{entry.path()};
      bool holds = false;
      for (std::string line; !holds && std::getline(info, line);) {
        holds = line.starts_with("lock:") && covers(line, inode, number);
      }
      if (holds) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

void say_waiting(const fs::path& path, int descriptor, off_t number) {
  struct stat file {};
  std::vector<std::string> pids;
  if (fstat(descriptor, &file) == 0) pids = holders(file.st_ino, number);
  std::string holder = pids.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < pids.size(); ++i) holder.append(i == 0 ? "" : ", ").append(pids[i]);
  if (pids.empty()) holder = "another process";
  std::cerr << "kuva-host: waiting for the lock in " + path.string() + ", which " + holder +
                   (pids.size() > 1 ? " hold" : " holds") + "\n";
}

}  // namespace

void LockFile::acquire(off_t number) {
  if (try_acquire(number)) return;

  std::mutex mutex;
  std::condition_variable acquired;
  bool is_done = false;
  std::thread watcher{[&] {
    std::unique_lock lock{mutex};
    if (!acquired.wait_for(lock, kPatience, [&] { return is_done; })) {
      say_waiting(path_, descriptor_, number);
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
