/*
 * Gives a test its own installed suite in a temporary folder, and a host to run it. The
 * constructor makes the folder; start_afresh wipes the root, installs with one host and then
 * starts another, with a fixed clock and a substitute for SLDGR31 that collects the reports. Tests
 * then load files, run a conversion and dump the results, and can put hooks or spies between. The
 * C functions below reach the installation's lists through two shared pointers, so one
 * installation can exist at a time.
 */
#include "tests/support/installation.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/installation.hpp"
#include "host/suite/file_routine.hpp"

namespace kuva::test {
namespace {

namespace fs = std::filesystem;
using host::argument;
using host::current_host;

Strings* unloaded_names = nullptr;
Strings* library_names = nullptr;

// Within single quotes the shell reads all but a quote as it stands, so a quote closes the word,
// is added escaped and opens it again: it's becomes 'it'\''s'.
std::string shell_word(std::string_view word) {
  std::string result = "'";
  for (const char c : word) result += c == '\'' ? std::string{R"('\'')"} : std::string{c};
  return result + "'";
}

}  // namespace

// The library binds to these two before the host's own.
extern "C" void _mFgCE(const char* name) {
  if (unloaded_names != nullptr) unloaded_names->emplace_back(name);
  current_host().runtime.cancel(name);
}

extern "C" void* mF_eloc(const char* name, std::int32_t length) {
  // Taken by its length, so the name need not end in a zero byte.
  if (library_names != nullptr) library_names->emplace_back(name, static_cast<std::size_t>(length));
  return nullptr;
}

// Also cuts: a text longer than length loses its end.
std::string padded(std::string_view text, std::size_t length) {
  std::string result{text};
  result.resize(length, ' ');
  return result;
}

std::string record_of(std::size_t length,
                      std::initializer_list<std::pair<std::size_t, std::string_view>> fields,
                      char fill) {
  std::string record(length, fill);
  for (const auto& [offset, text] : fields) record.replace(offset, text.size(), text);
  EXPECT_EQ(record.size(), length) << "a field runs past the record";
  return record;
}

std::string read_file(const fs::path& path) {
  std::ostringstream bytes;
  // A file that cannot be opened adds nothing, so a missing one reads as empty.
  bytes << std::ifstream{path, std::ios::binary}.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream{path, std::ios::binary} << bytes;
}

Installation::Installation() {
  std::string name = fs::temp_directory_path() / "mirovant-test-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + name);
  folder = name;
  root = folder / "root";
  unloaded_names = &unloaded;
  library_names = &libraries;
  start_afresh();
}

Installation::~Installation() {
  // The host ends while its folder and the lists are still there. The error code keeps a failed
  // removal from throwing out of the destructor.
  host::end_host();
  unloaded_names = library_names = nullptr;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void Installation::start_host() {
  host::start_host(root);
  fix_clock("20220305", "14070925");
  replace("SLDGR31", [this](Arguments arguments) {
    reports.push_back(std::string{trimmed(argument<Text<8>>(arguments, 1))} + " " +
                      std::to_string(argument<Binary16>(arguments, 2).value()) + " " +
                      std::to_string(argument<Binary16>(arguments, 3).value()));
  });
}

void Installation::start_afresh() {
  host::end_host();
  fs::remove_all(root);
  host::Host& installer = host::start_host(root);
  installer.bundle_writes();
  host::install(installer);
  start_host();

  common = host::default_common_area();
  common->entity_code = "0001";
  common->identifier_1 = "00000011";
  common->identifier_2 = "00000022";
  // Cleared last, so that a test sees nothing of what the installation and the start left in them.
  reports.clear();
  unloaded.clear();
  libraries.clear();
}

void Installation::restart_host() { start_host(); }

fs::path Installation::path_of(std::string_view suite_path) const {
  return host::Drives{root}.resolve(suite_path).value();
}

void Installation::load(std::string_view routine, const Strings& records) {
  host::Loader loader{current_host(), routine};
  for (const std::string& record : records) {
    // A wrong length ends load, but not the test that called it.
    ASSERT_EQ(record.size(), loader.record_length()) << routine;
    loader.insert(record);
  }
}

Strings Installation::dump(std::string_view name) {
  Strings records;
  host::dump(current_host(), name, [&](std::string_view record) { records.emplace_back(record); });
  return records;
}

void Installation::convert(ConversionProgram& program) {
  const auto layout = host::Layout::with_one_key(470, {1, 155}, Duplicates::no);
  ASSERT_EQ(current_host().store.create(path_of(host::kWorkFilePath), layout, true), Status::ok);
  WorkFileName work_file{host::kWorkFilePath};
  program(common.get(), &work_file);
}

void Installation::replace(const char* routine, std::function<void(Arguments)> substitute) {
  current_host().runtime.define(routine, [substitute = std::move(substitute)](Arguments arguments) {
    substitute(arguments);
    return 0;
  });
}

void Installation::intercept(const char* routine,
                             std::function<void(Arguments, const std::function<void()>&)> spy) {
  // Moved, not copied: a file routine keeps its open file.
  auto real =
      std::make_shared<host::RoutineBody>(std::move(current_host().runtime.find(routine).body));
  // The spy decides whether the real routine runs at all, by calling proceed or not. Spies can be
  // stacked: a second one takes the first for the real routine. The body is shared because
  // std::function copies what it holds.
  replace(routine, [real, spy = std::move(spy)](Arguments arguments) {
    spy(arguments, [&] { (*real)(arguments); });
  });
}

void Installation::on_btrieve(std::function<std::optional<int>(const BtrieveEvent&)> hook) {
  auto& slot = current_host().record_manager.hook;
  // The old hook goes first, so an empty one just removes it.
  slot = nullptr;
  if (!hook) return;
  slot = [hook = std::move(hook)](const host::RecordRequest& call, const fs::path& file) {
    const auto status = hook({static_cast<int>(call.operation), file.filename(), call.key_number,
                              static_cast<int>(call.data.size()), call.data.data(), call.key_buffer,
                              call.has_extra_arguments});
    return status ? std::optional{static_cast<Status>(*status)} : std::nullopt;
  };
}

void Installation::on_file_handler(
    std::function<std::optional<FileStatus>(FileOperation, const FileControlDescription&)> hook) {
  current_host().file_handler.hook = std::move(hook);
}

void Installation::fix_clock(std::string_view date, std::string_view time) {
  current_host().clock.fix({Digits<8>{date}, Digits<8>{time}});
}

std::string Installation::command_line(const Strings& arguments) {
  std::string line = shell_word(KUVA_HOST);
  for (const std::string_view word : arguments) line.append(" ").append(shell_word(word));
  return line;
}

CommandResult Installation::kuva_host(const Strings& arguments) const {
  return shell(command_line(arguments));
}

int Installation::in_child(const std::function<void(host::Host&)>& run) {
  // Output still buffered would otherwise be copied by the fork and could appear twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    host::Host& host = current_host();
    host.bundle_writes();
    run(host);
    host.finish();
    // Leaves without running the exit handlers that the child has from the test process.
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return status;
}

bool Installation::killed_before_commit(int commit, const std::function<void()>& run) {
  const int status = in_child([&](host::Host& host) {
    // Counts commits to all files together, from 1, in the child's own copy of the hook. SIGKILL
    // cannot be caught, so nothing is finished or tidied up.
    host.store.before_commit = [commit, count = 0](const fs::path&) mutable {
      if (++count == commit) std::raise(SIGKILL);
    };
    run();
  });
  // False if the run came to its end with fewer commits.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

CommandResult Installation::shell(const std::string& command) const {
  static std::atomic<int> count = 0;
  const std::string out = folder / ("command-" + std::to_string(++count));
  const std::string err = out + ".err";
  // The newline before the bracket ends a comment in the command that would swallow it, and the
  // brackets send the output of the whole command to the two files.
  const int status = std::system(("(" + command + "\n) >'" + out + "' 2>'" + err + "'").c_str());
  // A shell ended by a signal gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

}  // namespace kuva::test
