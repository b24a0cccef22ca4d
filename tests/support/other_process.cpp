/*
 * Runs steps in a forked child, one per turn: a one-byte token down one pipe starts a step, and a
 * token back up the other reports its success.
 */
#include "tests/support/other_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace kuva::test {
namespace {

bool pass(int pipe) { return write(pipe, "x", 1) == 1; }

bool wait_for(int pipe) {
  char token = 0;
  return read(pipe, &token, 1) == 1;
}

}  // namespace

OtherProcess::OtherProcess(const Steps& steps) {
  std::array<int, 2> to_child{};
  std::array<int, 2> to_parent{};
  if (pipe(to_child.data()) != 0 || pipe(to_parent.data()) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  // Output still buffered at the fork would be copied into the child, and could appear twice.
  std::fflush(nullptr);
  child_ = fork();
  if (child_ == 0) {
    // If the child kept this write end, its own read could never meet end of file.
    close(to_child[1]);
    close(to_parent[0]);
    bool fine = true;
    // A failed step sends no token; the child's exit then ends the parent's read, so take_turn
    // gives false.
    for (const auto& step : steps)
      fine = fine && wait_for(to_child[0]) && step() && pass(to_parent[1]);
    _exit(fine ? 0 : 1);
  }
  close(to_child[0]);
  close(to_parent[1]);
  to_child_ = to_child[1];
  to_parent_ = to_parent[0];
}

OtherProcess::~OtherProcess() { finished(); }

bool OtherProcess::take_turn() const { return pass(to_child_) && wait_for(to_parent_); }

bool OtherProcess::finished() {
  if (child_ <= 0) return false;
  // Closed before the wait, so that a child with steps left reads end of file and exits with 1
  // instead of blocking both.
  close(to_child_);
  close(to_parent_);
  int status = 0;
  const bool exited = waitpid(child_, &status, 0) == child_ && WIFEXITED(status);
  // Makes the destructor's call do nothing after an explicit one.
  child_ = -1;
  return exited && WEXITSTATUS(status) == 0;
}

}  // namespace kuva::test
