#include "host/storage/cursor.hpp"

namespace kuva::host {

using Side = KeyedFile::Side;

Status Cursor::get(Operation operation, std::size_t key, const char* key_buffer) {
  if (is_step(operation) && state_ == State::nowhere) return Status::no_current_record;

  const Side side = set_bound(operation, key, key_buffer);
  const Status status = store_.read(file_, [&] {
    const bool found = file_->find(key, side, bound_, candidate_);
    if (operation != Operation::get_equal) return found ? Status::ok : Status::end_of_file;
    if (found) layout().keys[key].extract(candidate_.record, value_);
    return found && value_ == bound_ ? Status::ok : Status::key_not_found;
  });

  if (status == Status::ok) {
    std::swap(place_, candidate_);
    state_ = State::on_record;
  } else if (!is_step(operation) && state_ != State::nowhere) {
    state_ = State::between_records;  // or a write meant for that record would hit the one before
  }
  return status;
}

// Every get is "the first entry from a bound" or "the last entry before it".
Side Cursor::set_bound(Operation operation, std::size_t key, const char* key_buffer) {
  const std::size_t length = layout().keys[key].length;
  constexpr std::size_t kPastAnySerial = sizeof(Row::serial) + 1;
  switch (operation) {
    case Operation::get_first: bound_.clear(); return Side::from;
    case Operation::get_last: bound_.assign(length + kPastAnySerial, '\xff'); return Side::before;
    case Operation::get_previous: file_->index_entry(key, place_, bound_); return Side::before;
    case Operation::get_next:
      file_->index_entry(key, place_, bound_);
      bound_ += '\0';
      return Side::from;
    case Operation::get_greater:
      bound_.assign(key_buffer, length).append(kPastAnySerial, '\xff');
      return Side::from;
    case Operation::get_less_or_equal:
      bound_.assign(key_buffer, length).append(kPastAnySerial, '\xff');
      return Side::before;
    case Operation::get_less: bound_.assign(key_buffer, length); return Side::before;
    default: bound_.assign(key_buffer, length); return Side::from;
  }
}

const Row* Cursor::current() const {
  if (state_ == State::rewritten) return &rewritten_;
  return state_ == State::on_record ? &place_ : nullptr;
}

Status Cursor::insert(std::string_view record) {
  candidate_.record = record;
  const Status status = store_.write(file_, [&] { return file_->insert(candidate_); });
  if (status == Status::ok) {
    std::swap(place_, candidate_);
    state_ = State::on_record;
  }
  return status;
}

Status Cursor::update(std::string_view record) {
  const Row* was = current();
  if (was == nullptr) return Status::no_current_record;
  candidate_.record = record;
  candidate_.serial = was->serial;
  const Status status = store_.write(file_, [&] { return file_->update(*was, candidate_); });
  if (status == Status::ok) {
    std::swap(rewritten_, candidate_);
    state_ = State::rewritten;
  }
  return status;
}

Status Cursor::erase() {
  const Row* was = current();
  if (was == nullptr) return Status::no_current_record;
  const Status status = store_.write(file_, [&] { return file_->erase(*was); });
  if (status == Status::ok) state_ = State::between_records;
  return status;
}

}  // namespace kuva::host
