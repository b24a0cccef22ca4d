#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kuva::host {

// Maps the suite's names into the installation: C:\kuva\x is ROOT/C/KUVA/X.
class Drives {
 public:
  explicit Drives(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Nothing for a name that is blank, climbs above its drive, or whose drive is not a letter.
  std::optional<std::filesystem::path> resolve(std::string_view name) const;

  // These take a path that resolve() gave, and go down to it from the root one step at a time,
  // following no symbolic link on the way: another user may have put one below the root. On
  // failure they set errno, to ELOOP where a step is a link.
  // The folder that holds `path`, opened; -1 on failure.
  int open_folder_of(const std::filesystem::path& path) const;
  // Makes the folder `path`, and with `parents` each missing one above it. One that is there
  // already is no failure.
  bool make_folder(const std::filesystem::path& path, bool parents) const;

 private:
  bool make_one(const std::filesystem::path& path) const;

  std::filesystem::path root_;
};

// Owns an open file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int number = -1) : number_(number) {}
  Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (number_ >= 0) close(number_);
  }

  int get() const { return number_; }
  int release() { return std::exchange(number_, -1); }
  explicit operator bool() const { return number_ >= 0; }

 private:
  int number_;
};

// Why a path below the root that holds a symbolic link is refused.
constexpr std::string_view kLinkInTheWay = "a symbolic link is in its way, and is not followed";

// What a failed call of the functions above means, from errno.
std::string refusal_reason();

// A name as the library hands it over: up to its zero byte.
std::string_view name_at(const void* name);

bool path_exists(const std::filesystem::path& path);

}  // namespace kuva::host
