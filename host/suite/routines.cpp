/*
 * Supplies the sibling routines that the library calls by name, as functions over an array of
 * argument pointers. define_suite_routines ties names to functions in the runtime and gives a file
 * routine to every suite or module file in the table. The functions answer in the caller's own
 * areas, often with "00" or "09", and return 0 even when the answer is a failure. The run log
 * entry holds a reference to the run log, which must therefore outlive the calls.
 */
#include "host/suite/routines.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <utility>

#include "platform/suite_routines.hpp"

namespace kuva::host {
namespace {

// The record manager's statuses, and those of the file handler that the library reports.
constexpr std::pair<int, const char*> kMeanings[] = {
    {1, "invalid operation"},
    {2, "I/O error or damaged file"},
    {3, "file not open"},
    {4, "key not found"},
    {5, "duplicate key"},
    {6, "invalid key number"},
    {8, "no current record"},
    {9, "end of file"},
    {11, "invalid file name"},
    {12, "file not found"},
    {22, "wrong data length"},
    {24, "invalid record length, page size or keys"},
    {30, "I/O error or damaged file"},
    {35, "file not found"},
    {37, "file name refused"},
    {39, "the file has another layout"},
    {46, "the file is open read-only"},
    {47, "file not open for reading"},
    {48, "file not open for writing"},
    {59, "the file already exists"},
    {80, "another user changed the record"},
    {84, "the file is locked"},
    {3006, "the connection to the file was lost"},
};

// Argument 0 is the common area, so the label, operation and status are arguments 1 to 3. Status
// 84, for example, ends the line with "the file is locked".
void print_error_report(Arguments arguments) {
  const auto operation = argument<Binary16>(arguments, 2).value();
  const auto status = argument<Binary16>(arguments, 3).value();
  std::cerr << "SLDGR31: " + std::string{trimmed(argument<Text<8>>(arguments, 1))} +
                   ", operation " + std::to_string(operation) + ", status " +
                   std::to_string(status) + ": " + meaning_of(Status{status}) + "\n";
}

// An unknown label is an answer, not an error: a blank name, zero lengths and "09". All outputs
// are set either way, so nothing from an earlier look-up stays in them.
std::int32_t look_up_dictionary(Arguments arguments) {
  const KnownFile* file = find_known_file(argument<Text<8>>(arguments, 1));
  argument<Text<44>>(arguments, 2) = file != nullptr ? file->path() : "";
  argument<Binary16>(arguments, 3).set(file != nullptr ? file->record_length : 0);
  argument<Binary16>(arguments, 4).set(file != nullptr ? kPageSize : 0);
  argument<Text<2>>(arguments, 5) = file != nullptr ? "00" : "09";
  return 0;
}

std::int32_t clean_text(Arguments arguments) {
  const Area buffer = argument<Text<4096>>(arguments, 1).area();
  const std::size_t length = argument<Binary32>(arguments, 2).value();
  // The caller's length is capped at the buffer: a length of 5,000 cleans 4,096 characters and
  // touches nothing behind them.
  std::ranges::replace_if(buffer.first(std::min(length, buffer.size())), is_control, ' ');
  return 0;
}

std::int32_t display_account(Arguments arguments) {
  struct Account {
    Text<4> main;
    Text<2> sub;
    Text<24> detail;
  };
  struct Display {
    Text<4> main;
    char first_separator;
    Text<2> sub;
    char second_separator;
    Text<27> detail;
  };
  const Account account = argument<Account>(arguments, 1);
  const bool has_detail = !is_blank(account.detail);
  // A detail brings both separators even when the sub-account is blank, which keeps the columns
  // fixed. Main "1105" with sub "05" gives "1105.05"; with a blank sub and detail "7" it gives
  // "1105.", two spaces, then ".7".
  argument<Display>(arguments, 2) = {account.main, has_detail || !is_blank(account.sub) ? '.' : ' ',
                                     account.sub, has_detail ? '.' : ' ', Text<27>{account.detail}};
  return 0;
}

// No common area comes first here, so the path is argument 0 and the result argument 1.
std::int32_t test_file(Arguments arguments) {
  Text<16> details;
  const bool exists = CBL_CHECK_FILE_EXIST(static_cast<char*>(arguments[0]), &details) == 0;
  argument<Text<2>>(arguments, 1) = exists ? "00" : "09";
  return 0;
}

std::int32_t delete_file(Arguments arguments) {
  const bool deleted = CBL_DELETE_FILE(static_cast<char*>(arguments[0])) == 0;
  argument<Text<2>>(arguments, 1) = deleted ? "00" : "09";
  return 0;
}

// "00" would tell the caller that the file needs nothing more; "09" leaves the creation to it.
std::int32_t decline_to_create(Arguments arguments) {
  argument<Text<2>>(arguments, 6) = "09";
  return 0;
}

// Leaves the caller's paths or record exactly as they were passed.
std::int32_t change_nothing(Arguments /*arguments*/) { return 0; }

}  // namespace

// Never null, so that callers can append the answer to a string. Success has no entry and reads as
// "unknown status".
const char* meaning_of(Status status) {
  for (const auto& [number, meaning] : kMeanings) {
    if (static_cast<Status>(number) == status) return meaning;
  }
  return "unknown status";
}

void define_suite_routines(Runtime& runtime, RecordManager& manager, RunLogFile& run_log,
                           MissingFiles& missing_files) {
  using namespace routine_name;
  for (const KnownFile& file : known_files()) {
    // Files of the library and the spool get no routine under their names.
    if (file.owner == Owner::suite || file.owner == Owner::module) {
      runtime.define(file.name, FileRoutine{manager, file, missing_files});
    }
  }
  runtime.define(kErrorReport, [&runtime](Arguments arguments) {
    // Marked before printing, so a reported error counts as a failed run whatever its status.
    runtime.mark_failed();
    print_error_report(arguments);
    return 0;
  });
  runtime.define(kRunLogFile, [&run_log](Arguments arguments) {
    argument<StatusCode>(arguments, 4) =
        code_of(run_log.append(argument<RunLogRecord>(arguments, 2)));
    return 0;
  });
  runtime.define(kDictionary, look_up_dictionary);
  runtime.define(kTextCleaner, clean_text);
  runtime.define(kAccountDisplay, display_account);
  runtime.define(kFileTest, test_file);
  runtime.define(kFileDelete, delete_file);
  runtime.define(kAlternativeCreator, decline_to_create);
  runtime.define(kPathHook, change_nothing);
  runtime.define(kRunLogHook, change_nothing);
}

}  // namespace kuva::host
