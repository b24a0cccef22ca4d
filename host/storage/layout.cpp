/*
 * Turns the bytes of a file specification into a record length and keys, and cuts a key's value
 * out of a record. parse() reads the file's part, then one segment after another. with_one_key()
 * builds such a buffer and parses it too, so both ways meet the same checks.
 */
#include "host/storage/layout.hpp"

namespace kuva::host {
namespace {

template <class Record>
bool take(std::string_view& bytes, Record& record) {
  if (bytes.size() < sizeof record) return false;
  put(bytes_of(record), bytes);
  bytes.remove_prefix(sizeof record);
  return true;
}

}  // namespace

void Key::extract(std::string_view record, std::string& value) const {
  value.clear();
  for (const Segment& segment : segments)
    value += record.substr(segment.position - 1, segment.length);
}

std::optional<Layout> Layout::parse(std::string_view file_spec) {
  std::string_view rest = file_spec;
  FileSpec file;
  if (!take(rest, file) || file.page_size.value() == 0 || file.key_count.value() == 0) return {};

  Layout layout{std::string{file_spec}, file.record_length.value(), {}};
  Key key;
  while (layout.keys.size() < file.key_count.value()) {
    SegmentSpec spec;
    if (!take(rest, spec)) return {};
    const Segment segment{spec.key_position.value(), spec.key_length.value()};
    // Positions count from 1. In a record of 8 bytes, 4 bytes at position 5 end at 5 - 1 + 4 = 8
    // and fit; at position 6 they end at 9 and are refused.
    if (segment.position == 0 || segment.length == 0 ||
        segment.position - 1 + segment.length > layout.record_length) {
      return {};
    }
    key.segments.push_back(segment);
    key.length += segment.length;
    key.duplicates = (spec.key_flags.value() & kKeyDuplicates) != 0;
    // A segment with this flag goes on in the next one, so the loop counts finished keys, not
    // segments. A buffer that ends on such a segment fails in the next take().
    if ((spec.key_flags.value() & kKeySegmented) == 0) {
      layout.keys.push_back(key);
      key = {};
    }
  }
  return layout;
}

Layout Layout::with_one_key(std::size_t record_length, Segment key, Duplicates duplicates) {
  FileSpecBuffer buffer{record_length, kPageSize};
  return parse(view(buffer.add_key({key}, duplicates).bytes())).value();
}

bool Layout::is_indexed_file(std::size_t length, std::size_t key_length) const {
  return record_length == length && keys.size() == 1 && !keys[0].duplicates &&
         keys[0].segments[0].position == 1 && keys[0].length == key_length;
}

}  // namespace kuva::host
