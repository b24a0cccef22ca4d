#include "host/storage/file_handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kuva::host {
namespace {

// No suite name has small letters.
constexpr std::string_view kAsideEnd = "-new";

// A person who reads a text copy cannot tell one cut short from a whole one, so it is written
// aside. A temporary file is read back by the program that tests each of its writes, and what an
// early end leaves of it tells how far the run came: it has its name from the start.
bool is_text_copy(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path inside = path.lexically_relative(root);
  auto step = inside.begin();
  return std::distance(step, inside.end()) > 3 && *++step == "KUVA" && *++step == "TEXTOS";
}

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

// A run unit that ends with a text copy open ended before the copy's last line.
FileHandler::~FileHandler() {
  for (auto& [control, file] : files_) {
    if (file.aside.empty()) continue;
    unlinkat(file.folder.get(), file.aside.c_str(), 0);
    runtime_.complain(file.path.string() + ": the run unit ended before the file was finished, " +
                      "so the file was not kept");
  }
}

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
  if (file.mode == FileOperation::open_output) return open_output(file, if_taken);
  file.lines.reset(std::fopen(file.path.c_str(), "rbe"));
  if (file.lines) return FileStatus::ok;
  return errno == ENOENT ? FileStatus::file_not_found : io_error(file, std::strerror(errno));
}

// Another process that wants the same name makes the same aside name, and only one of them can
// create it. The name itself is looked at only then: its owner leaves the aside by the rename.
FileStatus FileHandler::open_output(OpenFile& file, IfTaken if_taken) {
  last_text_file_.clear();
  file.folder = Descriptor{drives_.open_folder_of(file.path)};
  if (!file.folder) return io_error(file, refusal_reason());
  const std::string name = file.path.filename();
  if (is_text_copy(drives_.root(), file.path)) file.aside = name + std::string{kAsideEnd};
  file.if_taken = if_taken;

  const int if_there = if_taken == IfTaken::empty_it ? O_TRUNC : O_EXCL;
  Descriptor written{openat(file.folder.get(),
                            file.aside.empty() ? name.c_str() : file.aside.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | if_there, 0666)};
  if (!written && errno != EEXIST) return io_error(file, refusal_reason());
  struct stat there {};
  const bool is_taken =
      !written || (!file.aside.empty() && if_taken != IfTaken::empty_it &&
                   fstatat(file.folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0);
  if (is_taken) {
    if (written) unlinkat(file.folder.get(), file.aside.c_str(), 0);
    if (if_taken == IfTaken::fail) runtime_.complain(file.path.string() + ": the name is taken");
    return FileStatus::file_exists;
  }
  file.lines.reset(fdopen(written.get(), "wb"));
  if (!file.lines) return io_error(file, std::strerror(errno));
  written.release();
  if (file.aside.empty()) last_text_file_ = file.path;
  return FileStatus::ok;
}

FileStatus FileHandler::close(FileControlDescription& control) {
  auto node = files_.extract(&control);
  if (!std::exchange(control.is_open, false) || node.empty()) return FileStatus::not_open;
  OpenFile& file = node.mapped();
  if (!file.aside.empty()) return close_aside(file);
  if (file.lines && std::fclose(file.lines.release()) != 0) {
    return io_error(file, std::strerror(errno));
  }
  return FileStatus::ok;
}

FileStatus FileHandler::close_aside(OpenFile& file) {
  std::FILE* lines = file.lines.release();
  std::string failure;
  if (std::fflush(lines) != 0 || fsync(fileno(lines)) != 0) failure = std::strerror(errno);
  if (std::fclose(lines) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && !file.failed) {
    if (give_name(file)) {
      last_text_file_ = file.path;
      return FileStatus::ok;
    }
    failure = errno == EEXIST ? "another file has taken the name" : std::strerror(errno);
  }
  unlinkat(file.folder.get(), file.aside.c_str(), 0);
  // The write that failed has said why.
  if (file.failed) return FileStatus::io_error;
  return io_error(file, failure + ", so the file was not kept");
}

bool FileHandler::give_name(const OpenFile& file) {
  const int folder = file.folder.get();
  const std::string name = file.path.filename();
  if (file.if_taken == IfTaken::empty_it) {
    return renameat(folder, file.aside.c_str(), folder, name.c_str()) == 0;
  }
  if (renameat2(folder, file.aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // A file system without that rename: a link is made only where the name is free.
  return errno == EINVAL && linkat(folder, file.aside.c_str(), folder, name.c_str(), 0) == 0 &&
         unlinkat(folder, file.aside.c_str(), 0) == 0;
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
  if (file.failed) return FileStatus::io_error;
  line_.assign(view(record)) += '\n';
  const int refused = before_write ? before_write(file.path) : 0;
  if (refused != 0) errno = refused;
  if (refused != 0 || std::fwrite(line_.data(), line_.size(), 1, file.lines.get()) != 1) {
    file.failed = true;
    const std::string reason = std::strerror(errno);
    return io_error(file, file.aside.empty() ? reason : reason + ", so the file was not kept");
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

FileStatus FileHandler::io_error(const OpenFile& file, const std::string& reason) {
  runtime_.complain(file.path.string() + ": " + reason);
  return FileStatus::io_error;
}

}  // namespace kuva::host
