// The frame of every entry program: one data area, built at the first call and destroyed when the
// host cancels the program. These data areas are the library's only mutable global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "platform/runtime.hpp"

namespace kuva {

// `DataArea` is built from `kSettings`, whose `name` is the program's. Its `main` gives the return
// code, and its destructor closes its file-handler files.
template <class DataArea, const auto& kSettings>
class Program {
 public:
  template <class... Arguments>
  static std::int32_t program_entry(Arguments&&... arguments) noexcept {
    try {
      init_program();
      return exit_program(data_area_->main(std::forward<Arguments>(arguments)...));
    } catch (const std::exception&) {
      // Only an allocation can throw, and no caller could catch it.
      constexpr int kOutOfMemory = 157;
      kuva_runtime_error(kOutOfMemory, kSettings.name, __LINE__);
    }
  }

 private:
  static void init_program() {
    active_ = true;
    if (data_area_ != nullptr) return;
    data_area_ = new (storage_.data()) DataArea(kSettings);
    kuva_register_program(kSettings.name, close_down_entry);
  }

  static std::int32_t exit_program(std::int32_t return_code) {
    active_ = false;
    if (kuva_is_first_program(kSettings.name)) kuva_stop_run(return_code);
    return return_code;
  }

  static void close_down_entry() {
    if (data_area_ != nullptr && !active_) std::destroy_at(std::exchange(data_area_, nullptr));
  }

  // Raw storage: nothing may run at the exit of the process, when the host may be gone.
  alignas(DataArea) static inline std::array<std::byte, sizeof(DataArea)> storage_;
  static inline DataArea* data_area_ = nullptr;
  static inline bool active_ = false;
};

}  // namespace kuva
