// What the library asks of the host's run-time. The process that loads the library supplies
// these symbols. Names of programs are zero-terminated and compared without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A program as the host knows it.
struct KuvaRoutine;

// Never fails: an unknown name ends the run unit. The caller may keep the answer.
KuvaRoutine* _mFfindp(const char* name);

// Calls a program with one pointer per argument and gives its return code.
std::int32_t kuva_call(KuvaRoutine* routine, void* const* arguments, std::size_t count);

// Cancels a program through its close-down entry. Does nothing if it is not loaded.
void _mFgCE(const char* name);

// Makes a library's programs callable. Answers null when the library cannot be located.
void* mF_eloc(const char* name, std::int32_t length);

// Tells the host that a program is loaded, and what to run when it cancels it.
void kuva_register_program(const char* name, void (*close_down_entry)());

// Whether the run unit began with this program, so that it has no caller to return to.
bool kuva_is_first_program(const char* name);

[[noreturn]] void kuva_stop_run(std::int32_t return_code);
[[noreturn]] void kuva_runtime_error(std::int32_t number, const char* file, std::int32_t line);

// The local date and time of one instant, as the eight digits YYYYMMDD and hhmmsscc.
void kuva_clock(char* date, char* time);

// These answer 0 on success. A path is space padded and followed by a zero byte.
std::int32_t CBL_TOUPPER(char* text, std::int32_t length);
std::int32_t CBL_CHECK_FILE_EXIST(const char* path, void* details);  // 16 bytes of details
std::int32_t CBL_CREATE_DIR(const char* path);                       // the parent must exist
std::int32_t CBL_DELETE_FILE(const char* path);

}  // extern "C"
