#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "host/storage/sqlite.hpp"

namespace kuva::host {

// Numbered locks between processes, held on the bytes of one file. They die with their holder.
class LockFile {
 public:
  explicit LockFile(std::filesystem::path path) : path_(std::move(path)) {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() {
    if (descriptor_ >= 0) close(descriptor_);
  }

  void acquire(off_t number) {
    while (!set(F_OFD_SETLKW, F_WRLCK, number)) {
      if (errno != EINTR) throw StoreError(path_, std::strerror(errno));
    }
  }
  bool try_acquire(off_t number) { return set(F_OFD_SETLK, F_WRLCK, number); }
  void release(off_t number) { set(F_OFD_SETLK, F_UNLCK, number); }

  // Opens the file, and makes it if need be.
  int descriptor() {
    if (descriptor_ < 0) descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor_ < 0) throw StoreError(path_, std::strerror(errno));
    return descriptor_;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  bool set(int command, short type, off_t number) {
    struct flock range {};
    range.l_type = type;
    range.l_start = number;
    range.l_len = 1;
    return fcntl(descriptor(), command, &range) == 0;
  }

  std::filesystem::path path_;
  int descriptor_ = -1;
};

}  // namespace kuva::host
