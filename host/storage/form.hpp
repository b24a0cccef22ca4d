// What a keyed file stores beside its records, in each form that a build has given it. Every value
// here is stored, so none may ever change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kuva::host {

// The first form is earlier builds', with or without a digest; the second, another earlier build's,
// has this build's checksums. The third, this build's, also gives its tables names of their own: a
// statement that a process of an earlier build prepared does not survive the change, so that
// process writes nothing more to the file.
enum class Form { first, second, third };
inline constexpr Form kThisBuildsForm = Form::third;

struct Tables {
  std::string_view layout;
  std::string_view records;

  bool operator==(const Tables&) const = default;
};

Tables tables_of(Form form);

// SQLite checks the structure of its pages, but would hand on a damaged record as a good one.
std::int64_t checksum(std::string_view bytes, Form form);

// Nothing unless the layout's checksum is one that a file with those tables holds.
std::optional<Form> form_of(const Tables& tables, std::string_view file_spec, std::int64_t stored);

// A row's share of the file's digest, which is the XOR of every row's share: so a change needs
// only the rows that it removes and adds.
std::uint64_t share_of(std::int64_t serial, std::string_view record);

}  // namespace kuva::host
