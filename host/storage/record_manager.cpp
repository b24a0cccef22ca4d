/*
 * Carries out record requests by sending each to the store or to the cursor of an open file. An
 * open puts a new ticket into the caller's position block and keeps the file in files_ under it;
 * later requests find their file by that ticket, so without an open they get not_open. Gets and
 * writes check the key number and the data length before they reach the cursor.
 */
#include "host/storage/record_manager.hpp"

#include <algorithm>

namespace kuva::host {
namespace {

// Never given twice in a process, and unlike the spaces or zeros of a block that was not opened.
std::uint64_t new_ticket() {
  static std::uint64_t last = 0x4B55564100000000;
  return ++last;
}

bool has_key(const Layout& layout, int key_number) {
  return key_number >= 0 && static_cast<std::size_t>(key_number) < layout.keys.size();
}

}  // namespace

Status RecordManager::perform(RecordRequest& request) {
  if (hook) {
    if (const auto answer = hook(request, path_of(request))) return *answer;
  }
  const Operation operation = request.operation;
  if (operation == Operation::open) return open(request);
  if (operation == Operation::create) return create(request);
  // Relies on the order of the enumerators: whatever comes after create, unlock excepted, is
  // refused before a file is looked for.
  if (operation > Operation::create && operation != Operation::unlock) {
    return Status::invalid_operation;
  }

  OpenFile* file = file_of(request.position_block);
  if (file == nullptr) return Status::not_open;
  if (operation == Operation::unlock) return Status::ok;  // no get takes a lock
  if (operation == Operation::close) {
    // The block keeps its ticket, but no entry matches it any more: a later request on it gets
    // not_open.
    files_.erase(as<Ticket>(request.position_block.area()).value());
    return Status::ok;
  }
  return gets_record(operation) ? get(file->cursor, request) : write(*file, request);
}

RecordManager::OpenFile* RecordManager::file_of(PositionBlock& block) {
  const auto found = files_.find(as<Ticket>(block.area()).value());
  if (found == files_.end()) return nullptr;
  // The block is noted anew at each lookup, since a caller may have copied it elsewhere. open()
  // compares this address.
  found->second.block = &block;
  return &found->second;
}

std::filesystem::path RecordManager::path_of(RecordRequest& request) {
  if (takes_file_name(request.operation)) {
    return drives_.resolve(name_at(request.key_buffer)).value_or("");
  }
  const OpenFile* file = file_of(request.position_block);
  return file != nullptr ? file->cursor.path() : "";
}

Status RecordManager::open(RecordRequest& request) {
  const std::filesystem::path path = path_of(request);
  if (path.empty()) return Status::invalid_file_name;
  SharedFile file;
  // The store opens the new file before the old one is dropped, so an open that fails leaves the
  // block's earlier file usable.
  if (const Status status = store_.open(path, file); status != Status::ok) return status;

  // Whatever was open on this block is dropped. A cancel wipes a block, but does not move it.
  PositionBlock& block = request.position_block;
  auto& ticket = as<Ticket>(block.area());
  // Must run before the new ticket is set, as it reads the old one through the same reference. The
  // ticket finds a file whose block has moved, the address one whose block was wiped.
  std::erase_if(files_, [&](const auto& known) {
    return known.first == ticket.value() || known.second.block == &block;
  });
  ticket.set(new_ticket());
  files_.emplace(ticket.value(),
                 OpenFile{{store_, file}, request.key_number == kOpenReadOnly, &block});
  return Status::ok;
}

Status RecordManager::create(RecordRequest& request) {
  const std::filesystem::path path = path_of(request);
  if (path.empty()) return Status::invalid_file_name;
  if (request.data.size() < sizeof(FileSpec) + sizeof(SegmentSpec))
    return Status::wrong_data_length;
  const auto layout = Layout::parse(view(request.data));
  if (!layout) return Status::invalid_file_spec;
  return store_.create(path, *layout, request.key_number != kCreateOnlyNew);
}

Status RecordManager::get(Cursor& cursor, RecordRequest& request) {
  const Layout& layout = cursor.layout();
  if (!has_key(layout, request.key_number)) return Status::invalid_key_number;
  // A get accepts a longer buffer and shortens it below, whereas an insert or update must bring
  // exactly the record's length.
  if (request.data.size() < layout.record_length) return Status::wrong_data_length;

  const auto key = static_cast<std::size_t>(request.key_number);
  const Status status = cursor.get(request.operation, key, request.key_buffer);
  if (status != Status::ok) return status;

  // Gives the caller the key of the record that was found, for which the key buffer needs room for
  // the key's whole length. Where the key buffer is also the data area, only the record goes
  // there.
  if (request.operation != Operation::get_equal && request.key_buffer != request.data.data()) {
    layout.keys[key].extract(cursor.record(), key_value_);
    std::ranges::copy(key_value_, request.key_buffer);
  }
  request.data = request.data.first(layout.record_length);
  put(request.data, cursor.record());
  return Status::ok;
}

Status RecordManager::write(OpenFile& file, RecordRequest& request) {
  if (file.read_only) return Status::read_only;
  Cursor& cursor = file.cursor;
  // An erase uses neither key number nor data, so it comes before their checks, but after the one
  // for read-only files.
  if (request.operation == Operation::erase) return cursor.erase();
  if (!has_key(cursor.layout(), request.key_number)) return Status::invalid_key_number;
  if (request.data.size() != cursor.layout().record_length) return Status::wrong_data_length;
  return request.operation == Operation::insert ? cursor.insert(view(request.data))
                                                : cursor.update(view(request.data));
}

}  // namespace kuva::host
