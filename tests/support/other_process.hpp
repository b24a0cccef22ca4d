// Another process that takes its steps only when this one gives it the turn, so that each step of
// a race comes at its moment. No connection to a file may cross the fork: restart the host first.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace kuva::test {

class OtherProcess {
 public:
  using Steps = std::vector<std::function<bool()>>;

  // Forks. The other process waits for the turn before each step, and gives it back after it.
  explicit OtherProcess(const Steps& steps);
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess();

  // Lets it take its next step, and waits for that step's end. False if it failed.
  bool take_turn() const;
  // Waits for it to end. True if it took every step, and each one succeeded.
  bool finished();

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int to_parent_ = -1;
};

}  // namespace kuva::test
