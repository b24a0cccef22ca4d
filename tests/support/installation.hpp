// The fixture of every test: a fresh installation in a temporary folder, on the real host.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "copys/entry_programs.hpp"
#include "platform/file_handler.hpp"

namespace kuva::host {
struct Host;
}  // namespace kuva::host

namespace kuva::test {

using Strings = std::vector<std::string>;
using Arguments = std::span<void* const>;

std::string padded(std::string_view text, std::size_t length);
// `length` times `fill`, with each text written at its offset.
std::string record_of(std::size_t length,
                      std::initializer_list<std::pair<std::size_t, std::string_view>> fields,
                      char fill = ' ');
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A call of the record manager, by the library or by one of the suite's file routines.
struct BtrieveEvent {
  int operation;
  std::string file;  // the name's last part, in capitals: "FMVTA01.DAT"; empty if not open
  int key_number;
  int data_length;
  void* data_buffer;
  void* key_buffer;
  bool has_extra_arguments;
};

struct CommandResult {
  int exit_code;
  std::string out;
  std::string err;
};

class Installation : public testing::Test {
 protected:
  Installation();
  ~Installation() override;

  // A new, empty installation and common area in place of the present ones.
  void start_afresh();
  // Closes every file, cancels every program, and drops replaced routines and the two hooks.
  // Needed before a fork, and before a test touches the bytes of a keyed file.
  void restart_host();
  std::filesystem::path path_of(std::string_view suite_path) const;

  // As the commands of the same names, in this process. `load` uses a common area of its own and
  // fails the test on a refused record.
  static void load(std::string_view routine, const Strings& records);
  static Strings dump(std::string_view name);

  // Calls a conversion with `common`, after making its work file (dump "TEMPORAL") anew.
  void convert(ConversionProgram& program);

  static void replace(const char* routine, std::function<void(Arguments)> substitute);
  // The spy sees each call first, and may pass it on to the real routine with `proceed`.
  static void intercept(const char* routine,
                        std::function<void(Arguments, const std::function<void()>& proceed)> spy);
  // The hooks see every call first. A status answers it instead of the host.
  static void on_btrieve(std::function<std::optional<int>(const BtrieveEvent&)> hook);
  static void on_file_handler(
      std::function<std::optional<FileStatus>(FileOperation, const FileControlDescription&)> hook);
  static void fix_clock(std::string_view date, std::string_view time);

  // Runs `run` in a child process with its writes bundled, as kuva-host runs, and answers how the
  // child ended, as waitpid tells it.
  static int in_child(const std::function<void(host::Host&)>& run);
  // Kills the child just before its commit number `commit`. False if it ended before that commit.
  static bool killed_before_commit(int commit, const std::function<void()>& run);

  // Runs the real kuva-host, or any shell command, in another process.
  CommandResult kuva_host(const Strings& arguments) const;
  CommandResult shell(const std::string& command) const;
  static std::string command_line(const Strings& arguments);

  std::filesystem::path folder;  // scratch space; holds `root`
  std::filesystem::path root;
  // Entity "0001", identifiers "00000011" and "00000022", audit on, and otherwise the defaults
  // of kuva-host. The clock stands at 20220305 14070925.
  std::unique_ptr<CommonArea> common;

  Strings reports;    // calls of SLDGR31 as "label operation status": "FLDGA02 2 5"
  Strings unloaded;   // names given to _mFgCE, as written
  Strings libraries;  // names given to mF_eloc

 private:
  void start_host();
};

}  // namespace kuva::test
