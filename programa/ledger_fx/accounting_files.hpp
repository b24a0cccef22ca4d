// The files of general accounting. Callers know the messages as they are spelled here.
#pragma once

#include <algorithm>
#include <cstddef>

#include "programa/convert/section.hpp"

namespace kuva::ledger_fx {

using convert::Section;
using convert::spaces;
using convert::zeros;

// Copied into the journal, and never converted.
inline constexpr Section kPendingEntries{
    .routine = "FLDGA07",
    .record_length = 429,
    .extra_areas = {56, 65, 25, 65, 69, 69, 65, 65, 65},
    .start_key = {zeros(6), spaces(30), zeros(17), spaces(1), zeros(7)},
    .read_next_rule = convert::ReadNextRule::ends_on_3_4_or_9,
    .open_mode = kReadOnlyMode,
};
static_assert(fits_its_record(kPendingEntries));

inline constexpr Section kJournal{
    .routine = "FLDGA02",
    .catalogue_key = "fldga02",
    .record_length = 404,
    .extra_areas = {66, 69, 66, 66, 57, 65, 74},
    .start_key = {zeros(23), spaces(1), zeros(6), spaces(30), zeros(5)},
    .account_fields = {34},
    .rekey = {.temp_file_number = "002",
              .not_found_message = "Al cambiar cuenta a movimiento este no es encontado"},
};

inline constexpr Section kDepreciationAccounts{
    .routine = "FLDGA53",
    .catalogue_key = "fldga53",
    .record_length = 54,
    .start_key = {spaces(30)},
    .account_fields = {4},
    .rekey = {.temp_file_number = "053",
              .not_found_message = "Al cambiar cuenta de depreciacion registro no es encontado"},
};

inline constexpr Section kAccountingFiles[] = {
    kJournal,
    {.routine = "FLDGA21",
     .catalogue_key = "fldga21",
     .record_length = 54,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "021",
               .not_found_message = "Al cambiar cuenta de caja registro no es encontado"}},
    {.routine = "FLDGA22",
     .catalogue_key = "fldga22",
     .record_length = 126,
     .extra_areas = {63},
     .start_key = {zeros(17), spaces(30), zeros(4), spaces(1), zeros(7)},
     .account_fields = {21},
     .rekey = {.temp_file_number = "022",
               .not_found_message = "Al cambiar movimineto apertura registro no es encontado"}},
    {.routine = "FLDGA27",
     .catalogue_key = "fldga27",
     .record_length = 54,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "027",
               .not_found_message = "Al cambiar cuenta de resultado registro no es encontado"}},
    {.routine = "FLDGA28",
     .catalogue_key = "fldga28",
     .record_length = 267,
     .extra_areas = {77},
     .start_key = {zeros(6), spaces(1), zeros(14), spaces(30), zeros(8), spaces(10), zeros(14),
                   spaces(50)},
     .account_fields = {25},
     .rekey = {.temp_file_number = "028",
               .not_found_message = "Al cambiar cuenta maestro compras registro no es encontado"}},
    {.routine = "FLDGA32",
     .catalogue_key = "fldga32",
     .record_length = 94,
     .start_key = {spaces(30)},
     .account_fields = {4, 34, 64},
     .rekey = {.temp_file_number = "032",
               .not_found_message =
                   "Al cambiar cuenta ajustes financieros registro no es encontado"}},
    {.routine = "FLDGA35",
     .catalogue_key = "fldga35",
     .record_length = 74,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "035",
               .not_found_message = "Al cambiar cuenta de encaje registro no es encontado"}},
    kDepreciationAccounts,
    {.routine = "FLDGA67",
     .catalogue_key = "fldga67",
     .record_length = 64,
     .start_key = {spaces(60)},
     .account_fields = {4, 34},
     .rekey = {.temp_file_number = "067",
               .not_found_message = "Al cambiar cuenta paralela registro no es encontado"}},
    {.routine = "FLDGA78",
     .catalogue_key = "fldga78",
     .record_length = 174,
     .account_fields = {4, 34, 64, 94, 124}},
    {.routine = "FLDGA104",
     .catalogue_key = "fldga104",
     .record_length = 64,
     .extra_areas = {42},
     .start_key = {spaces(30), zeros(8), spaces(1)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "104",
               .not_found_message =
                   "Al cambiar cuenta grupos financieros registro no es encontado"}},
    {.routine = "FLDGA108",
     .catalogue_key = "fldga108",
     .record_length = 54,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "108",
               .not_found_message =
                   "Al cambiar cuenta que excluye de caja registro no es encontado"}},
    {.routine = "FLDGA113",
     .catalogue_key = "fldga113",
     .record_length = 259,
     .extra_areas = {137, 137},
     .start_key = {spaces(2), zeros(33), spaces(1), zeros(6), spaces(20), zeros(11), spaces(60)},
     .account_fields = {77},
     .rekey = {.temp_file_number = "113",
               .not_found_message =
                   "Al cambiar cuenta en registro ventas registro no es encontado"}},
    {.routine = "FLDGA138",
     .catalogue_key = "fldga138",
     .record_length = 88,
     .account_fields = {7, 37}},
    {.routine = "FLDGA146",
     .catalogue_key = "fldga146",
     .record_length = 87,
     .start_key = {zeros(3)},
     .account_fields = {7, 37}},
    {.routine = "FLDGA170",
     .catalogue_key = "fldga170",
     .record_length = 79,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "170",
               .not_found_message = "Al cambiar cuenta segun filas sbs registro no es encontado"}},
    {.routine = "FLDGA174",
     .catalogue_key = "fldga174",
     .record_length = 112,
     .start_key = {spaces(30), zeros(4)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "174",
               .not_found_message = "Al cambiar cuenta filas patrimonio registro no es encontado"}},
    {.routine = "FLDGA177",
     .catalogue_key = "fldga177",
     .record_length = 109,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "177",
               .not_found_message =
                   "Al cambiar cuenta filas estado ganancias regis.no es encontado"}},
    {.routine = "FLDGA180",
     .catalogue_key = "fldga180",
     .record_length = 109,
     .start_key = {spaces(30)},
     .account_fields = {4},
     .rekey = {.temp_file_number = "180",
               .not_found_message =
                   "Al cambiar cuenta filas presupuesto registro no es encontado"}},
    {.routine = "FLDGA183",
     .catalogue_key = "fldga183",
     .record_length = 541,
     .extra_areas = {44, 44, 35, 86, 97, 53, 22, 53, 54},
     .start_key = {zeros(2), spaces(6), zeros(15), spaces(58)},
     .account_fields = {256, 290, 324, 354}},
    {.routine = "FLDGA185",
     .catalogue_key = "fldga185",
     .record_length = 115,
     .account_fields = {4, 34, 64}},
    {.routine = "FLDGA191",
     .catalogue_key = "fldga191",
     .record_length = 119,
     .account_fields = {17, 69}},
};
static_assert(fits_its_record(kAccountingFiles));

