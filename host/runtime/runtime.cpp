#include "host/runtime/runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "copys/fields.hpp"

namespace kuva::host {
namespace {

template <std::size_t>
using Pointer = void*;

template <std::size_t... Index>
std::int32_t call_with(void* entry, [[maybe_unused]] Arguments arguments,
                       std::index_sequence<Index...> /*indexes*/) {
  return reinterpret_cast<std::int32_t (*)(Pointer<Index>...)>(entry)(arguments[Index]...);
}

// Calls a C function with exactly as many pointers as were passed.
template <std::size_t... Count>
std::int32_t call_export(void* entry, Arguments arguments,
                         std::index_sequence<Count...> /*counts*/) {
  static constexpr std::array kCallers{+[](void* function, Arguments list) {
    return call_with(function, list, std::make_index_sequence<Count>{});
  }...};
  return kCallers.at(arguments.size())(entry, arguments);
}

constexpr std::size_t kMaxArguments = 17;

}  // namespace

std::string folded(std::string_view name) {
  std::string result{trimmed(name)};
  std::ranges::transform(result, result.begin(), to_upper);
  return result;
}

void Runtime::define(std::string_view name, RoutineBody body) {
  routines_[folded(name)].body = std::move(body);
}

KuvaRoutine& Runtime::find(std::string_view name) {
  const std::string key = folded(name);
  KuvaRoutine& routine = routines_[key];
  if (!routine.body) {
    void* entry = find_export(key);
    if (entry == nullptr) abort_run("no program is named " + key);
    routine.body = [entry](Arguments arguments) {
      return call_export(entry, arguments, std::make_index_sequence<kMaxArguments + 1>{});
    };
  }
  return routine;
}

void* Runtime::find_export(const std::string& name) const {
  for (void* library : libraries_) {
    if (void* entry = dlsym(library, name.c_str())) return entry;
  }
  return dlsym(RTLD_DEFAULT, name.c_str());
}

void Runtime::register_program(std::string_view name, void (*close_down_entry)()) {
  routines_[folded(name)].close_down_entry = close_down_entry;

  // The program's library may have been loaded privately, yet its programs call each other by
  // name. The handle also keeps it loaded for as long as the host holds its entries.
  Dl_info place{};
  if (dladdr(reinterpret_cast<void*>(close_down_entry), &place) == 0) return;
  if (void* library = dlopen(place.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) libraries_.insert(library);
}

void Runtime::cancel(std::string_view name) {
  const auto found = routines_.find(folded(name));
  if (found != routines_.end() && found->second.close_down_entry != nullptr) {
    found->second.close_down_entry();
  }
}

void Runtime::cancel_all() {
  for (const auto& [name, routine] : routines_) cancel(name);
}

void Runtime::complain(const std::string& message) {
  mark_failed();
  if (complaints_.insert(message).second) std::cerr << "kuva-host: " + message + "\n";
}

void Runtime::stop_run(std::int32_t return_code) {
  finish_();
  std::exit(return_code == 0 && failed_ ? 1 : return_code);
}

void Runtime::abort_run(const std::string& message) {
  complain(message + "; the run unit ends");
  stop_run(1);
}

}  // namespace kuva::host
