#pragma once

#include <filesystem>
#include <optional>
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

 private:
  std::filesystem::path root_;
};

// A name as the library hands it over: up to its zero byte.
std::string_view name_at(const void* name);

bool path_exists(const std::filesystem::path& path);

}  // namespace kuva::host
