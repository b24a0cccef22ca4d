#pragma once

#include <ctime>
#include <optional>

#include "copys/routine.hpp"

namespace kuva::host {

class Clock {
 public:
  void fix(const Moment& moment) { fixed_ = moment; }

  Moment read() {
    if (fixed_) return *fixed_;
    timespec instant{};
    clock_gettime(CLOCK_REALTIME, &instant);
    if (instant.tv_sec != second_) break_down(instant.tv_sec);
    as<Digits<2>>(last_.time.area().last(2)).set(static_cast<unsigned>(instant.tv_nsec / 10000000));
    return last_;
  }

 private:
  // Once a second: the clock is read twice for every look-up.
  void break_down(std::time_t second) {
    std::tm local{};
    localtime_r(&second, &local);
    const auto digits = [](int high, int middle, int low) {
      return static_cast<unsigned>(high * 10000 + middle * 100 + low);
    };
    last_.date.set(digits(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    last_.time.set(digits(local.tm_hour, local.tm_min, local.tm_sec) * 100ULL);
    second_ = second;
  }

  std::optional<Moment> fixed_;
  std::time_t second_ = -1;
  Moment last_;
};

}  // namespace kuva::host
