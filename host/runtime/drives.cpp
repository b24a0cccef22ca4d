#include "host/runtime/drives.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

int Drives::open_folder_of(const std::filesystem::path& path) const {
  const std::filesystem::path inside = path.parent_path().lexically_relative(root_);
  if (inside.empty() || *inside.begin() == "..") {
    errno = EINVAL;
    return -1;
  }
  Descriptor folder{open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (const std::filesystem::path& step : inside) {
    if (!folder || step == ".") continue;
    Descriptor next{
        openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat there {};
    if (!next && errno == ENOTDIR &&
        fstatat(folder.get(), step.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(there.st_mode)) {
      errno = ELOOP;
    }
    folder = std::move(next);
  }
  return folder.release();
}

bool Drives::make_folder(const std::filesystem::path& path, bool parents) const {
  std::vector<std::filesystem::path> folders{path};
  for (std::filesystem::path above = path.parent_path(); parents && above != root_;
       above = above.parent_path()) {
    folders.push_back(above);
    if (!above.has_relative_path()) {
      errno = EINVAL;  // not below the root
      return false;
    }
  }
  return std::all_of(folders.rbegin(), folders.rend(),
                     [this](const std::filesystem::path& folder) { return make_one(folder); });
}

bool Drives::make_one(const std::filesystem::path& path) const {
  const Descriptor folder{open_folder_of(path)};
  if (!folder) return false;
  if (mkdirat(folder.get(), path.filename().c_str(), 0777) == 0) return true;

  struct stat there {};
  if (errno != EEXIST ||
      fstatat(folder.get(), path.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  errno = S_ISLNK(there.st_mode) ? ELOOP : ENOTDIR;
  return S_ISDIR(there.st_mode);
}

std::string refusal_reason() {
  return errno == ELOOP ? std::string{kLinkInTheWay} : std::strerror(errno);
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
