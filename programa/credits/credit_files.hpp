// The files of the credits and micro-credit portfolio.
#pragma once

#include <algorithm>
#include <cstddef>

#include "copys/routine.hpp"
#include "platform/suite_routines.hpp"
#include "programa/convert/section.hpp"

namespace kuva::credits {

using convert::EmptyRule;
using convert::Outcome;
using convert::Section;
using convert::spaces;
using convert::zeros;

inline void load_module_libraries() {
  for (const char* name : {library_name::kThisLibrary, library_name::kCredits}) {
    locate_library(name);
  }
}

// OLNSA267 converts one type of record only, and stores "~" for each space of its account.
struct TypedRecord {
  Text<57> unused_0;
  Text<3> record_type;
  Text<39> unused_60;
  AccountNumber account;
  Text<500> unused_129;
};
static_assert(sizeof(TypedRecord) == 629);

inline bool has_converted_type(Area record) { return as<TypedRecord>(record).record_type == "002"; }

template <char From, char To>
void swap_tilde_space(AccountNumber& account) {
  const Area characters = account.area();
  std::replace(characters.begin(), characters.end(), From, To);
}

// Olnsa556 carries the name of its account, which must follow the account to the new chart.
struct NamedAccountRecord {
  Text<8> unused_0;
  EntityCode entity_code;
  Text<180> unused_12;
  AccountNumber account;
  Text<45> account_name;
  Text<116> unused_267;
};
static_assert(sizeof(NamedAccountRecord) == 383);

// Olnsa556 takes the name of its new account from the new chart.
Outcome read_new_chart_account(convert::ConversionRun& run, Area record);

// In this module an account may begin with "0000".
inline constexpr Section kCreditFiles[] = {
    {.routine = "OLNSA01",
     .catalogue_key = "OLNSA01",
     .record_length = 770,
     .extra_areas = {29},
     .start_key = {zeros(4)},
     .account_fields = {34},
     .empty_rule = EmptyRule::never},
    {.routine = "OLNSA03",
     .catalogue_key = "OLNSA03",
     .record_length = 2451,
     .extra_areas = {29, 13, 10},
     .start_key = {zeros(6)},
     .account_fields = {102,  132,  162,  222,  253,  283,  313,  343,  382,  412, 446, 476,
                        506,  540,  570,  600,  631,  661,  691,  722,  752,  783, 813, 1177,
                        1272, 1302, 1392, 1453, 1514, 1575, 1637, 1879, 2143, 2373},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA05",
     .catalogue_key = "OLNSA05",
     .record_length = 700,
     .start_key = {zeros(6)},
     .account_fields = {11,  41,  71,  131, 162, 192, 222, 252, 283, 313, 348,
                        378, 408, 443, 473, 503, 534, 564, 594, 625, 655},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA210",
     .catalogue_key = "OLNSA210",
     .record_length = 670,
     .start_key = {zeros(6)},
     .account_fields = {11,  41,  71,  131, 162, 192, 222, 253, 283, 318,
                        348, 378, 413, 443, 473, 504, 534, 564, 595, 625},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA211",
     .catalogue_key = "OLNSA211",
     .record_length = 670,
     .start_key = {zeros(6)},
     .account_fields = {11,  41,  71,  131, 162, 192, 222, 253, 283, 318,
                        348, 378, 413, 443, 473, 504, 534, 564, 595, 625},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA250",
     .catalogue_key = "OLNSA250",
     .record_length = 383,
     .entity_position = 8,
     .start_key = {zeros(34)},
     .account_fields = {192},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA267",
     .catalogue_key = "OLNSA267",
     .record_length = sizeof(TypedRecord),
     .extra_areas = {19, 37, 72, 65},
     .start_key = {zeros(43), spaces(2), zeros(16)},
     .account_fields = {offsetof(TypedRecord, account)},
     .empty_rule = EmptyRule::never,
     .record_filter = has_converted_type,
     .stored_form = {.to_plain = swap_tilde_space<'~', ' '>,
                     .to_stored = swap_tilde_space<' ', '~'>}},
    {.routine = "Olnsa396",
     .catalogue_key = "OLNSA396",
     .record_length = 377,
     .extra_areas = {43, 30},
     .start_key = {zeros(52), spaces(35), zeros(37), spaces(26), zeros(14), spaces(30)},
     .account_fields = {168},
     .empty_rule = EmptyRule::never,
     .rekey = {.temp_file_number = "396", .reads_on_with_old_account = true},
     .before_call = load_module_libraries},
    {.routine = "OLNSA500",
     .catalogue_key = "OLNSA500",
     .record_length = 100,
     .extra_areas = {19},
     .start_key = {zeros(2)},
     .account_fields = {33},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "Olnsa556",
     .catalogue_key = "OLNSA556",
     .record_length = sizeof(NamedAccountRecord),
     .entity_position = offsetof(NamedAccountRecord, entity_code),
     .start_key = {zeros(34)},
     .account_fields = {offsetof(NamedAccountRecord, account)},
     .empty_rule = EmptyRule::blank_prefix,
     .after_replace = read_new_chart_account},
    {.routine = "Olnsa57",
     .catalogue_key = "OLNSA57",
     .record_length = 93,
     .start_key = {zeros(12)},
     .account_fields = {23},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA69",
     .catalogue_key = "OLNSA69",
     .record_length = 156,
     .extra_areas = {29},
     .start_key = {zeros(4)},
     .account_fields = {33, 75, 105},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "Olnsa692",
     .catalogue_key = "OLNSA692",
     .record_length = 369,
     .extra_areas = {43},
     .start_key = {zeros(52), spaces(35), zeros(37), spaces(26), zeros(14), spaces(30)},
     .account_fields = {168},
     .empty_rule = EmptyRule::never,
     .rekey = {.temp_file_number = "692", .reads_on_with_old_account = true},
     .before_call = load_module_libraries},
    {.routine = "Olnsa549",
     .catalogue_key = "OLNSA549",
     .record_length = 55,
     .extra_areas = {35},
     .start_key = {spaces(30)},
     .account_fields = {4},
     .empty_rule = EmptyRule::never,
     .rekey = {.temp_file_number = "549",
               .saves_entity = false,
               .reads_on_with_old_account = true}},
    {.routine = "OLNSA236",
     .catalogue_key = "OLNSA236",
     .record_length = 110,
     .start_key = {zeros(6)},
     .account_fields = {29, 59},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA245",
     .catalogue_key = "OLNSA245",
     .record_length = 609,
     .start_key = {zeros(6)},
     .account_fields = {11, 41, 71, 131, 162, 192, 222, 257, 287, 317, 352, 382, 412, 443, 473, 503,
                        534, 564},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA270",
     .catalogue_key = "OLNSA270",
     .record_length = 494,
     .extra_areas = {39, 24},
     .start_key = {zeros(10)},
     .account_fields = {57, 87},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "OLNSA70",
     .catalogue_key = "OLNSA70",
     .record_length = 229,
     .start_key = {zeros(24)},
     .account_fields = {28, 58, 88, 118, 148, 178},
     .empty_rule = EmptyRule::blank_prefix},
    {.routine = "Olnsa690",
     .catalogue_key = "OLNSA690",
     .record_length = 468,
     .extra_areas = {44},
     .start_key = {zeros(40)},
     .account_fields = {423},
     .empty_rule = EmptyRule::all_blank},
};
static_assert(fits_its_record(kCreditFiles));

inline constexpr convert::ConversionSettings kCreditSettings{
    .name = "FMVTR87",
    .run_log_name = "Fmvtr87",
    .module_label = "Creditos y Micro Credito",
    .sections = kCreditFiles,
};

}  // namespace kuva::credits
