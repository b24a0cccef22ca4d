/*
 * Hashes bytes into a keyed file's checksums and digest shares, and tells a file's form from its
 * table names and its layout's checksum together.
 */
#include "host/storage/form.hpp"

#include <bit>
#include <cstring>

namespace kuva::host {
namespace {

struct Mix {
  std::uint64_t sum;

  void add(std::uint64_t word) { sum = std::rotl(sum ^ word, 29) * 0x9E3779B97F4A7C15ULL; }
  void add(std::string_view bytes) {
    // Of 20 bytes, two words go in whole, in the machine's byte order, then four bytes singly.
    for (; bytes.size() >= sizeof sum; bytes.remove_prefix(sizeof sum)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data(), sizeof word);
      add(word);
    }
    for (const char c : bytes) add(static_cast<unsigned char>(c));
  }
};

// The seed of the checksums' hash.
std::uint64_t seed_of(Form form) { return form == Form::first ? 1 : 0x2545F4914F6CDD1D; }

}  // namespace

Tables tables_of(Form form) {
  if (form == Form::third) return {"layout3", "records3"};
  return {"layout", "records"};
}

std::int64_t checksum(std::string_view bytes, Form form) {
  Mix mix{seed_of(form)};
  mix.add(bytes);
  // The top 31 bits remain, so no checksum is negative.
  return static_cast<std::int64_t>(mix.sum >> 33U);
}

std::optional<Form> form_of(const Tables& tables, std::string_view file_spec, std::int64_t stored) {
  // Third and second share a seed but not table names; second and first share names but not a
  // seed. Hence both tests.
  for (const Form form : {Form::third, Form::second, Form::first}) {
    if (tables_of(form) == tables && checksum(file_spec, form) == stored) return form;
  }
  return {};
}

// The last steps carry every bit into all 64.
std::uint64_t share_of(std::int64_t serial, std::string_view record) {
  // One seed for every form: a row's share does not depend on the form.
  Mix mix{1};
  mix.add(static_cast<std::uint64_t>(serial));
  mix.add(record);
  std::uint64_t share = mix.sum;
  share = (share ^ (share >> 33U)) * 0xFF51AFD7ED558CCDULL;
  share = (share ^ (share >> 33U)) * 0xC4CEB9FE1A85EC53ULL;
  return share ^ (share >> 33U);
}

}  // namespace kuva::host
