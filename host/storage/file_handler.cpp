#include "host/storage/file_handler.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kuva::host {
namespace {

FileStatus file_status_of(Status status) {
  switch (status) {
    case Status::ok: return FileStatus::ok;
    case Status::duplicate_key: return FileStatus::duplicate_key;
    case Status::key_not_found: return FileStatus::key_not_found;
    case Status::file_not_found: return FileStatus::file_not_found;
    case Status::invalid_file_name: return FileStatus::refused;
    default: return FileStatus::io_error;
  }
}

}  // namespace

FileStatus FileHandler::perform(FileOperation operation, FileControlDescription& control) {
  if (hook) {
    if (const auto answer = hook(operation, control)) return *answer;
  }
  if (operation <= FileOperation::open_input_output) return open(operation, control);
  if (operation == FileOperation::close) return close(control);

  const auto found = control.is_open ? files_.find(&control) : files_.end();
  const bool reads =
      operation == FileOperation::read_next || operation == FileOperation::read_by_key;
  const FileOperation wrong_mode = reads ? FileOperation::open_output : FileOperation::open_input;
  if (found == files_.end() || found->second.mode == wrong_mode) {
    return reads ? FileStatus::not_open_for_reading : FileStatus::not_open_for_writing;
  }

  OpenFile& file = found->second;
  const Area record{control.record, control.record_length};
  if (file.cursor) return on_indexed(*file.cursor, operation, record);
  if (operation == FileOperation::write) return write_line(file, record);
  return operation == FileOperation::read_next ? read_line(file, record) : FileStatus::refused;
}

FileStatus FileHandler::open(FileOperation mode, FileControlDescription& control) {
  if (control.is_open && files_.contains(&control)) return FileStatus::already_open;
  const std::string_view name{control.name, control.name_length};
  const bool indexed = control.organisation == FileOrganisation::indexed;
  auto path = drives_.resolve(name);
  if (!path) {
    // The book does not look at the status, and its copy must not go missing in silence.
    if (!indexed) runtime_.complain(std::string{trimmed(name)} + ": not a valid path");
    return FileStatus::refused;
  }

  OpenFile file{mode, std::move(*path)};
  const FileStatus status =
      indexed ? open_indexed(file, control) : open_lines(file, control.if_taken);
  if (status == FileStatus::ok) {
    files_.erase(&control);
    files_.emplace(&control, std::move(file));
    control.is_open = true;
  }
  return status;
}

FileStatus FileHandler::open_indexed(OpenFile& file, const FileControlDescription& control) {
  if (control.key_length == 0 || control.key_length > control.record_length) {
    return FileStatus::other_layout;
  }
  // A copy is opened before its file is read for it, and the file must not change in between by
  // a process that cannot write the copy: every write of the copy would come too late.
  Status status = store_.give_form_before_copy(file.path);
  if (status == Status::ok && file.mode == FileOperation::open_output) {
    const Segment key{1, control.key_length};
    status = store_.create(file.path,
                           Layout::with_one_key(control.record_length, key, Duplicates::no), true);
  }
  SharedFile keyed;
  if (status == Status::ok) status = store_.open(file.path, keyed);
  if (status != Status::ok) return file_status_of(status);
  if (!keyed->layout().is_indexed_file(control.record_length, control.key_length)) {
    return FileStatus::other_layout;
  }
  file.cursor.emplace(store_, keyed);
  return FileStatus::ok;
}

FileStatus FileHandler::open_lines(OpenFile& file, IfTaken if_taken) {
  if (file.mode == FileOperation::open_input_output) return FileStatus::refused;
  const bool output = file.mode == FileOperation::open_output;
  const char* output_mode = if_taken == IfTaken::empty_it ? "wbe" : "wbxe";
  file.lines.reset(std::fopen(file.path.c_str(), output ? output_mode : "rbe"));
  if (!file.lines) {
    if (!output && errno == ENOENT) return FileStatus::file_not_found;
    if (errno != EEXIST) return io_error(file, std::strerror(errno));
    if (if_taken == IfTaken::fail) runtime_.complain(file.path.string() + ": the name is taken");
    return FileStatus::file_exists;
  }
  if (output) last_text_file_ = file.path;
  return FileStatus::ok;
}

FileStatus FileHandler::close(FileControlDescription& control) {
  auto node = files_.extract(&control);
  if (!std::exchange(control.is_open, false) || node.empty()) return FileStatus::not_open;
  OpenFile& file = node.mapped();
  if (file.lines && std::fclose(file.lines.release()) != 0) {
    return io_error(file, std::strerror(errno));
  }
  return FileStatus::ok;
}

FileStatus FileHandler::on_indexed(Cursor& cursor, FileOperation operation, Area record) {
  if (operation == FileOperation::read_next) return FileStatus::refused;
  if (operation == FileOperation::write) return file_status_of(cursor.insert(view(record)));

  const Status found = cursor.get(Operation::get_equal, 0, record.data());
  if (found != Status::ok) return file_status_of(found);
  if (operation == FileOperation::rewrite) return file_status_of(cursor.update(view(record)));
  if (operation == FileOperation::erase) return file_status_of(cursor.erase());
  put(record, cursor.record());
  return FileStatus::ok;
}

// A line is the whole record and a line feed. It is read back by its length, so no byte in it
// needs escaping.
FileStatus FileHandler::write_line(OpenFile& file, Area record) {
  line_.assign(view(record)) += '\n';
  if (std::fwrite(line_.data(), line_.size(), 1, file.lines.get()) != 1) {
    return io_error(file, std::strerror(errno));
  }
  return FileStatus::ok;
}

FileStatus FileHandler::read_line(OpenFile& file, Area record) {
  line_.resize(record.size() + 1);
  const std::size_t length = std::fread(line_.data(), 1, line_.size(), file.lines.get());
  if (std::ferror(file.lines.get()) != 0) return io_error(file, std::strerror(errno));
  if (length == 0) return FileStatus::end_of_file;
  if (length != line_.size() || line_.back() != '\n') return io_error(file, "a line is damaged");
  put(record, line_);
  return FileStatus::ok;
}

FileStatus FileHandler::io_error(const OpenFile& file, const char* reason) {
  runtime_.complain(file.path.string() + ": " + reason);
  return FileStatus::io_error;
}

}  // namespace kuva::host
