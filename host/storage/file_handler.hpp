// The file handler behind EXTFH.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "host/runtime/drives.hpp"
#include "host/storage/cursor.hpp"
#include "platform/file_handler.hpp"

namespace kuva::host {

class FileHandler {
 public:
  FileHandler(Runtime& runtime, Store& store, const Drives& drives)
      : runtime_(runtime), store_(store), drives_(drives) {}
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;
  ~FileHandler();

  FileStatus perform(FileOperation operation, FileControlDescription& control);

  // The line-sequential file that was last opened for output; a text copy only once it is closed
  // whole, and so has its name.
  const std::filesystem::path& last_text_file() const { return last_text_file_; }

  // For tests: sees every call first, and may answer it.
  std::function<std::optional<FileStatus>(FileOperation, const FileControlDescription&)> hook;
  // For tests: called before each write of a line-sequential file, with its path. An errno that
  // it answers fails the write, as the disk would.
  std::function<int(const std::filesystem::path&)> before_write;

 private:
  struct OpenFile {
    FileOperation mode;
    std::filesystem::path path;
    std::optional<Cursor> cursor{};                                               // indexed
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> lines{nullptr, std::fclose};  // line sequential
    // Line sequential, for output. A text copy is written under another name in its folder, and
    // takes its own when it is closed whole. No write follows one that failed.
    Descriptor folder{};
    std::string aside{};
    IfTaken if_taken = IfTaken::answer;
    bool failed = false;
  };

  FileStatus open(FileOperation mode, FileControlDescription& control);
  FileStatus open_indexed(OpenFile& file, const FileControlDescription& control);
  FileStatus open_lines(OpenFile& file, IfTaken if_taken);
  FileStatus open_output(OpenFile& file, IfTaken if_taken);
  FileStatus close(FileControlDescription& control);
  FileStatus close_aside(OpenFile& file);
  static bool give_name(const OpenFile& file);
  static FileStatus on_indexed(Cursor& cursor, FileOperation operation, Area record);
  FileStatus write_line(OpenFile& file, Area record);
  FileStatus read_line(OpenFile& file, Area record);
  FileStatus io_error(const OpenFile& file, const std::string& reason);

  Runtime& runtime_;
  Store& store_;
  const Drives& drives_;
  std::map<const FileControlDescription*, OpenFile> files_;
  std::filesystem::path last_text_file_;
  std::string line_;
};

}  // namespace kuva::host
