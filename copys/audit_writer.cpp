#include "copys/audit_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "copys/btrieve_file.hpp"

namespace kuva {
namespace {

constexpr std::uint32_t kLastSequence = 99999;

// A file that opens and then still counts as closed must not hang the conversion.
constexpr int kMaxReopens = 10;

// The modules that may ask for a second copy, in the order of their `audit_module_flags`.
constexpr std::array<std::string_view, 3> kCopiedModules{"OKST", "OSVG", "OLNS"};

constexpr Digits<2> code_of(AuditOperation operation) {
  Digits<2> code;
  code.set(static_cast<std::uint8_t>(operation));
  return code;
}

}  // namespace

AuditWriter::AuditWriter(Suite& suite, std::string_view program_id) : suite_(suite) {
  record_.program_id = program_id;
  fold_to_capitals(record_.program_id.area());
}

void AuditWriter::build_audit_record(AuditOperation operation, std::string_view routine_id,
                                     std::string_view image) {
  const CommonArea& common = suite_.common();
  if (common.audit_switch != "1") return;

  record_.run_stamp = common.run_stamp;
  record_.routine_id = routine_id;
  fold_to_capitals(record_.routine_id.area());
  record_.audit_operation = code_of(operation);
  record_.record_image = image;
  record_.packed_identifier_1.set(common.identifier_1.view());
  record_.packed_identifier_2.set(common.identifier_2.view());

  write_integra1();
  write_integra5();
}

void AuditWriter::write_integra1() {
  start_key();
  store(first_, [this] { start_key(); });
}

// The copy keeps the first record's date and time.
void AuditWriter::write_integra5() {
  if (!wants_second_copy()) return;
  record_.audit_sequence.set(0);
  store(second_, [] {});
}

bool AuditWriter::wants_second_copy() const {
  const CommonArea& common = suite_.common();
  if (common.audit_copy_switch != "SI GRABA INTEGRA5") return false;
  for (std::size_t flag = 0; flag < kCopiedModules.size(); ++flag) {
    if (record_.routine_id.view().starts_with(kCopiedModules[flag])) {
      return common.audit_module_flags.view()[flag] != ' ';
    }
  }
  return false;
}

void AuditWriter::start_key() {
  const Moment moment = now();
  record_.audit_date = moment.date;
  record_.audit_time = moment.time;
  record_.audit_sequence.set(0);
}

template <class AfterLostFile>
void AuditWriter::store(Writer& writer, AfterLostFile after_lost_file) {
  // The record manager would read past the record.
  if (suite_.common().audit_data_length.value() > sizeof(AuditRecord)) {
    suite_.report_and_unload(writer.label, Operation::insert, Status::wrong_data_length);
    return;
  }

  Status status = Status::not_open;
  for (int reopens = 0; status == Status::not_open && reopens <= kMaxReopens; ++reopens) {
    if (reopens > 0) after_lost_file();
    if (!writer.is_open && !open(writer)) return;
    status = insert_at_free_sequence();
    writer.is_open = status != Status::not_open;
  }
  if (status != Status::ok) suite_.report_and_unload(writer.label, Operation::insert, status);
}

bool AuditWriter::open(Writer& writer) {
  CommonArea& common = suite_.common();
  common.audit_key_number.set(0);  // it follows the path, so it is also the path's zero byte
  const Status status = send(Operation::open, &common.audit_file_path);
  if (status != Status::ok) suite_.report_and_unload(writer.label, Operation::open, status);
  return status == Status::ok;
}

// Hundreds of records can share one hundredth of a second, so after a duplicate the sequences that
// this program has already taken are skipped, not tried one by one.
Status AuditWriter::insert_at_free_sequence() {
  LastStored& last = last_stored();
  const bool same_key = last.run_stamp == record_.run_stamp &&
                        last.moment.date == record_.audit_date &&
                        last.moment.time == record_.audit_time;
  const std::uint32_t taken = same_key ? last.sequence : 0;

  std::uint32_t sequence = record_.audit_sequence.value().value_or(0);
  Status status = send(Operation::insert, &record_);
  while (status == Status::duplicate_key && std::max(sequence, taken) < kLastSequence) {
    sequence = std::max(sequence, taken) + 1;
    record_.audit_sequence.set(sequence);
    status = send(Operation::insert, &record_);
  }

  if (status == Status::ok) {
    last.run_stamp = record_.run_stamp;
    last.moment = {record_.audit_date, record_.audit_time};
    last.sequence = sequence;
  }
  return status;
}

AuditWriter::LastStored& AuditWriter::last_stored() {
  // The file being converted is the latest to have been added.
  const auto found = std::find_if(last_stored_.rbegin(), last_stored_.rend(), [this](auto& last) {
    return last.routine_id == record_.routine_id && last.audit_operation == record_.audit_operation;
  });
  if (found != last_stored_.rend()) return *found;
  return last_stored_.emplace_back(LastStored{record_.routine_id, record_.audit_operation});
}

Status AuditWriter::send(Operation operation, void* key_buffer) {
  CommonArea& common = suite_.common();
  return call_btrieve({operation, common.audit_position_block, &record_, common.audit_data_length,
                       key_buffer, common.audit_key_number},
                      common);
}

}  // namespace kuva
