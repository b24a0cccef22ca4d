#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "copys/btrieve_file.hpp"
#include "copys/fixed_list.hpp"
#include "copys/run_log.hpp"
#include "copys/suite.hpp"
#include "programa/chart/access_settings.hpp"
#include "programa/chart/cache_copy.hpp"
#include "programa/chart/file_location.hpp"

namespace kuva::chart {

// The key buffer of one alternate key. Every other key's buffer is the record.
struct KeyArea {
  int key_number = 0;
  Area buffer{};
};

// The caller's arguments.
struct AccessRoutineCall {
  CallItems items;
  Area record{};
  FixedList<KeyArea, 2> key_areas{};
};

// The data area and the procedure of every access program. All its callers share the one open
// file and its position.
class AccessProcedure {
 public:
  explicit AccessProcedure(const AccessSettings& settings);

  std::int32_t main(CommonArea& common, const AccessRoutineCall& call);

 private:
  // A call whose operation and key number are known to be numbers.
  struct Request {
    const CallItems& items;
    Operation operation;
    int key_number;
    Area record;
    Area key_buffer;

    bool uses_key_area() const { return key_buffer.data() != record.data(); }
  };
  using Key = Text<kMaxRecordLength>;
  using Record = Text<kMaxRecordLength>;

  Status answer(const AccessRoutineCall& call);
  void answer_close(const CallItems& items);
  std::int32_t end_of_call(const AccessRoutineCall& call);

  Status btrieve_call_loop(const Request& request);
  void clean_text_fields(const Request& request);
  Status send(const Request& request);
  bool prepare_retry(const Request& request, Status status);
  bool prepare_lock_retry(Operation operation);
  bool reread_record(const Request& request);

  Status go_to_callers_record(const Request& request);
  Status go_to_cache_hit();
  bool is_alone_under_its_key(Record& record);
  void track_position(Operation operation, Status status, std::string_view record);
  std::string_view key_0_of(std::string_view record) const;

  Status open_btrieve_file(const CallItems& items);
  Status locate(const CallItems& items);
  Status not_located(Status status);
  bool create_missing_file();
  void close_btrieve_file();
  void* owner() const;

  bool is_cache_read(const Request& request) const;
  Status read_from_cache(const Request& request);
  Status note_cache_hit(const Request& request);
  Status fill_cache_entry(const Request& request);
  Status open_cache_file(const CallItems& items);
  void mirror_to_cache(const Request& request);

  bool is_older() const { return settings_.generation == Generation::older; }
  bool needs_report(Status status) const;
  Status report(Operation operation, Status status);

  const AccessSettings& settings_;
  Suite suite_;
  RunLog run_log_{suite_};
  FileLocator locator_{suite_};
  Routine creator_{"FMVTR05"};
  BtrieveFile file_;
  CacheCopy cache_;
  int last_key_number_ = 0;  // a close and an unlock repeat it
  Digits<4> lock_retry_count_;
  std::optional<Key> current_key_;   // key 0 of the record that the file is positioned on
  std::optional<Record> cache_hit_;  // what the caller read last, if the file is not on it
  bool must_read_again_ = false;     // a refused retry has moved the file off the caller's record
};

}  // namespace kuva::chart
