// The file creator: access programs call it when their file is missing.
#include <string>
#include <string_view>

#include "copys/btrieve_file.hpp"
#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "copys/run_log.hpp"
#include "programa/chart/key_table.hpp"

namespace kuva {
namespace chart {
namespace {

struct CreatorSettings {
  const char* name{};
  std::string_view written_name{};
};
constexpr CreatorSettings kSettings{.name = "FMVTR05", .written_name = "Fmvtr05"};

constexpr std::string_view kDone = "00";
constexpr std::string_view kRefused = "09";

struct FileCreateRequest {
  Text<8>& caller_name;
  Text<8>& routine_name;
  Text<44>& file_name;
  Binary16& record_length;
  Binary16& page_size;
  Text<2>& result;
};

// Other modules keep the year's files there. A failure is no reason to refuse the create.
void ensure_year_directory(const CommonArea& common) {
  const std::string drive{is_blank(common.data_drive) ? "C" : common.data_drive.view()};
  const std::string year_of_century{common.process_date.view().substr(2, 2)};
  FileName<42> path;
  path.text = drive + R"(:\kuva\Contabil\)" + year_of_century;

  Text<16> details;
  if (CBL_CHECK_FILE_EXIST(path.c_str(), &details) != 0) CBL_CREATE_DIR(path.c_str());
}

class FileCreator {
 public:
  explicit FileCreator(const CreatorSettings& settings) : settings_(settings) {
    locate_odbc_library();
  }

  std::int32_t main(CommonArea& common, const FileCreateRequest& request) {
    suite_.bind(common);
    if (common.create_service_switch == "S") {
      const std::int32_t return_code =
          alternative_creator_(common, request.caller_name, request.routine_name, request.file_name,
                               request.record_length, request.page_size, request.result);
      if (request.result == kDone) return return_code;
    }

    run_log_.start_run_log(settings_.written_name, suite_.items().operation_code);
    ensure_year_directory(common);
    request.result = create_file(request) == Status::ok ? kDone : kRefused;
    return run_log_.finish_run_log();
  }

 private:
  // An unknown routine is no failure here: its caller's open will find the file missing.
  Status create_file(const FileCreateRequest& request) {
    FileSpecBuffer spec{request.record_length.value(), request.page_size.value()};
    if (!add_keys_of(request.routine_name, suite_.common().file_mode_flag, spec)) return Status::ok;

    file_.name.text = request.file_name;
    // Another user may have created and filled the file since the caller found it missing.
    const Status status = file_.create(spec.bytes(), kCreateOnlyNew);
    return status == Status::file_exists ? Status::ok : status;
  }

  const CreatorSettings& settings_;
  Suite suite_;
  RunLog run_log_{suite_};
  BtrieveFile file_{suite_};
  Routine alternative_creator_{routine_name::kAlternativeCreator};
};

}  // namespace
}  // namespace chart

std::int32_t FMVTR05(CommonArea* common, Text<8>* caller_name, Text<8>* routine_name,
                     Text<44>* file_name, Binary16* record_length, Binary16* page_size,
                     Text<2>* result) {
  const chart::FileCreateRequest request{*caller_name,   *routine_name, *file_name,
                                         *record_length, *page_size,    *result};
  return Program<chart::FileCreator, chart::kSettings>::program_entry(*common, request);
}

}  // namespace kuva
