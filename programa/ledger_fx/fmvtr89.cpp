// Converts the accounts of foreign exchange.
#include <string_view>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "programa/convert/conversion_run.hpp"

namespace kuva {
namespace ledger_fx {
namespace {

using convert::Section;
using convert::zeros;

void locate_foreign_exchange_library() { locate_library(library_name::kForeignExchange); }

// The module's files all have one layout.
constexpr Section exchange_file(const char* routine, std::string_view catalogue_key) {
  return {.routine = routine,
          .catalogue_key = catalogue_key,
          .record_length = 267,
          .start_key = {zeros(3)},
          .account_fields = {7, 37, 67, 97, 127, 157, 187, 217},
          .before_call = locate_foreign_exchange_library};
}

constexpr Section kSections[] = {
    exchange_file("OFXCA04", "OFXCA04"), exchange_file("OFXCA07", "OFXCA07"),
    exchange_file("OFXCA08", "OFXCA08"), exchange_file("OFXCA09", "OFXCA09"),
    exchange_file("OFXCA10", "OFXCA10"), exchange_file("Ofxca11", "OFXCA11"),
    exchange_file("Ofxca12", "OFXCA12"), exchange_file("Ofxca13", "OFXCA13"),
};
static_assert(fits_its_record(kSections));

constexpr convert::ConversionSettings kSettings{
    .name = "FMVTR89",
    .run_log_name = "Fmvtr89",
    .module_label = "Compra Venta Moneda Extranjera",
    .sections = kSections,
};

}  // namespace
}  // namespace ledger_fx

std::int32_t FMVTR89(CommonArea* common, WorkFileName* work_file) {
  return Program<convert::ConversionRun, ledger_fx::kSettings>::program_entry(*common, *work_file);
}

}  // namespace kuva
