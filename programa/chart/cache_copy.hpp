#pragma once

#include <cstddef>
#include <string_view>

#include "copys/handler_file.hpp"
#include "copys/suite.hpp"
#include "programa/chart/access_settings.hpp"

namespace kuva::chart {

// The local copy of a file's records under key 0: an indexed file beside it, ".ACT" for ".DAT".
// It is only a short cut, so none of its failures is reported: they show as misses.
class CacheCopy {
 public:
  CacheCopy(Suite& suite, std::size_t record_length, std::size_t key_length);

  // Opens the copy of this file for reading, and creates it when it is missing.
  void open_cache_file(std::string_view file_name);
  void close();
  // Deletes the copy of this file, which must be closed.
  void remove(std::string_view file_name);

  // Whether open_cache_file() has run since the last close().
  bool is_located() const { return located_; }
  // False when the file's name leaves no other name for a copy.
  bool is_in_use() const { return !is_blank(cache_file_name_.text); }

  // Replaces `record` with the copy's record of the same key, if there is one.
  bool read(Area record);

  // A change leaves the copy closed, so that reads miss until resume_reading().
  void add(std::string_view record);  // a record that already has this key stays
  void replace(std::string_view record);
  void drop(std::string_view key);
  void resume_reading();

 private:
  using CacheFileName = FileName<42>;

  static CacheFileName derive_cache_name(std::string_view file_name);
  FileStatus change(FileOperation operation, std::string_view record);
  void close_handler_file();

  Suite& suite_;
  bool located_ = false;
  CacheFileName cache_file_name_;
  Text<kMaxRecordLength> cache_record_;
  HandlerFile file_;  // last: it is closed while its name and record are still there
};

}  // namespace kuva::chart
