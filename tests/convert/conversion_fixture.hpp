// What the tests of all the conversions share: records to convert, and calls to watch or fail.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "tests/convert/module_files.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

inline std::string digits(std::size_t number, std::size_t length) {
  const std::string text = std::to_string(number);
  return zeros(length - text.size()) + text;
}

inline std::string capitals(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), to_upper);
  return text;
}

inline std::string text_at(const void* area, std::size_t length) {
  return {static_cast<const char*>(area), length};
}

inline std::string column(std::string_view record, std::size_t offset, std::size_t length) {
  return std::string{trimmed(record.substr(offset, length))};
}

inline void answer(Arguments call, std::size_t status) {
  *static_cast<StatusCode*>(call[call.size() - 3]) = digits(status, 7);
}

inline std::string equivalence(std::string_view old_account, std::string_view new_account,
                               std::string_view entity = kEntity) {
  return record_of(84, {{0, entity}, {4, old_account}, {34, new_account}});
}

inline const ModuleFile& module_file(std::string_view routine) {
  for (const Conversion& conversion : conversions()) {
    for (const ModuleFile& file : conversion.files) {
      if (file.routine == routine) return file;
    }
  }
  throw std::out_of_range{std::string{routine}};
}

// Letters everywhere, so that a stray write shows. `serial` keeps keys apart and in order, and
// the accounts repeat when the file has more fields.
inline std::string module_record(const ModuleFile& file, char serial, const Strings& accounts,
                                 std::string_view entity = kEntity) {
  std::string record(file.length, ' ');
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 26);
  record.replace(file.entity_offset, 5, std::string{entity} + serial);
  for (std::size_t i = 0; i < file.accounts.size(); ++i) {
    record.replace(file.accounts[i], 30, padded(accounts[i % accounts.size()], 30));
  }
  if (file.routine == "Olnsa267") record.replace(kRecordTypeOffset, 3, "002");
  return record;
}

inline std::string module_record(std::string_view routine, char serial, const Strings& accounts) {
  return module_record(module_file(routine), serial, accounts);
}

class ConversionTest : public Installation {
 protected:
  // Notes the conversion's own calls in `calls`, as "routine operation key-number mode".
  void watch(const std::string& routine) {
    if (!watched_.insert(routine).second) return;
    intercept(routine.c_str(), [this, routine](Arguments call, const auto& proceed) {
      if (depth_ > 0) return proceed();
      const std::string operation = text_at(call[1], 5);
      calls.push_back(routine + " " + operation + " " + text_at(call[call.size() - 2], 4) + " " +
                      text_at(call.back(), 3));
      if (routine == "Fmvta130") looked_up.push_back(column(text_at(call[2], 34), 4, 30));
      if (const auto status = fault_for(routine + operation)) return answer(call, *status);
      ++depth_;
      proceed();
      --depth_;
    });
  }

  // Answers the routine's `nth` call with that operation in its place.
  void fail(const std::string& routine, std::size_t operation, std::size_t status, int nth = 1) {
    watch(routine);
    faults_[routine + digits(operation, 5)] = {status, nth};
  }

  void start_case() {
    start_afresh();
    watched_.clear();
    faults_.clear();
    calls.clear();
    looked_up.clear();
  }

  // The work file, as "routine|old|new|message".
  static Strings lines() {
    Strings result;
    for (const std::string& line : dump("TEMPORAL")) {
      result.push_back(column(line, 60, 25) + "|" + column(line, 85, 35) + "|" +
                       column(line, 120, 35) + "|" + column(line, 220, 250));
    }
    return result;
  }

  // The records that the audit file shows under one operation, by routine and sequence.
  static Strings audited(std::string_view operation) {
    Strings images;
    for (const std::string& record : dump("AUDIT")) {
      if (record.substr(44, 2) == operation) images.push_back(column(record, 61, 3500));
    }
    return images;
  }

  Strings temporary_files() const {
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator{root / "C/KUVA/SISTEMAS/TEMP"}) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // The error flag and text, as "flag text".
  std::string outcome() const {
    return std::string{trimmed(std::string{common->error_flag.view()} + " " +
                               std::string{common->error_text.view()})};
  }

  Strings calls;
  Strings looked_up;  // the accounts, once "Fmvta130" is watched

 private:
  struct Fault {
    std::size_t status = 0;
    int nth = 0;
    int seen = 0;
  };

  std::optional<std::size_t> fault_for(const std::string& call) {
    const auto found = faults_.find(call);
    if (found == faults_.end()) return std::nullopt;
    Fault& fault = found->second;
    if (++fault.seen != fault.nth) return std::nullopt;
    return fault.status;
  }

  std::set<std::string> watched_;
  std::map<std::string, Fault> faults_;
  int depth_ = 0;
};

}  // namespace kuva::test
