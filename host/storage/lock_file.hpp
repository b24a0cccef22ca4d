#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "host/runtime/drives.hpp"
#include "host/storage/sqlite.hpp"

namespace kuva::host {

// Numbered locks between processes, held on the bytes of one file. They die with their holder.
class LockFile {
 public:
  // With `drives`, the file is reached from their root without following a link on the way.
  explicit LockFile(std::filesystem::path path, const Drives* drives = nullptr)
      : path_(std::move(path)), drives_(drives) {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() {
    if (descriptor_ >= 0) close(descriptor_);
  }

  // Waits as long as another process holds it, and says so after a second: a holder that is
  // stopped holds it until it goes on or ends.
  void acquire(off_t number);
  bool try_acquire(off_t number) { return set(F_OFD_SETLK, F_WRLCK, number); }
  void release(off_t number) { set(F_OFD_SETLK, F_UNLCK, number); }

  // Opens the file, and makes it if need be.
  int descriptor() {
    if (descriptor_ < 0) descriptor_ = open_file();
    if (descriptor_ < 0) throw StoreError(path_, refusal_reason());
    return descriptor_;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  int open_file() const {
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (drives_ == nullptr) return open(path_.c_str(), kFlags, 0666);
    const Descriptor folder{drives_->open_folder_of(path_)};
    return folder ? openat(folder.get(), path_.filename().c_str(), kFlags, 0666) : -1;
  }

  bool set(int command, short type, off_t number) {
    struct flock range {};
    range.l_type = type;
    range.l_start = number;
    range.l_len = 1;
    return fcntl(descriptor(), command, &range) == 0;
  }

  std::filesystem::path path_;
  const Drives* drives_;
  int descriptor_ = -1;
};

// Whether a "lock:" line of /proc/<pid>/fdinfo tells of a lock of `file` that covers byte `number`.
bool lock_line_covers(const std::string& line, const struct stat& file, off_t number);

}  // namespace kuva::host
