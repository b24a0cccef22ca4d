/*
 * Builds one log record over the length of a call: the start resets and fills it from the common
 * area, and the finish adds the end time, shows it to the hook and inserts it. The start must come
 * first, since the finish sends whatever the record holds.
 */
#include "copys/run_log.hpp"

#include <array>

namespace kuva {

void RunLog::start_run_log(std::string_view program_name, const OperationCode& counted) {
  const CommonArea& common = suite_.common();
  const Moment start = now();
  const auto is = [number = counted.value()](Operation operation) {
    return number == static_cast<std::uint32_t>(operation);
  };

  record_ = {};
  record_.run_stamp = common.run_stamp;
  record_.identifier_1 = common.identifier_1;
  record_.start_date = start.date;
  record_.start_time = start.time;
  record_.end_date.set(0);
  record_.end_time.set(0);
  record_.option_title = common.option_title;
  record_.entity_code = common.entity_code;
  // For a get-next the name stays as the reset above left it.
  if (!is(Operation::get_next)) record_.program_name = program_name;
  record_.identifier_2 = common.identifier_2;
  record_.insert_count.set(is(Operation::insert) ? 1 : 0);
  record_.update_count.set(is(Operation::update) ? 1 : 0);
  record_.delete_count.set(is(Operation::erase) ? 1 : 0);
  record_.data_mode = common.data_mode;
}

std::int32_t RunLog::finish_run_log() {
  const Moment end = now();
  record_.end_date = end.date;
  record_.end_time = end.time;
  // The hook gets the record itself before the insert, so what it changes there is what gets
  // logged.
  hook_(suite_.common(), record_);

  const CallItems items = suite_.items();
  items.set(Operation::insert, kUpdateMode);
  return suite_.call(file_, items, std::array<void*, 2>{&record_, &extra_area_});
}

}  // namespace kuva
