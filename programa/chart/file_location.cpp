/*
 * Turns a file label into a file name, a record length and a page size. The catalogue is read
 * first through the caller's own call items; the dictionary is asked only when the catalogue has
 * no such key, and any other catalogue error ends the run. The operation, key number and open mode
 * are parked in the common area meanwhile and put back before the answer is given.
 */
#include "programa/chart/file_location.hpp"

#include <array>

namespace kuva::chart {
namespace {

// The dictionary is asked for the spool header with the previous location still in its arguments.
constexpr std::string_view kSpoolHeaderLabel = "SRVWA01";

// The suite leaves the last two characters of a path as the catalogue has them.
constexpr std::size_t kFoldedPathLength = 42;

}  // namespace

Status FileLocator::locate(std::string_view label, const CallItems& items,
                           std::size_t record_area_length) {
  // The label is stored before prepare_call(), which folds it to capitals in place and compares
  // the folded form.
  file_label_ = label;
  prepare_call(items);
  resolve_file_name(items);

  // A blank name is tested before the length, so a label nobody knows is reported as a missing
  // file and not as a wrong length.
  if (is_blank(location_.file_name)) return Status::file_not_found;
  // This becomes the data length of every call, so more would overrun the caller's record.
  const std::size_t length = location_.record_length.value();
  return length >= 1 && length <= record_area_length ? Status::ok : Status::wrong_data_length;
}

void FileLocator::prepare_call(const CallItems& items) {
  CommonArea& common = suite_.common();
  common.saved_operation = items.operation_code;
  common.saved_key_number = items.key_number;
  common.saved_open_mode = items.open_mode;
  locate_library(library_name::kSystem);
  fold(file_label_.area());
  if (file_label_ != kSpoolHeaderLabel) {
    location_ = {.file_name{}, .record_length = Binary16{0}, .page_size = Binary16{0}};
  }
}

// A locked entry is read again for as long as it stays locked. The three saved items are restored
// after both the catalogue and the dictionary path; the status item keeps what the last read left.
void FileLocator::resolve_file_name(const CallItems& items) {
  Status status = read_catalogue(items);
  while (status == Status::locked) status = read_catalogue(items);

  if (status == Status::ok) {
    take_catalogue_entry();
  } else if (status == Status::key_not_found) {
    catalogue_fallback();
  } else {
    catalogue_failure(status);
  }

  const CommonArea& common = suite_.common();
  items.operation_code = common.saved_operation;
  items.key_number = common.saved_key_number;
  items.open_mode = common.saved_open_mode;
}

Status FileLocator::read_catalogue(const CallItems& items) {
  // The operation code is kept behind a leading "0" in the common area and returned after each
  // read, so a repeated read saves the caller's code again and not the catalogue's.
  const Area saved = suite_.common().operation_save.area();
  saved.front() = '0';
  put(saved.subspan(1), items.operation_code);

  entry_.catalogue_key = file_label_;
  items.set(Operation::get_equal, kReadOnlyMode);
  suite_.call(catalogue_, items, std::array<void*, 1>{&entry_});

  items.operation_code = view(saved.subspan(1));
  return status_of(items.status_code);
}

void FileLocator::take_catalogue_entry() {
  // The path is folded before the hook gets it, and location_ is filled after, so whatever the
  // hook leaves in file_path is the name used.
  fold(entry_.file_path.area().first(kFoldedPathLength));
  path_hook_(suite_.common(), file_label_, entry_.file_path, entry_.second_path);
  path_hook_.unload();
  entry_.second_path = entry_.file_path;

  location_.file_name = entry_.file_path;
  // A length that is not a number becomes 0, which locate() then refuses because it accepts
  // nothing below 1.
  location_.record_length.set(entry_.record_length.value().value_or(0));
  location_.page_size.set(entry_.page_size.value().value_or(0));
}

void FileLocator::catalogue_fallback() {
  CommonArea& common = suite_.common();
  Text<2> result;
  common.dictionary_context = common.current_program;
  // The dictionary writes straight into location_. Its result code is not consulted: locate()
  // judges by the name and length found there.
  dictionary_(common, file_label_, location_.file_name, location_.record_length,
              location_.page_size, result);
  common.dictionary_context = "";
}

void FileLocator::catalogue_failure(Status status) {
  CommonArea& common = suite_.common();
  common.catalogue_error_flag = "S";
  const std::int32_t return_code =
      suite_.report(routine_name::kCatalogue, Operation::get_equal, status);
  // The flag is "S" only while the error is being reported, and is reset before the run ends.
  common.catalogue_error_flag = "N";
  kuva_stop_run(return_code);
}

void FileLocator::fold(Area text) {
  CommonArea& common = suite_.common();
  common.toupper_length.set(text.size());
  common.toupper_result.set(fold_to_capitals(text));
}

}  // namespace kuva::chart
