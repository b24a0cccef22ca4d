#include "host/runtime/drives.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "copys/fields.hpp"
#include "host/runtime/runtime.hpp"

namespace kuva::host {

std::optional<std::filesystem::path> Drives::resolve(std::string_view name) const {
  const std::string capitals = folded(name);
  std::string_view rest = capitals;
  char drive = 'C';
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != ' ') drive = rest[0];
    rest.remove_prefix(2);
  }
  const bool has_stray = std::ranges::any_of(rest, [](char c) { return c == ':' || c == '\0'; });
  if (capitals.empty() || !is_letter(drive) || has_stray) return std::nullopt;

  std::filesystem::path inside;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of("\\/"), rest.size());
    const std::string_view step = trimmed(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (step == "..") {
      if (inside.empty()) return std::nullopt;
      inside = inside.parent_path();
    } else if (!step.empty() && step != ".") {
      inside /= step;
    }
  }
  return root_ / std::string(1, drive) / inside;
}

std::string_view name_at(const void* name) {
  constexpr std::size_t kLongestName = 255;
  const auto* text = static_cast<const char*>(name);
  return {text, strnlen(text, kLongestName)};
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace kuva::host
