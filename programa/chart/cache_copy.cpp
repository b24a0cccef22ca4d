/*
 * Keeps a second, indexed file of records beside a data file, so that a record can be fetched by
 * key without going to the data file. Opening derives the copy's name, creates an empty copy if
 * there is none, and leaves it open for input. Reads need that open handle, while each change
 * closes it, opens the copy for update and closes it again. After a change, reads therefore miss
 * until reading is resumed. One record buffer serves reads and changes alike.
 */
#include "programa/chart/cache_copy.hpp"

namespace kuva::chart {
namespace {

constexpr std::string_view kFileExtension = ".DAT";
constexpr std::string_view kCopyExtension = ".ACT";

}  // namespace

CacheCopy::CacheCopy(Suite& suite, std::size_t record_length, std::size_t key_length)
    : suite_(suite), file_(FileOrganisation::indexed, key_length) {
  file_.set_fcd_addresses(cache_file_name_.text, cache_record_.area().first(record_length));
}

// Blank when it would be the file's own name: the file must never be written as its copy.
CacheCopy::CacheFileName CacheCopy::derive_cache_name(std::string_view file_name) {
  // Only the last ".DAT" is replaced: "D:\A.DAT\B.DAT" becomes "D:\A.DAT\B.ACT". A name without
  // ".DAT" stays as it was and so comes back blank.
  CacheFileName name;
  name.text = file_name;
  const std::size_t extension = name.text.view().rfind(kFileExtension);
  if (extension != std::string_view::npos) {
    put(name.text.area().subspan(extension, kCopyExtension.size()), kCopyExtension);
  }
  return name.text == file_name ? CacheFileName{} : name;
}

void CacheCopy::open_cache_file(std::string_view file_name) {
  located_ = true;
  cache_file_name_ = derive_cache_name(file_name);
  if (!is_in_use()) return;

  // Opening for output starts an empty file, so it is done only when no copy exists; otherwise the
  // records already copied would be lost.
  if (!suite_.exists(cache_file_name_)) {
    file_.send(FileOperation::open_output);
    close_handler_file();
  }
  resume_reading();
}

void CacheCopy::close() {
  close_handler_file();
  located_ = false;
}

void CacheCopy::remove(std::string_view file_name) {
  CacheFileName name = derive_cache_name(file_name);
  if (!is_blank(name.text)) suite_.remove(name);
}

bool CacheCopy::read(Area record) {
  // The whole record goes into the buffer first because the key is taken from there. On a miss the
  // caller's record is left untouched.
  cache_record_ = view(record);
  if (!file_.is_open() || file_.send(FileOperation::read_by_key) != FileStatus::ok) return false;
  put(record, cache_record_);
  return true;
}

void CacheCopy::add(std::string_view record) { change(FileOperation::write, record); }

void CacheCopy::replace(std::string_view record) {
  if (change(FileOperation::rewrite, record) == FileStatus::key_not_found) add(record);
}

void CacheCopy::drop(std::string_view key) { change(FileOperation::erase, key); }

void CacheCopy::resume_reading() {
  if (!file_.is_open()) file_.send(FileOperation::open_input);
}

// Other users share the copy, so it is open for writing no longer than one change takes.
FileStatus CacheCopy::change(FileOperation operation, std::string_view record) {
  close_handler_file();
  cache_record_ = record;
  FileStatus status = file_.send(FileOperation::open_input_output);
  if (status == FileStatus::ok) status = file_.send(operation);
  close_handler_file();
  return status;
}

void CacheCopy::close_handler_file() {
  if (file_.is_open()) file_.close();
}

}  // namespace kuva::chart
