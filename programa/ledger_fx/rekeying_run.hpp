#pragma once

#include <string_view>
#include <vector>

#include "copys/handler_file.hpp"
#include "programa/convert/conversion_run.hpp"
#include "programa/ledger_fx/rekey_record.hpp"

namespace kuva::ledger_fx {

using convert::ModuleFile;
using convert::Outcome;

// A conversion in which some files hold the account in their key. Changing a key during a scan
// would move the record ahead of the scan, to be converted again. So a first pass only notes the
// changes in a temporary file, and a second pass deletes each record and inserts it anew.
class RekeyingRun : public convert::ConversionRun {
 public:
  using ConversionRun::ConversionRun;

 protected:
  Outcome convert_file(ModuleFile& file) override;

  // Tells the caller, through the common area, why the run stops.
  Outcome end_with_message(std::string_view text);

 private:
  // "C:\KUVA\Sistemas\Temp\<identifier><time><number>.txt"
  struct TempFileName {
    Text<1> drive;
    Text<21> folder{R"(:\KUVA\Sistemas\Temp\)"};
    Text<8> identifier;
    Digits<8> time;
    Text<3> number;
    Text<4> extension{".txt"};
  };
  static_assert(sizeof(TempFileName) == 45);

  Outcome rekey_conversion(ModuleFile& file);
  Outcome note_record(ModuleFile& file);
  Outcome rekey_noted_records(ModuleFile& file);
  Outcome rekey_record(ModuleFile& file);
  Status find_record_by_key(ModuleFile& file);
  Outcome insert_or_put_back(ModuleFile& file);

  Outcome open_temp_file(ModuleFile& file);
  Outcome reopen_temp_file(ModuleFile& file);
  FileStatus read_temp_record() { return temp_file_.send(FileOperation::read_next); }
  Outcome close_delete_temp_file(ModuleFile& file);
  Outcome send_to_temp_file(ModuleFile& file, FileOperation operation);

  FileName<sizeof(TempFileName)> temp_name_;
  RekeyRecord rekey_record_;
  std::vector<char> record_as_found_;
  HandlerFile temp_file_{FileOrganisation::line_sequential};
};

}  // namespace kuva::ledger_fx