struct Stretch {
  std::size_t offset;
  std::size_t length;
};

// A journal record is these stretches of its pending entry, one after the other.
inline constexpr Stretch kJournalFromPendingEntry[] = {
    {0, 7},   {40, 3}, {7, 3},  {51, 6},  {43, 8},    {57, 7},
    {10, 30}, {65, 4}, {64, 1}, {69, 55}, {149, 280},
};

constexpr bool fills_the_journal_record() {
  std::size_t length = 0;
  for (const Stretch& stretch : kJournalFromPendingEntry) {
    if (stretch.offset + stretch.length > kPendingEntries.record_length) return false;
    length += stretch.length;
  }
  return length == kJournal.record_length;
}
static_assert(fills_the_journal_record());

// What FMVTR90 inserts into the journal for a pending entry.
inline void build_journal_record(Area record, Area entry) {
  char* next = record.data();
  for (const Stretch& stretch : kJournalFromPendingEntry) {
    next = std::copy_n(&entry[stretch.offset], stretch.length, next);
  }
}

inline constexpr convert::ConversionSettings kAccountingSettings{
    .name = "FMVTR90",
    .run_log_name = "Fmvtr90",
    .module_label = "Contabilidad",
    .sections = kAccountingFiles,
};

}  // namespace kuva::ledger_fx
