#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "host/storage/store.hpp"

namespace kuva::host {

// One user's position in a keyed file.
class Cursor {
 public:
  Cursor(Store& store, SharedFile file) : store_(store), file_(std::move(file)) {}

  const Layout& layout() const { return file_->layout(); }
  const std::filesystem::path& path() const { return file_->database().path(); }

  // Any of the nine gets. `key_buffer` is read only by those that search for a value.
  Status get(Operation operation, std::size_t key, const char* key_buffer);
  // After a successful get.
  std::string_view record() const { return place_.record; }

  Status insert(std::string_view record);
  Status update(std::string_view record);
  Status erase();

 private:
  enum class State { nowhere, on_record, rewritten, between_records };

  KeyedFile::Side set_bound(Operation operation, std::size_t key, const char* key_buffer);
  const Row* current() const;

  Store& store_;
  SharedFile file_;
  State state_ = State::nowhere;
  Row place_;      // the record as it was reached: get next goes on from there
  Row rewritten_;  // what this cursor has made of it since
  Row candidate_;
  std::string bound_;
  std::string value_;
};

}  // namespace kuva::host
