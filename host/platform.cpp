// The C symbols that platform/ declares.

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "host/host.hpp"

using kuva::host::current_host;
using kuva::host::name_at;

extern "C" {

KuvaRoutine* _mFfindp(const char* name) { return &current_host().runtime.find(name); }

std::int32_t kuva_call(KuvaRoutine* routine, void* const* arguments, std::size_t count) {
  return routine->body({arguments, count});
}

void _mFgCE(const char* name) { current_host().runtime.cancel(name); }

// Every routine of this host can be called without it.
void* mF_eloc(const char* /*name*/, std::int32_t /*length*/) { return nullptr; }

void kuva_register_program(const char* name, void (*close_down_entry)()) {
  current_host().runtime.register_program(name, close_down_entry);
}

bool kuva_is_first_program(const char* name) {
  return current_host().runtime.is_first_program(name);
}

void kuva_stop_run(std::int32_t return_code) {
  kuva::host::Runtime& runtime = current_host().runtime;
  if (runtime.failed()) runtime.complain("the run unit ends after a failure");
  runtime.stop_run(return_code);
}

void kuva_runtime_error(std::int32_t number, const char* file, std::int32_t line) {
  current_host().runtime.abort_run("run-time error " + std::to_string(number) + " at " + file +
                                   ":" + std::to_string(line));
}

void kuva_clock(char* date, char* time) {
  const kuva::Moment moment = current_host().clock.read();
  std::ranges::copy(moment.date.view(), date);
  std::ranges::copy(moment.time.view(), time);
}

std::int32_t CBL_TOUPPER(char* text, std::int32_t length) {
  std::transform(text, text + std::max(length, 0), text, kuva::to_upper);
  return 0;
}

std::int32_t CBL_CHECK_FILE_EXIST(const char* path, void* /*details*/) {
  const auto place = current_host().drives.resolve(name_at(path));
  return place && kuva::host::path_exists(*place) ? 0 : 1;
}

// The library passes over the result, so a folder that cannot be made must not go unsaid.
std::int32_t CBL_CREATE_DIR(const char* path) {
  kuva::host::Host& host = current_host();
  const auto place = host.drives.resolve(name_at(path));
  if (!place) return 1;
  struct stat there {};
  if (lstat(place->c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return 1;
  if (host.drives.make_folder(*place, false)) return 0;
  host.runtime.complain(place->string() + ": " + kuva::host::refusal_reason());
  return 1;
}

std::int32_t CBL_DELETE_FILE(const char* path) {
  const auto place = current_host().drives.resolve(name_at(path));
  return place && current_host().store.remove(*place) == kuva::Status::ok ? 0 : 1;
}

std::int32_t _BTRV(void* operation, void* status, void* position_block, void* data_buffer,
                   void* data_length, void* key_buffer, void* key_number, void* extra_area,
                   void* /*extra_word*/) {
  auto& length = *static_cast<kuva::Binary16*>(data_length);
  kuva::host::RecordRequest request{
      kuva::Operation{static_cast<kuva::Binary16*>(operation)->value()},
      *static_cast<kuva::PositionBlock*>(position_block),
      {static_cast<char*>(data_buffer), length.value()},
      static_cast<char*>(key_buffer),
      static_cast<kuva::SignedBinary16*>(key_number)->value(),
      extra_area != nullptr};
  static_cast<kuva::Binary16*>(status)->set(current_host().record_manager.perform(request));
  length.set(request.data.size());
  return 0;
}

std::int32_t EXTFH(const kuva::FileOperation* operation, kuva::FileControlDescription* file) {
  const kuva::FileStatus status = current_host().file_handler.perform(*operation, *file);
  kuva::as<kuva::Digits<2>>(file->status).set(static_cast<std::uint8_t>(status));
  return 0;
}

}  // extern "C"
