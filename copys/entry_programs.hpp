// What libmirovant-00.so exports. Outcomes come back in the arguments; the return code is only
// that of the last routine which the program called.
#pragma once

#include <cstdint>

#include "copys/access_protocol.hpp"
#include "copys/common_area.hpp"
#include "copys/records.hpp"

namespace kuva {

#pragma GCC visibility push(default)
extern "C" {

// The access programs of the library's files.
std::int32_t FMVTA01(CommonArea* common, OperationCode* operation, ChartAccountRecord* record,
                     ChartKeyArea* key_3, ChartShortKeyArea* key_1, StatusCode* status,
                     KeyNumber* key_number, OpenMode* mode);
std::int32_t FMVTA02(CommonArea* common, OperationCode* operation, Fmvta02Record* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode);
std::int32_t FMVTA19(CommonArea* common, OperationCode* operation, GroupRecord* record,
                     GroupKeyArea* key_1, StatusCode* status, KeyNumber* key_number,
                     OpenMode* mode);
std::int32_t FMVTA24(CommonArea* common, OperationCode* operation, SubgroupRecord* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode);
std::int32_t FMVTA32(CommonArea* common, OperationCode* operation, Fmvta32Record* record,
                     StatusCode* status, KeyNumber* key_number, OpenMode* mode);
std::int32_t FMVTA130(CommonArea* common, OperationCode* operation, EquivalenceRecord* record,
                      EquivalenceKeyArea* key_1, StatusCode* status, KeyNumber* key_number,
                      OpenMode* mode);
std::int32_t FMVTA900(CommonArea* common, OperationCode* operation, Fmvta900Record* record,
                      StatusCode* status, KeyNumber* key_number, OpenMode* mode);

// The file creator. Result "09": the record manager refused. "00": nothing more to do.
std::int32_t FMVTR05(CommonArea* common, Text<8>* caller_name, Text<8>* routine_name,
                     Text<44>* file_name, Binary16* record_length, Binary16* page_size,
                     Text<2>* result);

// The book of the new chart.
std::int32_t FMVTT175A(CommonArea* common);

// The conversions. The work file must exist.
using ConversionProgram = std::int32_t(CommonArea* common, WorkFileName* work_file);
ConversionProgram FMVTR86, FMVTR87, FMVTR88, FMVTR89, FMVTR90, FMVTR91, FMVTR92, FMVTR93, FMVTR94,
    FMVTR95, FMVTR96, FMVTR97, FMVTR98, FMVTR101, FMVTR102, FMVTR103;

}  // extern "C"
#pragma GCC visibility pop

}  // namespace kuva
