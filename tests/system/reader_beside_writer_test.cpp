// A dump whose output is taken slowly, beside a process that changes the file: it gives each
// record once, as the file stood when the dump began, and the writer does not wait for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "host/host.hpp"
#include "host/installation.hpp"
#include "host/storage/cursor.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {
namespace {

constexpr std::size_t kCashAccounts = 3000;  // far more than a pipe holds

std::string cash(std::string_view entity, std::size_t i) {
  const std::string number = std::to_string(10000 + i);
  return record_of(54, {{0, entity}, {4, "1101" + number}, {34, "000000000000000" + number}});
}

// `kuva-host dump ROOT NAME` with its output in a pipe that nobody reads until `rest()`.
class SlowReader {
 public:
  SlowReader(const std::filesystem::path& root, const char* name) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    const std::string root_text = root.string();
    std::string host = KUVA_HOST;
    std::string dump = "dump";
    std::string file = name;
    char* arguments[] = {host.data(), dump.data(), const_cast<char*>(root_text.c_str()),
                         file.data(), nullptr};
    const int spawned = posix_spawn(&child_, KUVA_HOST, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    output_ = ends[0];
    if (spawned != 0) throw std::runtime_error(std::strerror(spawned));
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  ~SlowReader() {
    if (output_ >= 0) close(output_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }

  // Its first bytes: by then it has begun to read the file, and it soon waits for the pipe.
  std::string first() { return take(1); }

  // What is left, once it has ended; and its exit status. It is taken after a pause longer than
  // a bundle, so that a dump that read in the bundle's windows would meet a new one.
  std::pair<std::string, int> rest() {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    std::string bytes = take(SIZE_MAX);
    int status = 0;
    waitpid(std::exchange(child_, -1), &status, 0);
    return {bytes, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

 private:
  std::string take(std::size_t at_most) const {
    std::string bytes;
    char block[4096];
    while (bytes.size() < at_most) {
      const ssize_t got = read(output_, block, std::min(sizeof block, at_most - bytes.size()));
      if (got <= 0) break;
      bytes.append(block, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  pid_t child_ = -1;
  int output_ = -1;
};

class ReaderBesideWriter : public Installation {
 protected:
  // Entity 0001's accounts each move above all of them; 0002's have no equivalences.
  ReaderBesideWriter() {
    Strings equivalences;
    for (std::size_t i = 0; i < kCashAccounts; ++i) {
      const std::string number = std::to_string(10000 + i);
      equivalences.push_back(
          record_of(84, {{0, "0001"}, {4, "1101" + number}, {34, "9901" + number}}));
      before_ += cash("0001", i);
    }
    for (std::size_t i = 0; i < 10; ++i) before_ += cash("0002", i * 7);
    load("FMVTA130", equivalences);
    write_file(folder / "cash", before_);
    restart_host();
    EXPECT_EQ(kuva_host({"load", root.string(), "FLDGA21", (folder / "cash").string()}).exit_code,
              0);
  }

  std::string before_;
};

TEST_F(ReaderBesideWriter, ADumpGivesEachRecordOnceWhileARunMovesThemPastIt) {
  SlowReader reader{root, "FLDGA21"};
  std::string dumped = reader.first();

  const CommandResult run = kuva_host({"call", root.string(), "FMVTR90", "entity_code=0001"});
  EXPECT_EQ(run.exit_code, 0) << run.err;

  const auto [rest, exit_code] = reader.rest();
  dumped += rest;
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(dumped.size(), before_.size());
  EXPECT_TRUE(dumped == before_) << "the dump is not the file as it stood when it began";
  // The run did convert them: a dump that starts now sees the new accounts.
  const std::string after = kuva_host({"dump", root.string(), "FLDGA21"}).out;
  ASSERT_EQ(after.size(), before_.size());
  EXPECT_EQ(after.substr(0, 34), "0001" + padded("990110000", 30));
  EXPECT_EQ(after.substr(after.size() - std::size_t{10} * 54, 54), cash("0002", 0));
}

TEST_F(ReaderBesideWriter, ADumpBesideALoadGivesTheFileAsItStoodWhenItBegan) {
  SlowReader reader{root, "FLDGA21"};
  std::string dumped = reader.first();

  // Above and below every record that the dump has already given.
  std::string added =
      record_of(54, {{0, "0001"}, {4, "0000"}}) + cash("0001", kCashAccounts) + cash("0003", 1);
  write_file(folder / "added", added);
  const CommandResult load =
      kuva_host({"load", root.string(), "FLDGA21", (folder / "added").string()});
  EXPECT_EQ(load.exit_code, 0) << load.err;

  const auto [rest, exit_code] = reader.rest();
  dumped += rest;
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(dumped == before_) << "the dump is not the file as it stood when it began";
  EXPECT_EQ(kuva_host({"dump", root.string(), "FLDGA21"}).out.size(),
            before_.size() + std::size_t{3} * 54);
}

// A dump in the middle of a bundle, after writes that it holds: its snapshot comes after them, and
// they are stored. Its snapshot ends with it, so that a write after it goes on.
TEST_F(ReaderBesideWriter, ADumpInTheMiddleOfABundleGivesTheWritesBeforeItAndKeepsThem) {
  host::Host& host = host::current_host();
  host.bundle_writes();
  host::Loader loader{host, "FLDGA21"};
  loader.insert(cash("0002", 1));
  std::string dumped;
  EXPECT_TRUE(host::dump(host, "FLDGA21", [&](std::string_view record) { dumped += record; }));
  EXPECT_NO_THROW(loader.insert(cash("0002", 2)));
  // A read of the file after the dump is one of the bundle again: once the bundle's time has
  // passed, it stores what the bundle holds, which another process then sees.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  host::SharedFile file;
  ASSERT_EQ(host.store.open(path_of(R"(C:\KUVA\DATOS\FLDGA21.DAT)"), file), Status::ok);
  host::Cursor cursor{host.store, file};
  EXPECT_EQ(cursor.get(Operation::get_first, 0, nullptr), Status::ok);
  EXPECT_EQ(kuva_host({"dump", root.string(), "FLDGA21"}).out.size(),
            before_.size() + std::size_t{2} * 54);
  host.finish();
  restart_host();

  // After the first record of 0002, whose account is the lowest.
  const std::size_t at = before_.size() - std::size_t{9} * 54;
  std::string seen = before_;
  seen.insert(at, cash("0002", 1));
  std::string expected = before_;
  expected.insert(at, cash("0002", 1) + cash("0002", 2));
  EXPECT_TRUE(dumped == seen) << "the dump did not see the bundle's write";
  EXPECT_TRUE(kuva_host({"dump", root.string(), "FLDGA21"}).out == expected)
      << "a write of the bundle was lost";
}

}  // namespace
}  // namespace kuva::test
