/*
 * Runs one conversion or the book for a command-line request and prints what came of it.
 * call_program checks the program's name, builds a common area from the defaults and the request's
 * field=value pairs, and passes it to run_conversion or run_book. A conversion gets a new work
 * file, whose lines are then printed as a table; the book gets a note of where its text copy is.
 * Bad requests throw BadInput before the program is called, while failures afterwards go to the
 * runtime's complaints, which decide the exit status.
 */
#include "host/cli/call.hpp"

#include <algorithm>
#include <array>
#include <iomanip>
#include <iostream>

#include "host/installation.hpp"

namespace kuva::host {
namespace {

constexpr std::string_view kBook = "FMVTT175A";
constexpr std::string_view kChart = "FMVTA01";
constexpr std::string_view kConversions[] = {
    "FMVTR86", "FMVTR87", "FMVTR88", "FMVTR89", "FMVTR90", "FMVTR91",  "FMVTR92",  "FMVTR93",
    "FMVTR94", "FMVTR95", "FMVTR96", "FMVTR97", "FMVTR98", "FMVTR101", "FMVTR102", "FMVTR103"};

// The area refers to the bytes of the common area itself, so a write through it changes that
// common area, and a Field must not outlive it.
struct Field {
  std::string_view name;
  Area area;
  bool digits;
};

template <std::size_t N>
Field field(std::string_view name, Text<N>& text) {
  return {name, text.area(), false};
}

// Overload resolution picks this one for digit fields, and that sets the flag that makes assign()
// check for digits and fill with zeros.
template <std::size_t N>
Field field(std::string_view name, Digits<N>& digits) {
  return {name, digits.area(), true};
}

// What a request may set, in the order that the help shows. Members left out, such as error_text
// and print_setting, are refused by assign() as unknown.
std::vector<Field> caller_fields(CommonArea& common) {
  return {
      field("file_mode_flag", common.file_mode_flag),
      field("entity_code", common.entity_code),
      field("process_date", common.process_date),
      field("data_mode", common.data_mode),
      field("identifier_1", common.identifier_1),
      field("identifier_2", common.identifier_2),
      field("company_name", common.company_name),
      field("option_title", common.option_title),
      field("spool_header_code", common.spool_header_code),
      field("audit_module_flags", common.audit_module_flags),
      field("audit_copy_switch", common.audit_copy_switch),
      field("data_drive", common.data_drive),
      field("narrow_print_setting", common.narrow_print_setting),
      field("narrow_lines_per_page", common.narrow_lines_per_page),
      field("wide_print_setting", common.wide_print_setting),
      field("wide_lines_per_page", common.wide_lines_per_page),
      field("narrow_width_limit", common.narrow_width_limit),
      field("current_program", common.current_program),
      field("local_currency_name", common.local_currency_name),
      field("btrieve_extra_area", common.btrieve_extra_area),
      field("audit_switch", common.audit_switch),
      field("error_flag", common.error_flag),
      field("audit_file_path", common.audit_file_path),
      field("lock_retry_limit", common.lock_retry_limit),
      field("text_copy_switch", common.text_copy_switch),
      field("btrieve_owner", common.btrieve_owner),
      field("btrieve_owner_old", common.btrieve_owner_old),
      field("run_stamp", common.run_stamp),
      field("create_service_switch", common.create_service_switch),
  };
}

// Splits at the first equals sign, so a value may contain more of them. In a digit field of eight
// places, identifier_1=7 is stored as 00000007.
void assign(CommonArea& common, const std::string& assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw BadInput("'" + assignment + "' is not field=value");
  const std::string name = assignment.substr(0, equals);
  std::string value = assignment.substr(equals + 1);

  const std::vector<Field> fields = caller_fields(common);
  const auto found = std::ranges::find(fields, name, &Field::name);
  if (found == fields.end()) throw BadInput("unknown field '" + name + "'");
  const std::size_t length = found->area.size();
  // Must come before the zero fill below, where length - value.size() would wrap round for a
  // longer value.
  if (value.size() > length) {
    throw BadInput(name + " is too long: at most " + std::to_string(length) + " characters");
  }
  if (found->digits) {
    // all_of is true for an empty value, so that case needs its own test.
    if (value.empty() || !std::ranges::all_of(value, is_digit))
      throw BadInput(name + " takes digits");
    value.insert(0, length - value.size(), '0');
  }
  put(found->area, value);
}

// Assignments are applied in order over the defaults, so the last one for a field wins. The
// defaults set no entity_code, so the request has to bring one.
std::unique_ptr<CommonArea> common_area_for(const Host& host, const CallRequest& request) {
  auto common = default_common_area();
  for (const std::string& assignment : request.fields) assign(*common, assignment);
  if (is_blank(common->entity_code)) throw BadInput("entity_code is required: entity_code=0001");
  if (trimmed(common->entity_code).size() != EntityCode::size()) {
    throw BadInput("entity_code takes 4 characters, such as entity_code=0001");
  }
  // The resolved paths are dropped: the calls are here for their BadInput, so that a wrong path
  // stops the request before any file is made.
  resolve(host, trimmed(common->audit_file_path));
  if (request.work_file) resolve(host, *request.work_file);
  return common;
}

void print_lines(Host& host, const std::string& work_file) {
  using Cells = std::array<std::string_view, 5>;
  // The cells are views into a line that lives for one callback, so visit must use them before it
  // returns.
  const auto for_each_row = [&](const std::function<void(const Cells&)>& visit) {
    visit({"FILE", "OLD ACCOUNT", "NEW ACCOUNT", "RESULT", "DESCRIPTION"});
    dump(host, work_file, [&](std::string_view record) {
      ConversionLine line;
      put(bytes_of(line), record);
      visit({trimmed(line.routine_id), trimmed(line.old_account_display),
             trimmed(line.new_account_display), trimmed(line.message),
             trimmed(line.routine_description)});
    });
  };

  // Two passes, so that memory does not grow with the lines.
  std::array<int, Cells{}.size() - 1> widths{};
  // The headings are measured too. A column whose longest cell is OLD ACCOUNT, 11 characters,
  // becomes 13 wide, which leaves a gap of two. The description comes last and needs no width.
  for_each_row([&](const Cells& cells) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], static_cast<int>(cells[i].size()) + 2);
    }
  });
  for_each_row([&](const Cells& cells) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
      std::cout << std::left << std::setw(widths[i]) << cells[i];
    }
    std::cout << cells.back() << '\n';
  });
}

