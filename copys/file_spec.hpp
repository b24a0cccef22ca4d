// The data buffer of the record manager's create.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "copys/fields.hpp"
#include "copys/fixed_list.hpp"
#include "platform/record_manager.hpp"

namespace kuva {

struct Segment {
  std::size_t position = 0;  // counted from 1
  std::size_t length = 0;
};
using KeySegments = FixedList<Segment, 10>;

enum class Duplicates : bool { no, yes };

struct FileSpec {
  Binary16 record_length;
  Binary16 page_size;
  // Needs its explicit zero: an unset Binary16 holds two spaces, which read as 0x2020 = 8224, and
  // add_key adds one to what it finds here.
  Binary16 key_count{0};
  Text<4> reserved_6{"0000"};
  Binary16 file_flags{kFileBalancedIndex};
  Text<4> reserved_12{"0000"};
};
static_assert(sizeof(FileSpec) == 16);

struct SegmentSpec {
  Binary16 key_position;
  Binary16 key_length;
  Binary16 key_flags;
  Text<10> reserved_6{"0000000000"};
};
static_assert(sizeof(SegmentSpec) == 16);

class FileSpecBuffer {
 public:
  FileSpecBuffer(std::size_t record_length, std::size_t page_size) {
    buffer_.file.record_length.set(record_length);
    buffer_.file.page_size.set(page_size);
  }

  // Keys are numbered in the order in which they are added. All are modifiable.
  FileSpecBuffer& add_key(const KeySegments& segments, Duplicates duplicates) {
    const int flags = kKeyModifiable | (duplicates == Duplicates::yes ? kKeyDuplicates : 0);
    for (const Segment& segment : segments) {
      // A 65th segment, counted over all keys, makes at() throw std::out_of_range.
      SegmentSpec& spec = buffer_.segments.at(segment_count_++);
      spec.key_position.set(segment.position);
      spec.key_length.set(segment.length);
      // Each segment but the last is marked as continued: of three segments, two carry the mark
      // and the third ends the key.
      spec.key_flags.set(&segment + 1 == segments.end() ? flags : flags | kKeySegmented);
    }
    // Counts keys, not segments: a key of three segments adds one here.
    buffer_.file.key_count.set(buffer_.file.key_count.value() + 1);
    return *this;
  }

  // Covers only the segments in use: three give 16 + 3 * 16 = 64 bytes. The area points into this
  // object, so it must not outlive it, and a later add_key leaves it too short.
  Area bytes() {
    return bytes_of(buffer_).first(sizeof(FileSpec) + segment_count_ * sizeof(SegmentSpec));
  }

 private:
  struct {
    FileSpec file;
    std::array<SegmentSpec, 64> segments;
  } buffer_;
  std::size_t segment_count_ = 0;
};

}  // namespace kuva
