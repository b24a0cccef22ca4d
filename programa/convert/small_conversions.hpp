// The tables of the small conversions: what each converts, file by file. The entry programs run
// them, and kuva-host reads them to list what a run will meet.
#pragma once

#include "programa/convert/section.hpp"

namespace kuva::convert {

// The accounts of the clients register.
namespace clients {

inline constexpr Section kSections[] = {
    {.routine = "OKSTA08",
     .catalogue_key = "OKSTA08",
     .record_length = 140,
     .extra_areas = {29},
     .start_key = {zeros(5)},
     .account_fields = {40, 70}},
    {.routine = "OKSTA63",
     .catalogue_key = "OKSTA63",
     .record_length = 583,
     .entity_position = 8,
     .start_key = {zeros(18)},
     .account_fields = {176},
     .empty_rule = EmptyRule::never,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "OKSTA138",
     .catalogue_key = "OKSTA138",
     .record_length = 117,
     .extra_areas = {34, 36},
     .start_key = {spaces(4)},
     .account_fields = {74},
     .empty_rule = EmptyRule::never,
     .read_next_rule = ReadNextRule::ends_on_9_only},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR86",
    .run_log_name = "FMVTR86",
    .module_label = "Padron Clientes",
    .sections = kSections,
};

}  // namespace clients

// The accounts of operations and their contra accounts.
namespace operations {

inline constexpr Section kSections[] = {
    {.routine = "FLDGA13",
     .catalogue_key = "FLDGA13",
     .record_length = 134,
     .start_key = {spaces(4), zeros(11)},
     .account_fields = {55}},
    {.routine = "OWKRA10",
     .catalogue_key = "OWKRA10",
     .record_length = 127,
     .extra_areas = {29},
     .start_key = {zeros(4)},
     .account_fields = {33, 75},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "Owkra20",
     .catalogue_key = "OWKRA20",
     .record_length = 147,
     .start_key = {zeros(3)},
     .account_fields = {7, 37, 67, 97},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
    {.routine = "OWKRA47",
     .catalogue_key = "OWKRA47",
     .record_length = 119,
     .start_key = {zeros(8), spaces(2)},
     .account_fields = {47},
     .empty_rule = EmptyRule::blank_prefix,
     .read_next_rule = ReadNextRule::ends_on_9_only},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR88",
    .run_log_name = "Fmvtr88",
    .module_label = "Operaciones y Contra cuentas contables",
    .sections = kSections,
};

}  // namespace operations

// The accounts of the budget.
namespace budget {

inline constexpr Section kSections[] = {
    {.routine = "Fbgta05",
     .catalogue_key = "FBGTA05",
     .record_length = 84,
     .extra_areas = {34},
     .start_key = {spaces(30)},
     .account_fields = {34}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR91",
    .run_log_name = "Fmvtr91",
    .module_label = "Presupuesto",
    .sections = kSections,
};

}  // namespace budget

// The accounts of the contributions module.
namespace contributions {

inline constexpr Section kSections[] = {
    {.routine = "OCTBA01",
     .catalogue_key = "Octba01",
     .record_length = 272,
     .start_key = {zeros(3)},
     .account_fields = {80, 110, 140}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR92",
    .run_log_name = "Fmvtr92",
    .module_label = "Ctas. Ctes. Aportaciones",
    .sections = kSections,
};

}  // namespace contributions

// The accounts of social provision.
namespace social_provision {

inline constexpr Section kSections[] = {
    {.routine = "OSCWA01",
     .catalogue_key = "Oscwa01",
     .record_length = 137,
     .start_key = {zeros(7)},
     .account_fields = {60}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR93",
    .run_log_name = "Fmvtr93",
    .module_label = "Prevision Social",
    .sections = kSections,
};

}  // namespace social_provision

// The accounts of procurement.
namespace procurement {

inline constexpr Section kSections[] = {
    {.routine = "ASPLA01",
     .catalogue_key = "ASPLA01",
     .record_length = 200,
     .extra_areas = {54, 19, 59, 74},
     .start_key = {zeros(20)},
     .account_fields = {110, 149}},
    {.routine = "Aspla06",
     .catalogue_key = "ASPLA06",
     .record_length = 210,
     .start_key = {zeros(8), spaces(15), zeros(21), spaces(38), zeros(7)},
     .account_fields = {164}},
    {.routine = "Aspla32",
     .catalogue_key = "ASPLA32",
     .record_length = 79,
     .start_key = {zeros(5), spaces(15)},
     .account_fields = {24}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR94",
    .run_log_name = "Fmvtr94",
    .module_label = "Abastecimiento",
    .sections = kSections,
};

}  // namespace procurement

// The accounts of remittances.
namespace remittances {

inline constexpr Section kSections[] = {
    {.routine = "Ormta01",
     .catalogue_key = "ORMTA01",
     .record_length = 1287,
     .start_key = {zeros(6)},
     .account_fields = {10, 40, 70, 100}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR95",
    .run_log_name = "Fmvtr95",
    .module_label = "Giros",
    .sections = kSections,
};

}  // namespace remittances

// The accounts of personnel.
namespace personnel {

inline constexpr Section kSections[] = {
    {.routine = "Awkra20",
     .catalogue_key = "AWKRA20",
     .record_length = 109,
     .start_key = {zeros(4)},
     .account_fields = {34}},
    {.routine = "Awkra22",
     .catalogue_key = "AWKRA22",
     .record_length = 360,
     .start_key = {zeros(4)},
     .account_fields = {306}},
    {.routine = "Awkra41",
     .catalogue_key = "AWKRA41",
     .record_length = 86,
     .account_fields = {6, 36},
     .empty_rule = EmptyRule::all_blank_or_all_zeros},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR96",
    .run_log_name = "Fmvtr96",
    .module_label = "Personal",
    .sections = kSections,
};

}  // namespace personnel

// The accounts of bank reconciliation.
namespace bank_reconciliation {

inline constexpr Section kSections[] = {
    {.routine = "FBKRA02",
     .catalogue_key = "FBKRA02",
     .record_length = 257,
     .start_key = {zeros(3), spaces(20)},
     .account_fields = {70}},
    {.routine = "FBKRA03",
     .catalogue_key = "FBKRA03",
     .record_length = 318,
     .extra_areas = {58, 66, 69, 65, 90, 96, 116, 116, 74, 45, 76},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {190}},
    {.routine = "FBKRA08",
     .catalogue_key = "FBKRA08",
     .record_length = 334,
     .extra_areas = {58, 66, 69, 65, 90, 96, 116, 116, 74, 45, 76},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {190}},
    {.routine = "FBKRA13",
     .catalogue_key = "FBKRA13",
     .record_length = 250,
     .extra_areas = {58, 66, 69, 65, 90, 96, 96},
     .start_key = {zeros(3), spaces(20), zeros(19), spaces(20)},
     .account_fields = {170}},
    {.routine = "Fbkra25",
     .catalogue_key = "FBKRA25",
     .record_length = 58,
     .start_key = {zeros(3)},
     .account_fields = {7}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR97",
    .run_log_name = "Fmvtr97",
    .module_label = "Conciliacion Bancaria (Tesoreria)",
    .sections = kSections,
};

}  // namespace bank_reconciliation

// The accounts of the deposits module.
namespace deposits {

inline constexpr Section kSections[] = {
    {.routine = "OSVGA01",
     .catalogue_key = "OSVGA01",
     .record_length = 2155,
     .extra_areas = {10},
     .start_key = {zeros(6)},
     .account_fields = {1823, 1853, 1883, 1913}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR98",
    .run_log_name = "Fmvtr98",
    .module_label = "Cuentas de Deposito",
    .sections = kSections,
};

}  // namespace deposits

// The accounts of fixed assets.
namespace fixed_assets {

inline constexpr Section kSections[] = {
    {.routine = "FKAPA01",
     .catalogue_key = "Fkapa01",
     .record_length = 707,
     .extra_areas = {31, 30},
     .start_key = {zeros(11)},
     .account_fields = {531}},
    {.routine = "FKAPA02",
     .catalogue_key = "Fkapa02",
     .record_length = 180,
     .extra_areas = {70, 70},
     .start_key = {zeros(21)},
     .account_fields = {99, 129}},
    {.routine = "FKAPA04",
     .catalogue_key = "Fkapa04",
     .record_length = 172,
     .extra_areas = {62, 62},
     .start_key = {zeros(13)},
     .account_fields = {91, 121}},
    {.routine = "Fkapa12",
     .catalogue_key = "Fkapa12",
     .record_length = 728,
     .start_key = {zeros(32)},
     .account_fields = {552}},
};
static_assert(fits_its_record(kSections));

inline constexpr ConversionSettings kSettings{
    .name = "FMVTR101",
    .run_log_name = "Fmvtr101",
    .module_label = "Activo Fijo",
    .sections = kSections,
};

}  // namespace fixed_assets

}  // namespace kuva::convert
