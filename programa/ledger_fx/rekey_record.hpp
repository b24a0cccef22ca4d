#pragma once

#include <cstddef>
#include <vector>

#include "programa/convert/module_file.hpp"

namespace kuva::ledger_fx {

// A line of a temporary file: the record's key as it was read, then each account as it is to be.
class RekeyRecord {
 public:
  void lay_out(const convert::Section& section);
  Area bytes() { return bytes_; }

  void save_key(convert::ModuleFile& file);
  void restore_key(convert::ModuleFile& file);
  void save_accounts(convert::ModuleFile& file);
  void apply_accounts(convert::ModuleFile& file);

 private:
  Area head() { return bytes().first(head_length_); }
  Area key_of(convert::ModuleFile& file) const {
    return file.record().subspan(key_offset_, head_length_);
  }
  AccountNumber& slot(std::size_t index);

  std::vector<char> bytes_;
  std::size_t key_offset_ = 0;
  std::size_t head_length_ = 0;
};

}  // namespace kuva::ledger_fx
