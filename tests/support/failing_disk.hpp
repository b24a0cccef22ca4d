// A disk whose reads or syncs of one file fail when a test says so, as a bad sector or a cable
// does: the host's files are opened through it, and every other call goes to the real disk.
#pragma once

#include <string>

namespace kuva::test {

class FailingDisk {
 public:
  FailingDisk();  // takes the place of the default until it is destroyed
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;
  ~FailingDisk();

  // A read fails with an error, or gives none of its bytes, as a read that came to an end of the
  // file would: SQLite takes the page for zeros.
  enum class Failure { error, nothing_read };
  // The reads of the file whose name ends in `name` (a log and index beside it are other files)
  // from the `first`-th on, counted from 1, fail until `count` of them have failed.
  void fail_reads(std::string name, int first, int count = 1, Failure how = Failure::error);
  // How many reads of that file were made since.
  int reads() const;
  // In place of the reads' plan: the syncs of that file from the `first`-th on fail, as a disk
  // that could not write them, until `count` of them have failed.
  void fail_syncs(std::string name, int first, int count = 1);
  int syncs() const;

 private:
  struct Plan* plan_;  // what the disk's calls read
};

}  // namespace kuva::test
