/*
 * Packs a record's key and its converted accounts into one line of bytes, and later unpacks them
 * into a record of the same file. lay_out must run first for each section, since it sets the
 * offsets and lengths that the other methods rely on.
 */
#include "programa/ledger_fx/rekey_record.hpp"

namespace kuva::ledger_fx {

using convert::ModuleFile;

void RekeyRecord::lay_out(const convert::Section& section) {
  // Without the entity, the head begins just past it, so restore_key leaves the record's own
  // entity alone.
  key_offset_ = section.rekey.saves_entity ? 0 : section.entity_position + EntityCode::size();
  head_length_ = section.start_key_length() - key_offset_;
  bytes_.assign(head_length_ + section.account_fields.size() * AccountNumber::size(), ' ');
}

void RekeyRecord::save_key(ModuleFile& file) { put(head(), view(key_of(file))); }

void RekeyRecord::restore_key(ModuleFile& file) { put(key_of(file), view(head())); }

void RekeyRecord::save_accounts(ModuleFile& file) {
  std::size_t index = 0;
  for (const std::size_t offset : file.section().account_fields) {
    slot(index++) = file.account(offset);
  }
}

void RekeyRecord::apply_accounts(ModuleFile& file) {
  std::size_t index = 0;
  for (const std::size_t offset : file.section().account_fields) {
    file.account(offset) = slot(index++);
  }
}

AccountNumber& RekeyRecord::slot(std::size_t index) {
  return as<AccountNumber>(bytes().subspan(head_length_ + index * AccountNumber::size()));
}

}  // namespace kuva::ledger_fx
