/*
 * Gathers run log records as lines of one fixed length and adds them to the end of the file under
 * a lock. append passes them to flush at once, or when the buffer is full if buffering is on;
 * flush turns a storage failure into a status. for_each flushes first, so it also meets records
 * that were still pending.
 */
#include "host/suite/run_log_file.hpp"

#include <sys/stat.h>

#include <fstream>

#include "host/runtime/drives.hpp"

namespace kuva::host {
namespace {

constexpr std::size_t kLineLength = sizeof(RunLogRecord) + 1;
constexpr std::size_t kBufferedBytes = 800 * kLineLength;
constexpr off_t kAppendLock = 0;

}  // namespace

Status RunLogFile::append(RunLogRecord& record) {
  pending_.append(view(bytes_of(record))) += '\n';
  return buffering_ && pending_.size() < kBufferedBytes ? Status::ok : flush();
}

Status RunLogFile::flush() {
  if (pending_.empty()) return Status::ok;
  Status status = Status::ok;
  try {
    store_pending();
  } catch (const StoreError& error) {
    runtime_.complain(error.what());
    status = error.status;
  }
  // Also after a failure: that batch is not tried again.
  pending_.clear();
  return status;
}

// The file is lengthened first, in one step. A kill in the write then leaves whole lines that end
// in zero, which a reader can tell from a truncated file.
void RunLogFile::store_pending() {
  file_.acquire(kAppendLock);
  const int descriptor = file_.descriptor();
  constexpr auto kLine = static_cast<off_t>(kLineLength);
  const auto length = static_cast<off_t>(pending_.size());

  struct stat info {};
  errno = ENOSPC;  // what a short write means
  bool stored = fstat(descriptor, &info) == 0;
  // Rounds up to a whole line, so a torn last line cannot shift the new ones. With lines of 100
  // bytes, a file of 250 is continued at 300.
  const off_t end = (info.st_size + kLine - 1) / kLine * kLine;
  stored = stored && ftruncate(descriptor, end + length) == 0 &&
           pwrite(descriptor, pending_.data(), pending_.size(), end) == length;
  // Kept before the release, which may change errno.
  const int reason = errno;
  file_.release(kAppendLock);

  if (!stored) throw StoreError(file_.path(), std::strerror(reason));
  if (end != info.st_size) damaged();
}

Status RunLogFile::for_each(const std::function<void(std::string_view)>& visit) {
  flush();
  if (!path_exists(file_.path())) return Status::ok;
  std::ifstream in{file_.path(), std::ios::binary};
  std::string line(kLineLength, '\0');
  while (in.read(line.data(), kLineLength)) {
    if (line.back() == '\0') continue;
    if (line.back() != '\n') return damaged();
    visit({line.data(), sizeof(RunLogRecord)});
  }
  // A clean end reads no bytes at all; a partial last line leaves a count and is reported as
  // damage.
  return in.eof() && in.gcount() == 0 ? Status::ok : damaged();
}

Status RunLogFile::damaged() {
  runtime_.complain(file_.path().string() + ": the run log is damaged or truncated");
  return Status::io_error;
}

}  // namespace kuva::host
