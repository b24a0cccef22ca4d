// The files that earlier builds made, of the records that earlier_files/README.md gives: before
// files kept a digest, after, and with this build's checksums.
#pragma once

#include <filesystem>

namespace kuva::test {

enum class Earlier { without_digest, with_digest, with_checksums };

inline constexpr Earlier kEveryEarlierBuild[] = {Earlier::without_digest, Earlier::with_digest,
                                                 Earlier::with_checksums};

inline std::filesystem::path earlier_folder(Earlier build) {
  const char* folder = build == Earlier::without_digest ? "without_digest"
                       : build == Earlier::with_digest  ? "with_digest"
                                                        : "with_checksums";
  return std::filesystem::path{EARLIER_FILES} / folder;
}

}  // namespace kuva::test
