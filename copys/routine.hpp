// The host's run-time services, in the library's own types.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "copys/fields.hpp"
#include "platform/runtime.hpp"

namespace kuva {

// A program called by name. The name is resolved at the first call.
class Routine {
 public:
  constexpr explicit Routine(const char* name) : name_(name) {}

  std::int32_t call(std::span<void* const> arguments) {
    if (entry_ == nullptr) entry_ = _mFfindp(name_);
    return kuva_call(entry_, arguments.data(), arguments.size());
  }

  template <class... Arguments>
  std::int32_t operator()(Arguments&... arguments) {
    return call(std::array<void*, sizeof...(Arguments)>{bytes_of(arguments).data()...});
  }

  // Its next call starts with fresh data.
  void unload() {
    _mFgCE(name_);
    entry_ = nullptr;
  }

 private:
  const char* name_;
  KuvaRoutine* entry_ = nullptr;
};

inline void locate_library(std::string_view name) {
  mF_eloc(name.data(), static_cast<std::int32_t>(name.size()));
}

inline std::int32_t fold_to_capitals(Area text) {
  return CBL_TOUPPER(text.data(), static_cast<std::int32_t>(text.size()));
}

struct Moment {
  Digits<8> date;  // YYYYMMDD
  Digits<8> time;  // hhmmsscc
};

inline Moment now() {
  Moment moment;
  kuva_clock(moment.date.data(), moment.time.data());
  return moment;
}

}  // namespace kuva
