/*
 * Creates a file named after a time stamp, moving the stamp on by a hundredth of a second for as
 * long as the name is taken. The date changes only when the time of day wraps at midnight.
 */
#include "copys/new_file.hpp"

#include <chrono>
#include <cstddef>

namespace kuva {
namespace {

constexpr int kMaxTries = 1000;

Digits<8> next_day(Digits<8> date) {
  using namespace std::chrono;
  const unsigned number = date.value().value_or(0);
  const year_month_day today{year{static_cast<int>(number / 10000)}, month{number / 100 % 100},
                             day{number % 100}};
  // Going through sys_days carries into month and year: 20231231 gives 20240101.
  const year_month_day next{sys_days{today} + days{1}};
  date.set(static_cast<unsigned>(int{next.year()}) * 10000 + unsigned{next.month()} * 100 +
           unsigned{next.day()});
  return date;
}

// Counted, not read from the clock: that may not have moved since the last try.
Moment next_hundredth(Moment moment) {
  // Works from the last pair of digits back, carrying while a pair wraps to 00: 10595999 becomes
  // 11000000.
  std::size_t offset = sizeof moment.time;
  for (const unsigned limit : {100U, 60U, 60U, 24U}) {
    offset -= 2;
    auto& part = as<Digits<2>>(moment.time.area().subspan(offset));
    part.set((part.value().value_or(0) + 1) % limit);
    if (part != "00") return moment;
  }
  moment.date = next_day(moment.date);
  return moment;
}

}  // namespace

FileStatus open_new_file(HandlerFile& file, const std::function<void(Moment)>& name_after) {
  Moment moment = now();
  FileStatus status = FileStatus::file_exists;
  for (int tries = 1; tries <= kMaxTries && status == FileStatus::file_exists; ++tries) {
    name_after(moment);
    // Only the last try, number 1000, passes IfTaken::fail.
    status = file.open_output(tries < kMaxTries ? IfTaken::answer : IfTaken::fail);
    moment = next_hundredth(moment);
  }
  return status;
}

}  // namespace kuva