// The name's length and the equivalences are checked before make_work_file, which replaces the
// file. A request refused for either reason thus leaves the lines of an earlier run in place.
void run_conversion(Host& host, const CallRequest& request, CommonArea& common) {
  const std::string name = request.work_file.value_or(std::string{kWorkFilePath});
  if (name.size() > WorkFileName::size()) throw BadInput("--work-file: at most 42 characters");
  if (!has_equivalences(host, common.entity_code)) {
    throw BadInput("entity_code '" + std::string{trimmed(common.entity_code)} +
                   "' has no equivalence in FMVTA130, so nothing would be converted");
  }
  make_work_file(host, name);

  WorkFileName work_file{name};
  // A body takes untyped pointers, so their number and order must match the entry program's
  // parameters: the common area, then the work file name.
  host.runtime.find(request.program).body(std::array<void*, 2>{&common, &work_file});
  host.finish();
  // With a separator in it, dump cannot take the name for a routine's.
  print_lines(host, name.find_first_of(":\\/") == std::string::npos ? "\\" + name : name);
  // Files passed over are listed for the user but raise no complaint, so they do not change the
  // exit status.
  for (const KnownFile* missing : host.missing_files) {
    std::cout << "Not found, so passed over: " << missing->name << " (" << missing->path() << ")\n";
  }
}

void run_book(Host& host, CommonArea& common) {
  host.runtime.find(kBook).body(std::array<void*, 1>{&common});
  host.finish();
  const std::filesystem::path& copy = host.file_handler.last_text_file();
  std::cout << (copy.empty() ? "No text copy was written." : "Text copy: " + copy.string()) << '\n';

  // The book prints a chart that is not there as one without accounts, and says nothing.
  const std::string chart{kChart};
  // There are three answers. No value means that the chart's file is missing, which is a complaint
  // and so a failure; false means that the entity has no account in it, which is just a warning.
  const std::optional<bool> has_accounts = holds_entity(host, chart, common.entity_code);
  if (!has_accounts) {
    host.runtime.complain(chart + " is not there: " + dump_path(host, chart).string());
  } else if (!*has_accounts) {
    std::cerr << "kuva-host: entity_code '" << trimmed(common.entity_code) << "' has no account in "
              << chart << ", so the book is empty\n";
  }
}

}  // namespace

void call_program(Host& host, const CallRequest& request) {
  const std::string program = folded(request.program);
  if (program != kBook && std::ranges::count(kConversions, program) == 0) {
    throw BadInput("'" + request.program + "' is neither a conversion nor the book");
  }
  // The fields are checked here, before either branch calls a program.
  const auto common = common_area_for(host, request);
  if (program == kBook) {
    run_book(host, *common);
  } else {
    run_conversion(host, request, *common);
  }
  // The program reports through the flag, not by an exception. Complaining turns it into a failed
  // run even when error_text is blank.
  if (common->error_flag != "0") {
    const std::string text{trimmed(common->error_text)};
    host.runtime.complain(text.empty() ? "error_flag is set" : text);
  }
}

// The common area is created just so that caller_fields has something to refer to. Fields 0, 4, 8
// and so on start a new line, so the text begins with a line break and has four names to a line.
std::string field_names() {
  std::string names;
  std::size_t count = 0;
  const auto common = std::make_unique<CommonArea>();
  for (const Field& one : caller_fields(*common)) {
    names.append(count++ % 4 == 0 ? "\n  " : " ").append(one.name);
  }
  return names;
}

}  // namespace kuva::host
