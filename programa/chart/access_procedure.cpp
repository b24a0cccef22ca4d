#include "programa/chart/access_procedure.hpp"

#include <algorithm>
#include <limits>

namespace kuva::chart {
namespace {

constexpr std::string_view kDeleteFileKeyNumber = "9999";
constexpr std::string_view kCacheMode = "|";

constexpr bool stores_record(Operation operation) {
  return operation == Operation::insert || operation == Operation::update;
}

constexpr bool needs_current_record(Operation operation) {
  return operation == Operation::update || operation == Operation::erase;
}

// What callers take for "no such record" or "no more records".
constexpr bool means_no_record(Status status) {
  return is_absent(status) || status == Status::end_of_file;
}

std::optional<Operation> operation_of(const OperationCode& code) {
  const auto number = code.value();
  if (!number || *number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<Operation>(*number);
}

Area key_buffer_of(const AccessRoutineCall& call, int key_number) {
  for (const KeyArea& area : call.key_areas) {
    if (area.key_number == key_number) return area.buffer;
  }
  return call.record;
}

}  // namespace

AccessProcedure::AccessProcedure(const AccessSettings& settings)
    : settings_(settings),
      file_(suite_, is_older() ? ExtraArguments::omitted : ExtraArguments::passed),
      cache_(suite_, settings.record_length, settings.key_0_length) {}

std::int32_t AccessProcedure::main(CommonArea& common, const AccessRoutineCall& call) {
  suite_.bind(common);
  run_log_.start_run_log(settings_.written_name, call.items.operation_code);
  if (operation_of(call.items.operation_code) == Operation::close) {
    answer_close(call.items);
  } else {
    // Written last: every location on the way borrows the item for the catalogue's status.
    call.items.status_code = code_of(answer(call));
  }
  return end_of_call(call);
}

Status AccessProcedure::answer(const AccessRoutineCall& call) {
  const auto operation = operation_of(call.items.operation_code);
  if (!operation) return report(Operation{}, Status::invalid_operation);
  const auto key_digits = call.items.key_number.value();
  if (!key_digits) return report(*operation, Status::invalid_key_number);

  const auto key_number = static_cast<int>(*key_digits);
  const Request request{call.items, *operation, key_number, call.record,
                        key_buffer_of(call, key_number)};
  return is_cache_read(request) ? read_from_cache(request) : btrieve_call_loop(request);
}

void AccessProcedure::answer_close(const CallItems& items) {
  close_btrieve_file();
  cache_hit_.reset();
  must_read_again_ = false;
  if (!settings_.can_delete_its_file) return;

  if (items.key_number == kDeleteFileKeyNumber) {
    // The file first: while it exists, another user's read could fill a new copy from it.
    suite_.remove(file_.name);
    if (settings_.keeps_cache_copy) cache_.remove(file_.name.text);
  }
  items.key_number.set(0);
}

std::int32_t AccessProcedure::end_of_call(const AccessRoutineCall& call) {
  if (!is_older() && call.items.open_mode == kReadOnlyMode) {
    file_.send(Operation::unlock, call.record.data(), call.record.data(), last_key_number_);
  }
  return run_log_.finish_run_log();
}

// The operation and its retries

Status AccessProcedure::btrieve_call_loop(const Request& request) {
  if (const Status found = go_to_callers_record(request); found != Status::ok) return found;

  lock_retry_count_.set(0);
  Status status = Status::ok;
  do {
    if (const Status opened = open_btrieve_file(request.items); opened != Status::ok) return opened;
    clean_text_fields(request);
    status = send(request);
  } while (prepare_retry(request, status));

  // First: the mirror needs the key that the record had until now.
  if (status == Status::ok) mirror_to_cache(request);
  track_position(request.operation, status, view(request.record));
  return needs_report(status) ? report(request.operation, status) : status;
}

void AccessProcedure::clean_text_fields(const Request& request) {
  if (!stores_record(request.operation)) return;
  for (const TextField& field : settings_.cleaned_fields) {
    suite_.clean_text(request.record.subspan(field.offset, field.length));
  }
}

Status AccessProcedure::send(const Request& request) {
  const auto send_with = [&](void* key_buffer) {
    return file_.send(request.operation, request.record.data(), key_buffer, request.key_number);
  };
  last_key_number_ = request.key_number;
  if (!takes_file_name(request.operation)) return send_with(request.key_buffer.data());

  // A name is read up to a zero byte, which the caller's buffer need not have.
  FileName<kMaxRecordLength> name;
  name.text = view(request.key_buffer);
  return send_with(name.c_str());
}

// Whether to send the operation again.
bool AccessProcedure::prepare_retry(const Request& request, Status status) {
  if (is_older()) return false;
  switch (status) {
    case Status::connection_lost: file_.is_open = false; return true;
    case Status::locked: return prepare_lock_retry(request.operation);
    case Status::conflict:
      return request.operation == Operation::update &&
             (!request.uses_key_area() || settings_.retries_conflicts_on_key_areas) &&
             reread_record(request);
    default: return false;
  }
}

bool AccessProcedure::prepare_lock_retry(Operation operation) {
  const auto& listed = settings_.reopens_when_locked;
  if (listed.empty()) return true;
  if (std::find(listed.begin(), listed.end(), operation) == listed.end()) return false;
  // Compared as text, so that a blank limit allows no retry.
  if (lock_retry_count_.view() >= suite_.common().lock_retry_limit.view()) return false;

  close_btrieve_file();
  lock_retry_count_.set(lock_retry_count_.value().value_or(0) + 1);
  return true;
}

// Whether the file is on the caller's record again. On any other, the update would destroy it.
bool AccessProcedure::reread_record(const Request& request) {
  const std::optional<Key> key_read = current_key_;
  Record reread_buffer;
  const Status status = file_.send(Operation::get_equal, reread_buffer.data(),
                                   request.record.data(), request.key_number);
  const bool is_back = status == Status::ok && key_read && *key_read == key_0_of(reread_buffer) &&
                       is_alone_under_its_key(reread_buffer);
  must_read_again_ = !is_back;
  return is_back;
}

// The position

// An update or a delete acts on the file's current record, which must be the one the caller read.
Status AccessProcedure::go_to_callers_record(const Request& request) {
  if (!needs_current_record(request.operation)) return Status::ok;
  if (must_read_again_) return report(request.operation, Status::no_current_record);
  if (!cache_hit_) return Status::ok;

  if (const Status opened = open_btrieve_file(request.items); opened != Status::ok) return opened;
  const Status status = go_to_cache_hit();
  if (status == Status::connection_lost) file_.is_open = false;
  return needs_report(status) ? report(Operation::get_equal, status) : status;
}

// After a failure the hit is kept, so that the same write sent again comes here again.
Status AccessProcedure::go_to_cache_hit() {
  Record found = *cache_hit_;
  const Status status = file_.send(Operation::get_equal, found.data(), found.data());
  if (status != Status::ok) return status;
  if (found != *cache_hit_ && !is_alone_under_its_key(found)) return Status::conflict;
  track_position(Operation::get_equal, status, found);
  return status;
}

// For the record that a get equal on key 0 has just found. If it is, the file is on it again.
bool AccessProcedure::is_alone_under_its_key(Record& record) {
  if (!settings_.key_0_has_duplicates) return true;
  Record next = record;
  const Status status = file_.send(Operation::get_next, next.data(), next.data());
  const bool is_last =
      status == Status::ok ? key_0_of(next) != key_0_of(record) : status == Status::end_of_file;
  return is_last && file_.send(Operation::get_equal, record.data(), record.data()) == Status::ok;
}

// Where an operation that has no name here leaves the file is not known.
void AccessProcedure::track_position(Operation operation, Status status, std::string_view record) {
  if (status != Status::ok) {
    if (gets_record(operation) && !is_step(operation) && means_no_record(status))
      cache_hit_.reset();
    return;
  }
  if (operation == Operation::unlock) return;

  cache_hit_.reset();
  if (gets_record(operation)) must_read_again_ = false;
  if (gets_record(operation) || stores_record(operation)) {
    current_key_.emplace(key_0_of(record));
  } else {
    current_key_.reset();
  }
}

std::string_view AccessProcedure::key_0_of(std::string_view record) const {
  return record.substr(0, settings_.key_0_length);
}

// Opening and closing

// Anything but ok ends the call with that status. A missing file is ok and stays closed: the
// operation then gets the record manager's "not open".
Status AccessProcedure::open_btrieve_file(const CallItems& items) {
  if (file_.is_open) return Status::ok;
  if (const Status located = locate(items); located != Status::ok) return not_located(located);
  file_.name.text = locator_.location().file_name;
  file_.data_length = locator_.location().record_length.value();

  const int mode = value_of(items.open_mode);
  if (mode == kOpenNormal && !suite_.exists(file_.name) && !create_missing_file()) {
    return Status::file_not_found;
  }

  const Status status = file_.open(owner(), mode);
  last_key_number_ = 0;
  current_key_.reset();
  if (status == Status::ok || status == Status::file_not_found) return Status::ok;
  report(Operation::open, status);
  return means_no_record(status) ? Status::file_not_found : status;
}

Status AccessProcedure::locate(const CallItems& items) {
  return locator_.locate(settings_.name, items, settings_.record_length);
}

Status AccessProcedure::not_located(Status status) {
  return status == Status::wrong_data_length ? report(Operation::open, status) : status;
}

bool AccessProcedure::create_missing_file() {
  Text<8> caller_name{settings_.written_name};
  Text<8> file_label{settings_.name};
  FileLocation location = locator_.location();
  Text<2> result;
  creator_(suite_.common(), caller_name, file_label, file_.name, location.record_length,
           location.page_size, result);
  if (result != "00") return false;
  if (settings_.unloads_creator) creator_.unload();
  return true;
}

void AccessProcedure::close_btrieve_file() {
  const Status status = file_.close(owner(), last_key_number_);
  if (status != Status::ok) report(Operation::close, status);
  cache_.close();
}

void* AccessProcedure::owner() const {
  CommonArea& common = suite_.common();
  return is_older() ? &common.btrieve_owner_old : &common.btrieve_owner;
}

// The cache copy

bool AccessProcedure::is_cache_read(const Request& request) const {
  return settings_.keeps_cache_copy && suite_.common().file_mode_flag == kCacheMode &&
         request.operation == Operation::get_equal && request.key_number == 0;
}

Status AccessProcedure::read_from_cache(const Request& request) {
  const Status located = open_cache_file(request.items);
  if (located != Status::ok) return not_located(located);
  if (!cache_.is_in_use()) return btrieve_call_loop(request);
  if (cache_.read(request.record)) return note_cache_hit(request);

  if (const Status opened = open_btrieve_file(request.items); opened != Status::ok) return opened;
  const Status filled = fill_cache_entry(request);
  cache_.resume_reading();
  if (filled == Status::ok) return filled;
  // The first read may have missed only because a mirror had left the copy closed.
  return cache_.read(request.record) ? note_cache_hit(request) : Status::key_not_found;
}

Status AccessProcedure::note_cache_hit(const Request& request) {
  cache_hit_.emplace(view(request.record));
  must_read_again_ = false;
  return Status::ok;
}

// One attempt only: a cache read never waits.
Status AccessProcedure::fill_cache_entry(const Request& request) {
  const Status status = send(request);
  track_position(request.operation, status, view(request.record));
  if (status == Status::ok) {
    cache_.add(view(request.record));
  } else if (status == Status::connection_lost) {
    file_.is_open = false;
  } else if (status != Status::locked && needs_report(status)) {
    report(request.operation, status);
  }
  return status;
}

Status AccessProcedure::open_cache_file(const CallItems& items) {
  if (cache_.is_located()) return Status::ok;
  const Status status = locate(items);
  if (status == Status::ok) cache_.open_cache_file(locator_.location().file_name);
  return status;
}

void AccessProcedure::mirror_to_cache(const Request& request) {
  const Operation operation = request.operation;
  if (!settings_.keeps_cache_copy || request.uses_key_area()) return;
  if (!stores_record(operation) && operation != Operation::erase) return;
  if (open_cache_file(request.items) != Status::ok || !cache_.is_in_use()) return;

  // An update or a delete acts on the file's current record, whatever key the caller's holds.
  const std::string_view record = view(request.record);
  const Key old_key = current_key_.value_or(Key{key_0_of(record)});
  if (operation == Operation::insert) {
    cache_.add(record);
  } else if (operation == Operation::erase) {
    cache_.drop(old_key);
  } else {
    if (old_key != key_0_of(record)) cache_.drop(old_key);
    cache_.replace(record);
  }
}

// Reports

bool AccessProcedure::needs_report(Status status) const {
  if (status == Status::locked) return !is_older();
  return status != Status::ok && status != Status::duplicate_key && !means_no_record(status);
}

Status AccessProcedure::report(Operation operation, Status status) {
  suite_.report_and_unload(settings_.written_name, operation, status);
  return status;
}

}  // namespace kuva::chart
