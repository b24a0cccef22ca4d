// A program that knows nothing of this project but its two libraries and the argument list of
// FMVTA900. It stores a record and reads it back, in the installation that KUVA_ROOT names. Given
// a command, it then runs it, and goes on as a caller whose file another program changed meanwhile:
// it updates the record, reads it, updates and deletes it, and stores one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: foreign-caller HOST_LIBRARY LIBRARY [COMMAND]\n", stderr);
    return 2;
  }
  void* host = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  void* library = host ? dlopen(argv[2], RTLD_NOW) : nullptr;
  void* symbol = library ? dlsym(library, "FMVTA900") : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto* program = reinterpret_cast<int (*)(char*, char*, char*, char*, char*, char*)>(symbol);

  constexpr std::size_t kCommonAreaLength = 250542;
  constexpr std::size_t kDataMode = 122;
  constexpr std::size_t kDataDrive = 1338;
  std::string common(kCommonAreaLength, ' ');
  common[kDataMode] = '1';
  common[kDataDrive] = 'C';

  std::string record = "0001escrito desde afuera.";
  const auto call = [&](const char* code) {
    std::string operation = code;
    char status[] = "???????";
    char key_number[] = "0000";
    char open_mode[] = "000";
    program(common.data(), operation.data(), record.data(), status, key_number, open_mode);
    std::printf("%s %s\n", status, record.c_str());
    std::fflush(stdout);
  };
  call("00002");
  record = "0001                     ";
  call("00005");
  if (argc == 3) return 0;
  if (std::system(argv[3]) != 0) return 1;
  for (const char* operation : {"00003", "00005", "00003", "00004", "00002"}) call(operation);
  return 0;
}
