// The run unit: programs called by name, its end, and what went wrong in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime.hpp"

namespace kuva::host {

using Arguments = std::span<void* const>;
using RoutineBody = std::function<std::int32_t(Arguments)>;

// In capitals and without trailing spaces: the form in which names and paths are compared.
std::string folded(std::string_view name);

}  // namespace kuva::host

struct KuvaRoutine {
  kuva::host::RoutineBody body;
  void (*close_down_entry)() = nullptr;  // while a library's program is loaded
};

namespace kuva::host {

class Runtime {
 public:
  // `finish` stores what is pending when the run unit ends.
  explicit Runtime(std::function<void()> finish) : finish_(std::move(finish)) {}

  // Defines a routine, or replaces one, also for callers that have already resolved its name.
  void define(std::string_view name, RoutineBody body);
  // An unknown name ends the run unit.
  KuvaRoutine& find(std::string_view name);

  void register_program(std::string_view name, void (*close_down_entry)());
  void cancel(std::string_view name);
  void cancel_all();

  // Makes a program the first of the run unit: its return ends the run unit.
  void set_first_program(std::string_view name) { first_program_ = folded(name); }
  bool is_first_program(const char* name) const {
    return !first_program_.empty() && first_program_ == folded(name);
  }

  // Prints a failure of the host's own, once, and makes the run unit count as failed.
  void complain(const std::string& message);
  void mark_failed() { failed_ = true; }
  bool failed() const { return failed_; }

  // Exits with the return code, or with 1 where 0 would hide a failure.
  [[noreturn]] void stop_run(std::int32_t return_code);
  [[noreturn]] void abort_run(const std::string& message);

 private:
  void* find_export(const std::string& name) const;

  std::function<void()> finish_;
  std::map<std::string, KuvaRoutine> routines_;
  std::set<void*> libraries_;
  std::string first_program_;
  std::set<std::string> complaints_;
  bool failed_ = false;
};

}  // namespace kuva::host
