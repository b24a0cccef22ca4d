// The record manager behind _BTRV.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "copys/common_area.hpp"
#include "host/runtime/drives.hpp"
#include "host/storage/cursor.hpp"

namespace kuva::host {

struct RecordRequest {
  Operation operation;
  PositionBlock& position_block;
  Area data;  // a get shortens it to the record's length
  char* key_buffer;
  int key_number = 0;
  bool has_extra_arguments = true;
};

class RecordManager {
 public:
  RecordManager(Store& store, const Drives& drives) : store_(store), drives_(drives) {}

  Status perform(RecordRequest& request);

  // For tests: sees every call first, with its file, and may answer it.
  std::function<std::optional<Status>(const RecordRequest&, const std::filesystem::path&)> hook;

 private:
  struct OpenFile {
    Cursor cursor;
    bool read_only;
    const PositionBlock* block;
  };
  // A position block begins with the ticket under which its file is kept here.
  using Ticket = Binary<std::uint64_t>;

  OpenFile* file_of(PositionBlock& block);
  std::filesystem::path path_of(RecordRequest& request);
  Status open(RecordRequest& request);
  Status create(RecordRequest& request);
  Status get(Cursor& cursor, RecordRequest& request);
  static Status write(OpenFile& file, RecordRequest& request);

  Store& store_;
  const Drives& drives_;
  std::map<std::uint64_t, OpenFile> files_;
  std::string key_value_;
};

}  // namespace kuva::host
