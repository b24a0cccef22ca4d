#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "copys/records.hpp"
#include "copys/suite.hpp"

namespace kuva {

// The value is the two digits of the audit record.
enum class AuditOperation : std::uint8_t { inserted = 0, rewritten = 1, deleted = 99 };

// Records a program's writes in the suite's audit file, which the caller creates and closes. A
// failure is reported, and never stops the program.
class AuditWriter {
 public:
  AuditWriter(Suite& suite, std::string_view program_id);

  // Builds the record of one write, and stores the copies that the common area asks for.
  void build_audit_record(AuditOperation operation, std::string_view routine_id,
                          std::string_view image);

 private:
  // The two writers share the caller's position block, but each opens the file for itself.
  struct Writer {
    std::string_view label;
    bool is_open = false;
  };

  // The latest record stored for one routine and operation.
  struct LastStored {
    Text<10> routine_id;
    Text<2> audit_operation;
    Text<18> run_stamp{};
    Moment moment{};
    std::uint32_t sequence = 0;
  };

  void write_integra1();
  void write_integra5();
  bool wants_second_copy() const;
  void start_key();

  template <class AfterLostFile>
  void store(Writer& writer, AfterLostFile after_lost_file);
  bool open(Writer& writer);
  Status insert_at_free_sequence();
  LastStored& last_stored();
  Status send(Operation operation, void* key_buffer);

  Suite& suite_;
  AuditRecord record_;
  Writer first_{"INTEGRA1"};
  Writer second_{"INTEGRA5"};
  std::vector<LastStored> last_stored_;  // at most three for each file of the program
};

}  // namespace kuva
