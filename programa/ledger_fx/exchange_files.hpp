// The files of foreign exchange, which the module's own library serves.
#pragma once

#include <string_view>

#include "copys/routine.hpp"
#include "platform/suite_routines.hpp"
#include "programa/convert/section.hpp"

namespace kuva::ledger_fx {

using convert::Section;
using convert::zeros;

inline void locate_foreign_exchange_library() { locate_library(library_name::kForeignExchange); }

// The module's files all have one layout.
constexpr Section exchange_file(const char* routine, std::string_view catalogue_key) {
  // The routine and its catalogue key are given apart because their spelling can differ: Ofxca11
  // is looked up as OFXCA11. The account fields start 30 bytes apart, from 7 to 217. before_call
  // receives the function itself, so nothing is located when the table is built.
  return {.routine = routine,
          .catalogue_key = catalogue_key,
          .record_length = 267,
          .start_key = {zeros(3)},
          .account_fields = {7, 37, 67, 97, 127, 157, 187, 217},
          .before_call = locate_foreign_exchange_library};
}

inline constexpr Section kExchangeFiles[] = {
    exchange_file("OFXCA04", "OFXCA04"), exchange_file("OFXCA07", "OFXCA07"),
    exchange_file("OFXCA08", "OFXCA08"), exchange_file("OFXCA09", "OFXCA09"),
    exchange_file("OFXCA10", "OFXCA10"), exchange_file("Ofxca11", "OFXCA11"),
    exchange_file("Ofxca12", "OFXCA12"), exchange_file("Ofxca13", "OFXCA13"),
};
// Checked while compiling, so a table that does not pass stops the build.
static_assert(fits_its_record(kExchangeFiles));

// FMVTR89 passes this object as a template argument, so it must remain a compile-time constant.
inline constexpr convert::ConversionSettings kExchangeSettings{
    .name = "FMVTR89",
    .run_log_name = "Fmvtr89",
    .module_label = "Compra Venta Moneda Extranjera",
    .sections = kExchangeFiles,
};

}  // namespace kuva::ledger_fx
