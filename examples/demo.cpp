// How a program of the suite calls the library: it fills a common area, makes the work file, calls
// the entry programs and checks the error flag. What comes from host/ stands in for the suite.
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>

#include "copys/entry_programs.hpp"
#include "examples/credit_union.hpp"
#include "host/installation.hpp"
#include "platform/file_handler.hpp"

namespace kuva::demo {
namespace {

// A row that names no entity gets the credit union's code, so an entry in the table spells out an
// entity just where it differs.
struct Conversion {
  const char* name;
  ConversionProgram* program;
  std::string_view entity = kCreditUnion;
};

// FMVTR102 and FMVTR103 are the same conversion, so an entity gets only one of them.
constexpr Conversion kConversions[] = {
    {"FMVTR86", FMVTR86},   {"FMVTR87", FMVTR87},
    {"FMVTR88", FMVTR88},   {"FMVTR89", FMVTR89},
    {"FMVTR90", FMVTR90},   {"FMVTR91", FMVTR91},
    {"FMVTR92", FMVTR92},   {"FMVTR93", FMVTR93},
    {"FMVTR94", FMVTR94},   {"FMVTR95", FMVTR95},
    {"FMVTR96", FMVTR96},   {"FMVTR97", FMVTR97},
    {"FMVTR98", FMVTR98},   {"FMVTR101", FMVTR101},
    {"FMVTR102", FMVTR102}, {"FMVTR103", FMVTR103, kFoundation},
};

// A conversion lists each account that it meets in the work file, which the caller makes.
void make_work_file(const WorkFileName& name) {
  // Nothing is written from this line: it lends the file description a record address and a record
  // length.
  ConversionLine line;
  FileControlDescription file{};
  file.organisation = FileOrganisation::indexed;
  file.name = name.view().data();
  file.name_length = WorkFileName::size();
  file.record = bytes_of(line).data();
  file.record_length = sizeof line;
  file.key_length = kConversionLineKeyLength;

  // Opening for output and closing at once leaves an empty indexed file. The status is two
  // characters without a terminator, hence the view with an explicit size. A failed open throws
  // before the close is tried.
  for (const FileOperation operation : {FileOperation::open_output, FileOperation::close}) {
    EXTFH(&operation, &file);
    if (std::string_view{file.status, sizeof file.status} != "00") {
      throw std::runtime_error("cannot make the work file");
    }
  }
}

// One common area serves all the conversions, so the entity and the error flag are set anew before
// the call. A flag other than 0 becomes an exception that passes through run() to main, so no
// later conversion runs.
void convert(const Conversion& conversion, CommonArea& common) {
  WorkFileName work_file{host::kWorkFilePath};
  make_work_file(work_file);

  common.entity_code = conversion.entity;
  common.error_flag = "0";
  conversion.program(&common, &work_file);
  if (common.error_flag != "0") throw std::runtime_error(std::string{trimmed(common.error_text)});
}

void print_row(std::string_view program, std::string_view entity, std::string_view module,
               std::string_view changed, std::string_view example, std::string_view left) {
  // An empty last column also sets the width of the example to 0, so such a row ends without
  // padding. std::left stays in force on std::cout afterwards, and show_files relies on that for
  // its own column.
  std::cout << std::left << std::setw(10) << program << std::setw(8) << entity << std::setw(40)
            << module << std::setw(9) << changed << std::setw(left.empty() ? 0 : 23) << example
            << left << '\n';
}

void show_work_file(host::Host& host, const Conversion& conversion) {
  ConversionLine line;
  int changed = 0;
  std::string example;
  std::string left;
  host::dump(host, "TEMPORAL", [&](std::string_view record) {
    // Each record overwrites the same line, so an account is copied before it is kept. After the
    // loop the line still holds the last record, and the module label comes from that one.
    put(bytes_of(line), record);
    const std::string old_account{trimmed(line.old_account_display)};
    if (is_blank(line.new_account_display)) {
      left += (left.empty() ? "" : " ") + old_account;
    } else if (++changed == 1) {
      example = old_account + " -> " + std::string{trimmed(line.new_account_display)};
    }
  });
  print_row(conversion.name, conversion.entity, trimmed(line.module_label), std::to_string(changed),
            example, left);
}

void show_top_of_book(const std::filesystem::path& text_copy) {
  constexpr int kLines = 15;
  constexpr std::size_t kColumns = 108;
  std::cout << "\nThe book of the new chart (FMVTT175A), top left corner:\n\n";
  std::ifstream book{text_copy};
  std::string line;
  // Blank lines count towards the 15 although they are not printed, so fewer may appear.
  for (int i = 0; i < kLines && std::getline(book, line); ++i) {
    const std::string_view shown = trimmed(std::string_view{line}.substr(0, kColumns));
    if (!shown.empty()) std::cout << shown << '\n';
  }
}

void show_files(const host::Host& host, const std::filesystem::path& root) {
  const auto show = [&](const char* what, const std::filesystem::path& path) {
    // The host's paths lie below its canonical root. They are made relative to it and put under
    // the root as the user typed it.
    std::cout << std::setw(14) << what
              << (root / path.lexically_relative(host.drives.root())).string() << '\n';
  };
  std::cout << '\n';
  show("Whole book", host.file_handler.last_text_file());
  show("Module files", host.drives.resolve(R"(C:\KUVA\DATOS)").value());
  show("Audit trail", host.drives.resolve(host::kAuditPath).value());
}

bool run(const std::filesystem::path& root) {
  host::Host& host = host::start_host(root);
  host.bundle_writes();
  // Throws if the folder already holds a finished installation, so a second demo on the same ROOT
  // stops here.
  host::install(host);
  load_credit_union(host);

  const auto common = host::default_common_area();
  common->company_name = kCompanyName;
  common->local_currency_name = "SOLES";
  common->identifier_1 = "00000001";

  print_row("PROGRAM", "ENTITY", "MODULE", "CHANGED", "FOR EXAMPLE", "NO EQUIVALENT");
  for (const Conversion& conversion : kConversions) {
    convert(conversion, *common);
    show_work_file(host, conversion);
  }

  // The last conversion in the table leaves the foundation's code in the common area, and the book
  // is to be the credit union's.
  common->entity_code = kCreditUnion;
  FMVTT175A(common.get());
  // A write that cannot be stored makes the run count as failed, so this must come before failed()
  // is read.
  host.finish();
  show_top_of_book(host.file_handler.last_text_file());
  show_files(host, root);

  // Most failures set no flag: they go to the suite's error report, which the host has printed.
  return !host.runtime.failed();
}

}  // namespace
}  // namespace kuva::demo

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kuva-demo ROOT   (a new folder for the demo's installation)\n";
    return 2;
  }
  try {
    return kuva::demo::run(argv[1]) ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "kuva-demo: " << error.what() << '\n';
    return 1;
  }
}
