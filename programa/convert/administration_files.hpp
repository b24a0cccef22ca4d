// FMVTR102 and FMVTR103 are one conversion under two names, each with a data area of its own.
#pragma once

#include "programa/convert/section.hpp"

namespace kuva::convert {

inline constexpr Section kAdministrationFiles[] = {
    {.routine = "SLDGA05",
     .catalogue_key = "Sldga05",
     .record_length = 504,
     .extra_areas = {29},
     .start_key = {zeros(3)},
     .account_fields = {75, 105, 135, 165, 233, 263}},
    {.routine = "SLDGA131",
     .catalogue_key = "Sldga131",
     .record_length = 113,
     .start_key = {zeros(21)},
     .account_fields = {33, 63}},
};
static_assert(fits_its_record(kAdministrationFiles));

inline constexpr ConversionSettings kFmvtr102Settings{
    .name = "FMVTR102",
    .run_log_name = "Fmvtr102",
    .module_label = "Administracion KUVA Net",
    .sections = kAdministrationFiles,
};

inline constexpr ConversionSettings kFmvtr103Settings{
    .name = "FMVTR103",
    .run_log_name = "Fmvtr103",
    .module_label = "Administracion KUVA Net",
    .sections = kAdministrationFiles,
};

}  // namespace kuva::convert
